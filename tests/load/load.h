// The load and fault program: each run_* is one of its checks, printing its
// figures on stdout and returning the exit status (0 when every property
// held). The child_* functions are the roles of the processes they start.
#ifndef QOR_TESTS_LOAD_LOAD_H_
#define QOR_TESTS_LOAD_LOAD_H_

#include <cstdio>
#include <string>

namespace qor::load {

// The properties of one check: each one that failed is printed as it is
// found, and the check's exit status says whether any did.
class Verdict {
 public:
  void fail_if(bool bad, const char* what) {
    if (!bad) return;
    std::printf("FAIL: %s\n", what);
    ++failures_;
  }
  int status() const { return failures_ == 0 ? 0 : 1; }

 private:
  int failures_ = 0;
};

// `connections` hostile local connections (silent, announcing 16 MiB,
// garbage, cut short) come and go on the hub server's two sockets while a
// well-behaved client keeps writing and taking drives: every answer correct,
// and the server's threads and memory back near where they were.
int run_hostile(int connections);
int child_hostile_clients(const std::string& drive_name, const std::string& seed_name,
                          int connections);

// `writers` processes each enqueue `count` messages into one spool: every
// row there once, in each writer's order, and every missing one reported as
// a failure by its writer.
int run_spool_writers(int writers, int count);
int child_spool_writer(const std::string& shell_dir, int writer, int count);

// A writer replacing one file again and again is killed at a random moment,
// `rounds` times: the file always holds one whole version, and nothing the
// kills left outlasts the next write.
int run_killed_writer(int rounds);
int child_atomic_writer(const std::string& target);

// `connections` clients each send the real daemon (`qor_exe daemon run`) one
// 16 MiB drive_write of tiny JSON values at once, while a well-behaved
// client writes and takes drives: the daemon's peak resident memory stays
// under 1 GiB, every answer is correct, and the daemon is alive after.
int run_big_frames(const std::string& qor_exe, int connections);

// `clients` clients each announce a 10 MiB body to the real daemon and stop
// after 5 MiB of it; a well-behaved client then writes and takes 5 MB
// drives, which must be served. Prints the daemon's peak threads and memory
// and the client's worst latency.
int run_stalled_bodies(const std::string& qor_exe, int clients);

// `connections` idle connections to the real daemon's drive socket (half
// of them after their hello); a well-behaved client writes and takes
// drives, which must be served. Prints the same figures.
int run_idle_flood(const std::string& qor_exe, int connections);

// A flood of `connections` connections of the daemon's own user, each
// opened again once the daemon has ended it: `command` names the kind
// (flood-stalled: half silent, half announce 16 MiB and send 20 bytes;
// flood-trickle: announce 16 MiB and send a byte every 2-4 s;
// flood-partial: write 16 MiB drives, which wait for the frame budget after
// their first 68 KiB; flood-share: announce `shape` MiB (8 when 0), send the
// first 68 KiB at once, so that each takes its share, then a byte every
// 2 s; flood-chatty: the hello, then a small valid request every `shape` ms
// (200 when 0); flood-oneway: the hello and a one-way request, then silence
// without a close). A well-behaved client meanwhile drives and polls small,
// 131,000-byte and 5 MB frames one at a time, then bursts of 8 drives at
// once of a few bytes, 131,000 and 786,000 bytes, each of which must be
// served within a bound. Prints its worst latency for each size and the
// daemon's peak threads and memory.
int run_flood(const std::string& qor_exe, const std::string& command, int connections, int shape);

// 18 connections holding shares of 8 MiB at a byte every 2 s and 400
// silent ones on the drive socket, and `seed_connections` silent ones on the
// seed socket, each opened again once ended, beside the well-behaved client.
int run_flood_combined(const std::string& qor_exe, int seed_connections);

// What the daemon keeps for clients that leave it with it, each on a fresh
// daemon (`command`): kept-answers, `count` clients each taking its own
// frame of `mib` MB ten times on connections that never read;
// kept-seeds, `count` seeds with a `mib` MB working folder under made-up
// parents, then `more` with a 64 KiB one under more; kept-slots, `count` drives of `mib` MB to
// made-up shells. Each prints the daemon's peak memory and what the clients
// met, and fails on a refusal not seen as one, a loss, or the memory line.
int run_kept(const std::string& qor_exe, const std::string& command, int count, int mib,
             int more = 0);

}  // namespace qor::load

#endif  // QOR_TESTS_LOAD_LOAD_H_
