/*
 * Runs `qor daemon run` as a child in a temporary home, finds it through its socket names and
 * /proc, and stops it when the Daemon is destroyed.
 */
#include "daemon.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "client/seedmap_client.h"
#include "testutil/wait.h"
#include "wire/endpoint.h"
#include "wire/transport.h"

extern char** environ;

namespace qor::load {

using namespace std::chrono_literals;

std::string qor_exe() {
  const char* other = std::getenv("QOR_LOAD_QOR");  // NOLINT(concurrency-mt-unsafe)
  return other != nullptr && *other != '\0' ? other : QOR_EXE;
}

std::unique_ptr<Daemon> Daemon::start(const std::string& exe) {
  // new, since the constructor is private and make_unique cannot reach it.
  std::unique_ptr<Daemon> d(new Daemon());
  // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread
  ::setenv("QOR_HOME", d->home_.path().c_str(), 1);
  d->drive_ = transport::drive_socket_name(d->home_.path());
  d->seed_ = transport::seed_socket_name(d->home_.path());
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>("daemon"),
                          const_cast<char*>("run"), nullptr};
  if (const int rc = ::posix_spawn(&d->pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ);
      rc != 0) {
    std::printf("FAIL: cannot start %s: error %d\n", exe.c_str(), rc);
    d->pid_ = -1;
    return nullptr;
  }
  if (!testutil::eventually([&] { return seedmap::ping(d->seed_).ok(); }, 10s)) {
    std::printf("FAIL: the daemon did not answer a ping\n");
    // pid_ is set, so destroying d here still sends a stop and, when needed, kills and reaps the
    // process.
    return nullptr;
  }
  return d;
}

Daemon::~Daemon() {
  if (pid_ < 0) return;
  (void)seedmap::send_stop(seed_);
  if (!testutil::eventually([&] { return !alive(); }, 10s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Daemon::alive() {
  int status = 0;
  // 0 means still running; once the exit is reaped by this call, later waitpid calls fail and it
  // stays false.
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

int64_t Daemon::status(const std::string& key) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string k;
    int64_t v = -1;
    // "VmHWM:   1234 kB" gives the key "VmHWM:" and 1234; the unit is left unread.
    fields >> k >> v;
    if (k == key + ":") return v;
  }
  return -1;
}

}  // namespace qor::load
