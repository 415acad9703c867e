// Every file the system reads, put in the wrong shape: a FIFO (which blocks
// whoever opens it), a link to a device that never ends, a folder, a file of
// 1 GiB. Each command or call that reads it ends at once; where it fails it
// names the file; a broken shell folder holds up no command about another
// shell. A FIFO and a link to /dev/zero exist on POSIX only (Wine has no
// symbolic links either).
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "common/text.h"
#include "e2e_testutil.h"
#include "hub/in_process_daemon_testutil.h"
#include "platform/noop.h"
#include "platform/spawn.h"
#include "registry/registry.h"
#include "registry/registry_paths.h"
#include "store/nodeid.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/mock_manifest.h"
#include "testutil/temp_dir.h"
#include "testutil/wine.h"

namespace qor::e2e {
namespace {

// What a hang would look like is a command still running past this; the
// commands themselves take milliseconds (under a sanitizer, on a loaded
// machine, well under a second).
constexpr int kBoundSeconds = 20;

enum class Shape { kFifo, kDeviceLink, kFolder, kHuge };

const char* name_of(Shape s) {
  switch (s) {
    case Shape::kFifo: return "FIFO";
    case Shape::kDeviceLink: return "link to /dev/zero";
    case Shape::kFolder: return "folder";
    case Shape::kHuge: return "1 GiB file";
  }
  return "?";
}

// The shapes this platform can make.
std::vector<Shape> shapes() {
  std::vector<Shape> out = {Shape::kFolder, Shape::kHuge};
#ifndef _WIN32
  out.push_back(Shape::kFifo);
  if (!testutil::no_symlinks()) out.push_back(Shape::kDeviceLink);
#endif
  return out;
}

// Puts `shape` where `file` was (its parent is made when missing).
void make(const fs::path& file, Shape shape) {
  std::error_code ec;
  fs::remove_all(file, ec);
  fs::create_directories(file.parent_path());
  switch (shape) {
    case Shape::kFolder: fs::create_directory(file); break;
    case Shape::kHuge:
      testutil::write_file(file, "");
      fs::resize_file(file, uintmax_t{1} << 30);  // sparse: nothing is written
      break;
#ifndef _WIN32
    case Shape::kFifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file; break;
    case Shape::kDeviceLink: fs::create_symlink("/dev/zero", file); break;
#else
    default: FAIL() << "no " << name_of(shape) << " on Windows";
#endif
  }
}

// Whether `text` names `file`, as it is or within a debug text (where a
// Windows path's backslashes are doubled).
bool names(const std::string& text, const fs::path& file) {
  const std::string quoted = debug_quote(path_text(file));
  return text.find(path_text(file)) != std::string::npos ||
         text.find(quoted.substr(1, quoted.size() - 2)) != std::string::npos;
}

// Runs qor; on POSIX under timeout(1), so that a command that hangs fails
// the case instead of holding the test up.
QorRun run_bounded(const std::vector<std::string>& args) {
#ifdef _WIN32
  return run_qor(args);
#else
  std::vector<std::string> all = {"-s", "KILL", std::to_string(kBoundSeconds), QOR_EXE};
  all.insert(all.end(), args.begin(), args.end());
  IoResult<platform::CapturedRun> r = platform::run_captured("timeout", all);
  if (!r.ok()) return QorRun{-1, "", "timeout(1) did not start: " + r.error().message};
  QorRun run{r->exit_code.value_or(-1), r->out, r->err};
  if (run.status == 124 || run.status == 128 + SIGKILL) {
    run.err = "still running after " + std::to_string(kBoundSeconds) + " s; " + run.err;
  }
  return run;
#endif
}

// The error text of `call` ("" when it succeeded), run where a hang cannot
// hold the test up: on POSIX in a child process, killed past the bound.
std::string within_bound(const std::function<std::string()>& call) {
#ifdef _WIN32
  return call();
#else
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string text = call();
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
  bool hung = true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    hung = false;  // the end of the pipe: the child is done
    break;
  }
  ::close(fds[0]);
  if (hung) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (hung) return "still running after " + std::to_string(kBoundSeconds) + " s";
  return text;
#endif
}

// A home with ferrin's two bound shells of the mock shell adapter,
// mock-shell-0 (alias Lookout) and mock-shell-1 (alias Other), and a drive
// hub served here.
class BrokenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> lookout = home_.bind_lookout();
    ASSERT_TRUE(lookout);
    token0_ = *lookout;
    QorRun spawned =
        run_qor({"shell", "spawn", "mock-shell", "--alias", "Other", "--owner", "ferrin"});
    ASSERT_EQ(spawned.status, 0) << spawned.err;
    token1_ = testutil::read_file(shell(1) / "link.token");
    QorRun bound = run_qor({"api", "--adapter", "mock-shell", "bind-shell", "--link", token1_});
    ASSERT_EQ(bound.status, 0) << bound.err;
  }
  fs::path shell(int n) const {
    return home_.shell_dir("ferrin", "mock-shell-" + std::to_string(n));
  }
  fs::path adapters() const { return perch::adapters_dir(home_.perch_home()); }

  Home home_;
  testutil::InProcessDaemon daemon_{home_.path()};
  std::string token0_, token1_;
};

