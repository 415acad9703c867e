// Whole-process comparison: the wall and CPU time of qor's commands on the
// drive path against a tmux client command and /bin/true, and of the
// drive-channel scenario against 13 runs of /bin/true.
//
// Runs are interleaved (one of each command per round, the order rotating
// from round to round) so that a busy machine slows all of them alike; the
// output is one line per ratio of medians. Linux only: children are started
// with posix_spawn and their CPU time read from wait4.
//
// Usage: process_compare [ROUNDS] [SCENARIO_ROUNDS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "registry/registry.h"
#include "store/info.h"
#include "store/perch.h"
#include "wire/endpoint.h"
#include "wire/transport.h"

// The process environment, handed to each child so that it inherits the QOR_HOME that main sets.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// wall_ms is steady-clock time from just before the spawn to the end of the wait. cpu_ms is the
// child's user plus system time.
struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
};

// For example, 1 s and 2500 µs give 1002.5 ms.
double ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// Starts argv[0] (a full path) with its standard streams on /dev/null.
pid_t start(const std::vector<std::string>& args) {
  // posix_spawn needs a null-terminated array of char*. These pointers point into `args`, which
  // must outlive the call.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets /dev/null on descriptors 0, 1 and 2, so no command waits for input or writes
  // into the printed report.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a full path; tmux is resolved by
  // find_program for this reason. Any nonzero result throws.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// Runs a command to its end; throws unless it exits 0.
Sample run(const std::vector<std::string>& args) {
  // The clock starts before the spawn, so wall time includes process creation and startup.
  const auto start_time = std::chrono::steady_clock::now();
  const pid_t pid = start(args);
  int status = 0;
  rusage usage{};
  // Blocks until this child ends and fills `usage` with that child's resource use alone.
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  const auto end = std::chrono::steady_clock::now();
  // A signalled child or a nonzero exit throws. This aborts the whole comparison through main's
  // catch.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " " + (args.size() > 1 ? args[1] : "") + " failed");
  }
  return Sample{std::chrono::duration<double, std::milli>(end - start_time).count(),
                ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// Several runs in a row count as one sample (13 x /bin/true).
Sample run_times(const std::vector<std::string>& args, int times) {
  // For example, 13 runs of about 0.5 ms each add up to one sample of about 6.5 ms.
  Sample total;
  for (int i = 0; i < times; ++i) {
    const Sample s = run(args);
    total.wall_ms += s.wall_ms;
    total.cpu_ms += s.cpu_ms;
  }
  return total;
}

// Takes its argument by value because it sorts it. For an even count it averages the middle two,
// so {1,2,3,4} gives 2.5. It needs a non-empty vector, which ratio() ensures by returning first.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A named command with every sample taken of it. wall() and cpu() each return the median of one
// field over those samples.
struct Subject {
  std::string name;
  std::function<Sample()> run;
  std::vector<Sample> samples;
  double wall() const {
    std::vector<double> v;
    for (const Sample& s : samples) v.push_back(s.wall_ms);
    return median(v);
  }
  double cpu() const {
    std::vector<double> v;
    for (const Sample& s : samples) v.push_back(s.cpu_ms);
    return median(v);
  }
};

// One of each subject per round, starting one further each round.
void interleave(std::vector<Subject>& subjects, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < subjects.size(); ++i) {
      // Round r starts at subject r modulo the count. With five subjects, round 1 runs poll, help,
      // tmux, true and then drive, so no command is always first or always follows the same one.
      Subject& s = subjects[(r + i) % subjects.size()];
      s.samples.push_back(s.run());
    }
  }
}

// Prints the ratio of median wall times, and of CPU times when with_cpu is set, with both medians.
// The target is only printed, never checked, so it does not affect the exit status. Nothing prints
// when either side has no samples, for example after 0 rounds.
void ratio(const char* label, const Subject& a, const Subject& b, bool with_cpu, double target) {
  if (a.samples.empty() || b.samples.empty()) return;
  const double w = a.wall() / b.wall();
  std::printf("%-44s wall %5.2f (%.3f ms / %.3f ms)", label, w, a.wall(), b.wall());
  if (with_cpu) std::printf("  cpu %5.2f (%.3f ms / %.3f ms)", a.cpu() / b.cpu(), a.cpu(), b.cpu());
  std::printf("  target <= %.1f\n", target);
}

// Tries each colon-separated PATH entry in order and returns the first executable match, falling
// back to "/usr/bin:/bin" when PATH is unset. An empty entry yields the bare name, which access()
// checks against the working directory.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  throw std::runtime_error(name + " not found on PATH");
}

// Returns the first whitespace-separated word of link.token, or an empty string if the file cannot
// be read.
std::string read_token(const fs::path& shell_dir) {
  std::ifstream in(shell_dir / "link.token");
  std::string token;
  in >> token;
  return token;
}

