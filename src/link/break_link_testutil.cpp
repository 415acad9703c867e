/*
 * Implements the break-link test helpers. TestHome builds shell folders under its own temporary
 * home. Sleeper spawns a detached sleeper program for 300 seconds and kills it on destruction if
 * it still runs. FakeWaits appends every clock and waits call to its log while it moves the
 * virtual clock on. The Waits it hands out capture `this`, so the FakeWaits must outlive them. A
 * test then asserts on the order and count of the log's entries.
 */
#include "link/break_link_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/process.h"
#include "platform/spawn.h"
#include "store/perch.h"
#include "store/shellinfo.h"
#include "testutil/sleeper.h"
#include "testutil/wait.h"

namespace qor::testutil {

namespace fs = std::filesystem;

fs::path TestHome::owlery() const { return perch::owlery_dir(home()); }

fs::path TestHome::shell_dir(const std::string& owner, const std::string& shell_id) const {
  return shell(owner, shell_id).dir;
}

perch::ShellFolder TestHome::shell(const std::string& owner, const std::string& shell_id) const {
  // The owner and shell id are expected to be valid names here; the lookup's result is taken
  // without a check.
  return perch::shell_folder(owlery(), owner, shell_id).value();
}

fs::path TestHome::add_shell(const std::string& owner, const std::string& shell_id,
                             std::optional<std::string> alias) const {
  fs::path dir = shell_dir(owner, shell_id);
  shellinfo::ShellInfo info;
  info.owner = owner;
  info.adapter_name = "mock-shell";
  info.set_status(shellinfo::ShellStatus::kOnline);
  info.alias = std::move(alias);
  IoResult<void> saved = shellinfo::save(dir, info);
  // A failed save is a non-fatal test failure; the folder path is still returned so the test
  // carries on.
  EXPECT_TRUE(saved.ok()) << saved.error().message;
  return dir;
}

Sleeper::Sleeper() {
  platform::DetachedSpawn req;
  req.program = testutil::sleeper_program();
  req.args = {"300"};
  IoResult<uint32_t> pid = platform::spawn_detached(req);
  // On a failed spawn pid_ stays 0, so alive() reports false and the destructor kills nothing.
  if (!pid) {
    ADD_FAILURE() << "spawn the sleeper: " << pid.error().message;
    return;
  }
  pid_ = *pid;
}

Sleeper::~Sleeper() {
  // It has no children: ending it alone works where ending a tree does not
  // (Wine), so that no sleeper outlives its test and holds its output open.
  if (alive()) (void)platform::kill_process(pid_);
}

bool Sleeper::alive() const { return pid_ != 0 && platform::process_alive(pid_); }

bool Sleeper::ends() const {
  return eventually([this] { return !alive(); }, std::chrono::seconds(5));
}

FakeWaits::TimePoint FakeWaits::now() {
  log.push_back("now");
  return VirtualClock::now();
}

void FakeWaits::sleep_for(std::chrono::milliseconds d) {
  log.push_back("sleep " + std::to_string(d.count()));
  VirtualClock::sleep_for(d);
}

shellhost::Waits FakeWaits::waits() {
  shellhost::Waits w;
  w.clock = this;
  w.alive = [this](uint32_t pid) {
    log.push_back("alive");
    // With no alive callback set, the process counts as always alive; otherwise the callback is
    // given the pid and slept(), the virtual time passed so far.
    return alive ? alive(pid, slept()) : true;
  };
  w.nudge = [this](uint32_t) { log.push_back("nudge"); };
  return w;
}

int FakeWaits::count(const std::string& entry) const {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

}  // namespace qor::testutil
