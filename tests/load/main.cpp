// qor-load: the load and fault checks, run by CTest with bounded counts.
//   qor-load hostile [CONNECTIONS]        (default 1000)
//   qor-load spool [WRITERS [COUNT]]      (default 8 x 1000)
//   qor-load killed-writer [ROUNDS]       (default 200)
//   qor-load big-frames [CONNECTIONS]     (default 200; Release builds)
//   qor-load stalled-bodies [CLIENTS]     (default 8)
//   qor-load idle-flood [CONNECTIONS]     (default 2000)
//   qor-load flood-stalled [CONNECTIONS]  (default 1000)
//   qor-load flood-trickle [CONNECTIONS]  (default 4)
//   qor-load flood-partial [CONNECTIONS]  (default 300)
//   qor-load flood-share [CONNECTIONS [MIB]]  (default 9 x 8 MiB)
//   qor-load flood-chatty [CONNECTIONS [MS]]  (default 300, every 200 ms)
//   qor-load flood-oneway [CONNECTIONS]   (default 1000)
//   qor-load flood-combined [SEED_CONNECTIONS]  (default 1000)
//   qor-load kept-answers [CLIENTS [MB]]  (default 8 x 16 MB)
//   qor-load kept-seeds [SEEDS [MB [MORE]]]  (default 100 x 8 MB, then 3072 of 64 KiB)
//   qor-load kept-slots [DRIVES [MB]]     (default 60 x 16 MB)
// The checks that start a daemon start $QOR_LOAD_QOR when it is set (an
// older build, for figures before and after), else the qor built here.
// The remaining commands are the roles of the processes these start.
#include <cstdio>
#include <exception>
#include <string>

#include "daemon.h"
#include "load.h"

namespace {

int number(int argc, char** argv, int i, int fallback) {
  return argc > i ? std::stoi(argv[i]) : fallback;
}

int usage() {
  std::fprintf(stderr,
               "usage: qor-load hostile [N] | spool [WRITERS [COUNT]] | "
               "killed-writer [ROUNDS] | big-frames [N] | stalled-bodies [N] | idle-flood [N] | "
               "flood-stalled [N] | flood-trickle [N] | flood-partial [N] | "
               "flood-share [N [MIB]] | flood-chatty [N [MS]] | flood-oneway [N] | "
               "flood-combined [SEED_N] | "
               "kept-answers [N [MB]] | kept-seeds [N [MB [MORE]]] | kept-slots [N [MB]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qor::load;
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  try {
    if (cmd == "hostile") return run_hostile(number(argc, argv, 2, 1000));
    if (cmd == "spool")
      return run_spool_writers(number(argc, argv, 2, 8), number(argc, argv, 3, 1000));
    if (cmd == "killed-writer") return run_killed_writer(number(argc, argv, 2, 200));
    if (cmd == "big-frames") return run_big_frames(qor_exe(), number(argc, argv, 2, 200));
    if (cmd == "stalled-bodies") return run_stalled_bodies(qor_exe(), number(argc, argv, 2, 8));
    if (cmd == "idle-flood") return run_idle_flood(qor_exe(), number(argc, argv, 2, 2000));
    if (cmd == "flood-stalled") return run_flood(qor_exe(), cmd, number(argc, argv, 2, 1000), 0);
    if (cmd == "flood-trickle") return run_flood(qor_exe(), cmd, number(argc, argv, 2, 4), 0);
    if (cmd == "flood-partial") return run_flood(qor_exe(), cmd, number(argc, argv, 2, 300), 0);
    if (cmd == "flood-share") {
      return run_flood(qor_exe(), cmd, number(argc, argv, 2, 9), number(argc, argv, 3, 8));
    }
    if (cmd == "flood-chatty") {
      return run_flood(qor_exe(), cmd, number(argc, argv, 2, 300), number(argc, argv, 3, 200));
    }
    if (cmd == "flood-oneway") return run_flood(qor_exe(), cmd, number(argc, argv, 2, 1000), 0);
    if (cmd == "flood-combined") {
      return run_flood_combined(qor_exe(), number(argc, argv, 2, 1000));
    }
    if (cmd == "kept-answers" || cmd == "kept-slots") {
      return run_kept(qor_exe(), cmd, number(argc, argv, 2, cmd == "kept-answers" ? 8 : 60),
                      number(argc, argv, 3, 16));
    }
    if (cmd == "kept-seeds") {
      return run_kept(qor_exe(), cmd, number(argc, argv, 2, 100), number(argc, argv, 3, 8),
                      number(argc, argv, 4, 3072));
    }
    if (cmd == "hostile-clients" && argc == 5) {
      return child_hostile_clients(argv[2], argv[3], std::stoi(argv[4]));
    }
    if (cmd == "spool-writer" && argc == 5) {
      return child_spool_writer(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    }
    if (cmd == "atomic-writer" && argc == 3) return child_atomic_writer(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qor-load %s: %s\n", cmd.c_str(), e.what());
    return 1;
  }
  return usage();
}