// The manifest main registers as the mock-shell adapter. It declares the one drive type, "stick",
// that the drive subject sends.
constexpr char kManifest[] =
    "[adapter]\nname = \"mock-shell\"\nkind = \"shell\"\nversion = \"1\"\n"
    "min_qor_core_version = \"0\"\n\n[shell]\nspawn = 'true {link_token} {id}'\n\n"
    "[shell.drive]\ntypes = [\"stick\"]\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace qor;
  // atoi gives 0 for text that is not a number. No rounds then run and no ratio is printed.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  const int scenario_rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string qor_exe = QOR_EXE;
  const std::string true_exe = "/bin/true";

  // mkdtemp fills in the X's in place, giving this run a home of its own. Setting QOR_HOME points
  // every qor child started later at it.
  char home_template[] = "/tmp/qor-bench-XXXXXX";
  if (mkdtemp(home_template) == nullptr) return 1;
  const fs::path home = home_template;
  setenv("QOR_HOME", home.c_str(), 1);
  const perch::Home perch_home{home, true};
  // The pid in the socket name keeps tmux servers of concurrent runs apart.
  const std::string tmux_socket = "qor-bench-" + std::to_string(getpid());
  // daemon stays 0 until one is started, so cleanup knows whether it has a process to stop. status
  // becomes 1 on any exception.
  pid_t daemon = 0;
  int status = 0;
  try {
    // A home with the mock adapter, an owner and one online shell, served by
    // a daemon of its own.
    const fs::path src = home / "srcs" / "mock-shell";
    fs::create_directories(src);
    std::ofstream(src / "manifest.toml") << kManifest;
    if (!registry::register_adapter(perch::adapters_dir(perch_home), src, 1000).ok()) {
      throw std::runtime_error("register the mock adapter");
    }
    const fs::path owl = *perch::owl_dir(perch_home, "ferrin");
    fs::create_directories(owl);
    if (!info::write_info(owl, info::InfoJson("ferrin", "0", 1, "sid", "live_agent")).ok()) {
      throw std::runtime_error("write the owl record");
    }
    // The daemon is started without waiting. The loop then polls its drive socket every 5 ms,
    // giving up after 400 tries, about 2 s.
    daemon = start({qor_exe, "daemon", "run"});
    const std::string drive_socket = transport::drive_socket_name(home);
    for (int i = 0; !transport::connect(drive_socket).ok(); ++i) {
      if (i == 400) throw std::runtime_error("the daemon did not come up");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Spawning with the alias Lookout and then binding with the token read from the shell's folder
    // sets up the shell that the drive and poll subjects address.
    run({qor_exe, "shell", "spawn", "mock-shell", "--alias", "Lookout", "--owner", "ferrin"});
    const fs::path shell_dir =
        *perch::shell_dir(perch::owlery_dir(perch_home), "ferrin", "mock-shell-0");
    const std::string token = read_token(shell_dir);
    run({qor_exe, "api", "--adapter", "mock-shell", "bind-shell", "--link", token});

    const std::string tmux = find_program("tmux");
    // A detached server with no config file, so the tmux subject times one client command against
    // a server already running.
    run({tmux, "-L", tmux_socket, "-f", "/dev/null", "new-session", "-d"});

    std::vector<Subject> subjects = {
        {"drive",
         [&] {
           return run({qor_exe, "shell", "drive", "Lookout", "--type", "stick", "x=0.9", "--owner",
                       "ferrin"});
         },
         {}},
        {"poll",
         [&] {
           return run({qor_exe, "api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0",
                       "--link", token});
         },
         {}},
        {"help",
         [&] {
           return run({qor_exe, "--help"});
         },
         {}},
        {"tmux",
         [&] {
           return run({tmux, "-L", tmux_socket, "set-buffer", "v"});
         },
         {}},
        {"true", [&] { return run({true_exe}); }, {}},
    };
    // The ratio calls below pick subjects by index, so the list order above must stay as it is.
    interleave(subjects, rounds);
    ratio("online drive / tmux client command", subjects[0], subjects[3], true, 1.0);
    ratio("drive-poll / tmux client command", subjects[1], subjects[3], true, 1.0);
    ratio("qor --help / /bin/true", subjects[2], subjects[4], true, 1.5);
    ratio("online drive / /bin/true", subjects[0], subjects[4], true, 99);

    // The scenario is timed against 13 runs of /bin/true. Its CPU ratio is not printed.
    std::vector<Subject> scenario = {
        {"scenario", [&] { return run({SCENARIO_EXE}); }, {}},
        {"13 x true", [&] { return run_times({true_exe}, 13); }, {}},
    };
    interleave(scenario, scenario_rounds);
    ratio("scenario / 13 x /bin/true", scenario[0], scenario[1], false, 4.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "process_compare: %s\n", e.what());
    status = 1;
  }
  // Cleanup runs whether setup succeeded or threw. Failures here, such as tmux not being found,
  // are ignored.
  try {
    run({find_program("tmux"), "-L", tmux_socket, "kill-server"});
  } catch (const std::exception&) {
  }
  if (daemon > 0) {
    // The daemon is reaped before its home folder is removed.
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
  }
  fs::remove_all(home);
  return status;
}