// What a case must show.
enum class Want {
  kNamesFile,  // exit 1 (an error), and the message names the file
  kGoesOn,     // exit 0: the broken file belongs to another shell
  kEnds,       // it ends; the file's reader takes what it cannot read for none
};

TEST_F(BrokenFiles, EveryReaderEndsAtOnceAndNamesWhatItCouldNotRead) {
  const std::vector<std::string> drive0 = {"shell", "drive", "Lookout", "--type",
                                           "stick", "x=1",   "--owner", "ferrin"};
  const std::vector<std::string> drive1 = {"shell", "drive", "Other",   "--type",
                                           "stick", "x=1",   "--owner", "ferrin"};
  const std::vector<std::string> relink0 = {"shell", "relink", "Lookout", "--owner", "ferrin"};
  const struct {
    fs::path file;
    std::vector<std::string> args;
    Want want;
  } cases[] = {
      {shell(0) / "link.token", drive0, Want::kNamesFile},
      {shell(0) / "link.token",
       {"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", token0_},
       Want::kNamesFile},
      // The scan for the token meets mock-shell-0 first and goes on.
      {shell(0) / "link.token",
       {"api", "--adapter", "mock-shell", "bind-shell", "--link", token1_},
       Want::kGoesOn},
      {shell(0) / "link.token", drive1, Want::kGoesOn},
      {shell(0) / "info.json", drive1, Want::kGoesOn},
      {shell(0) / "info.json", drive0, Want::kEnds},  // an unreadable record is no shell
      {shell(0) / "shell.pid", relink0, Want::kEnds},
      {shell(0) / "waker.pid", relink0, Want::kEnds},
      {shell(0) / "link.token", relink0, Want::kEnds},
      {registry::stored_manifest_path(adapters(), "mock-shell"), drive0, Want::kNamesFile},
      {registry::record_path(adapters(), "mock-shell"), drive0, Want::kNamesFile},
  };
  for (const auto& c : cases) {
    // Put back after each shape: the relinks rewrite the token and pid files.
    std::optional<std::string> before;
    if (fs::is_regular_file(c.file)) before = testutil::read_file(c.file);
    for (Shape shape : shapes()) {
      SCOPED_TRACE(path_text(c.file) + " as a " + name_of(shape) + ", qor " + c.args[0] + " " +
                   c.args[1] + " " + c.args[2]);
      make(c.file, shape);
      const QorRun r = run_bounded(c.args);
      switch (c.want) {
        case Want::kNamesFile:
          EXPECT_EQ(r.status, 1) << r.err;
          EXPECT_TRUE(names(r.err, c.file)) << r.err;
          EXPECT_EQ(line_count(r.err), 1u) << r.err;
          break;
        case Want::kGoesOn: EXPECT_EQ(r.status, 0) << r.err; break;
        case Want::kEnds:
          EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
          break;
      }
      std::error_code ec;
      fs::remove_all(c.file, ec);
      if (before) testutil::write_file(c.file, *before);
    }
  }
}

