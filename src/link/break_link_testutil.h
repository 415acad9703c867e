// Helpers for the link break and delivery tests: a private home folder, a
// live process to end, and a virtual clock for the waits.
#ifndef QOR_LINK_BREAK_LINK_TESTUTIL_H_
#define QOR_LINK_BREAK_LINK_TESTUTIL_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/shell_process.h"
#include "store/perch.h"
#include "testutil/clock.h"
#include "testutil/temp_dir.h"

namespace qor::testutil {

// A fresh home folder of the test's own, so that its files and socket names
// are the test's own too.
class TestHome {
 public:
  perch::Home home() const { return perch::Home{dir_.path()}; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path owlery() const;
  std::filesystem::path shell_dir(const std::string& owner, const std::string& shell_id) const;
  perch::ShellFolder shell(const std::string& owner, const std::string& shell_id) const;
  // A shell folder holding an "online" record of adapter mock-shell.
  std::filesystem::path add_shell(const std::string& owner, const std::string& shell_id,
                                  std::optional<std::string> alias = std::nullopt) const;

 private:
  TempDir dir_{"qor-break-link-"};
};

// A process of ours that lives until it is ended (a detached sleep). The
// destructor ends it if it still runs.
class Sleeper {
 public:
  Sleeper();
  ~Sleeper();
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  uint32_t pid() const { return pid_; }
  bool alive() const;
  // Whether it is gone within a few seconds: a killed process takes a moment
  // to end.
  bool ends() const;

 private:
  uint32_t pid_ = 0;
};

// The link break's waits on a virtual clock: a sleep moves the clock on.
// Every call is logged in order ("now", "alive", "nudge", "sleep 50").
struct FakeWaits : VirtualClock {
  // Whether the process lives once `slept` has passed; default: always.
  std::function<bool(uint32_t pid, std::chrono::milliseconds slept)> alive;
  std::vector<std::string> log;

  TimePoint now() override;
  void sleep_for(std::chrono::milliseconds d) override;

  // The Waits that use this object; it must outlive them.
  shellhost::Waits waits();
  int count(const std::string& entry) const;
};

}  // namespace qor::testutil

#endif  // QOR_LINK_BREAK_LINK_TESTUTIL_H_
