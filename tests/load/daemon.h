// The real daemon (`qor daemon run`) in a home folder of its own, for the
// checks that drive it from outside: started, watched through /proc, and
// stopped. One at a time per process (it sets QOR_HOME); before any thread.
#ifndef QOR_TESTS_LOAD_DAEMON_H_
#define QOR_TESTS_LOAD_DAEMON_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "testutil/temp_dir.h"

namespace qor::load {

// The qor executable the checks start: $QOR_LOAD_QOR when set (an older
// build, to compare with), else the one built beside this program.
std::string qor_exe();

class Daemon {
 public:
  // Starts it and waits (10 s at most) until it answers a ping; nothing
  // and a line on stdout saying why when it does not.
  static std::unique_ptr<Daemon> start(const std::string& exe);
  // Asks it to stop; kills it when it has not within 10 s.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& drive() const { return drive_; }
  const std::string& seed() const { return seed_; }
  bool alive();
  // A number of /proc/PID/status ("Threads", "VmHWM" in KiB, ...); -1 once
  // the process is gone.
  int64_t status(const std::string& key) const;

 private:
  Daemon() = default;
  testutil::TempDir home_{"qor-load-home-"};
  pid_t pid_ = -1;
  std::string drive_;
  std::string seed_;
};

}  // namespace qor::load

#endif  // QOR_TESTS_LOAD_DAEMON_H_