// The readers that no qor command reaches: registration (the source's
// manifest, an entry of its strings folder), a user's profile and the node
// key.
TEST(BrokenFilesOfTheLibrary, EveryReaderEndsAtOnceAndNamesTheFile) {
  Home home;
  const fs::path source = home.path() / "srcs" / "a";
  testutil::write_file(
      source / "manifest.toml",
      testutil::shell_manifest("a", std::string(platform::kNoopCommand) + " {link_token}"));
  testutil::write_file(source / "strings" / "en.txt", "hello");
  const fs::path adapters = perch::adapters_dir(home.perch_home());
  auto register_source = [&] {
    auto r = registry::register_adapter(adapters, source, 1000);
    return r.ok() ? std::string() : r.error().debug_text();
  };
  ASSERT_EQ(register_source(), "");
  const fs::path profile = registry::user_profile_path(adapters, "a", "p");
  const fs::path node_key = home.path() / "identity" / "node.key";
  const struct {
    fs::path file;
    std::function<std::string()> call;
  } cases[] = {
      {source / "manifest.toml", register_source},
      {source / "strings" / "entry", register_source},
      {profile,
       [&] {
         auto r = registry::resolve_adapter(adapters, "a:p");
         return r.ok() ? std::string() : r.error().debug_text();
       }},
      {node_key,
       [&] {
         auto k = nodeid::load_or_create_at(node_key);
         return k.ok() ? std::string() : k.error().text;
       }},
  };
  for (const auto& c : cases) {
    std::optional<std::string> before;
    if (fs::is_regular_file(c.file)) before = testutil::read_file(c.file);
    for (Shape shape : shapes()) {
      // A folder among the strings is copied as a folder.
      if (c.file.filename() == "entry" && shape == Shape::kFolder) continue;
      SCOPED_TRACE(path_text(c.file) + " as a " + name_of(shape));
      make(c.file, shape);
      const std::string error = within_bound(c.call);
      EXPECT_NE(error, "") << "the call succeeded";
      EXPECT_TRUE(names(error, c.file)) << error;
      std::error_code ec;
      fs::remove_all(c.file, ec);
      if (before) testutil::write_file(c.file, *before);
    }
  }
}

// A QOR_HOME that cannot be a home folder is said to be so, naming it,
// before any command reads it as an empty one ("no owl ferrin"). One that
// is not there yet is a first run: the command goes on.
TEST(HomeFolder, OneThatCannotBeAFolderIsNamed) {
  testutil::TempDir dir;
  const fs::path file = dir.path() / "file";
  testutil::write_file(file, "x");
  struct Case {
    fs::path home;
    std::string says;  // after the path; "" when the home folder is usable
  };
  std::vector<Case> cases = {
      {file, " is not a folder"},
      {file / "home", " cannot be reached: "},  // a file above it
      {dir.path() / "new" / "home", ""},
  };
  // Wine reports a name longer than allowed as a missing one: under it such
  // a home reads as one still to be made.
  if (!testutil::under_wine()) {
    cases.push_back({dir.path() / std::string(300, 'h'), " cannot be reached: "});
  }
  const std::vector<std::string> drive = {"shell", "drive", "Lookout", "--type",
                                          "stick", "x=1",   "--owner", "ferrin"};
  for (const auto& c : cases) {
    SCOPED_TRACE(path_text(c.home));
    testutil::ScopedEnv env;
    env.set(std::string(perch::kHomeVar), path_text(c.home));
    const QorRun r = run_qor(drive);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    if (c.says.empty()) {
      EXPECT_EQ(r.err.rfind("UNKNOWN_OWNER: ", 0), 0u) << r.err;
      continue;
    }
    const std::string want = "HOME_UNUSABLE: the home folder " + debug_quote(path_text(c.home));
    EXPECT_EQ(r.err.rfind(want + c.says, 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace qor::e2e
