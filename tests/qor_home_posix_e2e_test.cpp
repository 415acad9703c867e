// The home folder is private on POSIX as it is on Windows: everything that
// qor and its daemon create there is its owner's alone, whatever the umask,
// and a home folder the user made keeps the mode the user gave it. A folder
// in it that its user may not enter is named as such, not taken for a
// missing one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "common/text.h"
#include "e2e_testutil.h"
#include "platform/spawn.h"
#include "testutil/files.h"

namespace qor::e2e {
namespace {

// Puts back the umask that the test replaced.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TEST_F(DaemonRun, EverythingASpawnABindAndADriveCreateIsOwnerOnly) {
  ASSERT_EQ(::chmod(home.path().c_str(), 0751), 0);
  {
    // With no umask to take anything away, only our own modes keep others out.
    ScopedUmask open_to_all(0);
    home.add_owner("wren");  // an owner whose folders are all made now
    const std::optional<std::string> token = bind_lookout();  // registers, spawns, binds
    ASSERT_TRUE(token);
    QorRun drive = run_qor({"shell", "drive", "Lookout", "--type", "stick", "x=1", "--owner",
                            "ferrin"});  // finds no hub: starts the daemon
    ASSERT_EQ(drive.status, 0) << drive.err;
    QorRun poll =
        run_qor({"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", *token});
    ASSERT_EQ(poll.status, 0) << poll.err;
  }
  ASSERT_TRUE(daemon_pid(home));

  EXPECT_EQ(mode_of(home.path()) & 07777, 0751u);
  std::vector<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(home.path()); it != fs::end(it); ++it) {
    const fs::path rel = it->path().lexically_relative(home.path());
    if (*rel.begin() == "srcs") {  // the adapter's source, which the test made
      it.disable_recursion_pending();
      continue;
    }
    const mode_t mode = mode_of(it->path());
    if (S_ISDIR(mode)) {
      EXPECT_EQ(mode & 07777, 0700u) << rel;
    } else {
      EXPECT_TRUE(S_ISREG(mode)) << rel;
      EXPECT_EQ(mode & 07777, 0600u) << rel;
    }
    seen.push_back(rel.generic_string());
  }
  // The walk saw what each step makes.
  for (const std::string want :
       {"daemon.pid", "owlery/wren/info.json", "adapters/mock-shell/record.toml",
        "adapters/mock-shell/manifest.toml", "owlery/ferrin/shells/mock-shell-0/link.token",
        "owlery/ferrin/shells/mock-shell-0/info.json",
        "owlery/ferrin/shells/mock-shell-0/shell.pid"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want;
  }
}

// Root passes every file mode: as root, qor runs without that override
// (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of its bounding set), and
// root's own folders then keep it out as an owner's folders keep their owner
// out.
const char kNoOverride[] = "--bounding-set=-dac_override,-dac_read_search";

QorRun run_qor_bound_by_modes(const std::vector<std::string>& args) {
  if (::geteuid() != 0) return run_qor(args);
  std::vector<std::string> all = {kNoOverride, "--", QOR_EXE};
  all.insert(all.end(), args.begin(), args.end());
  IoResult<platform::CapturedRun> r = platform::run_captured("setpriv", all);
  if (!r.ok()) {
    ADD_FAILURE() << "setpriv did not start: " << r.error().message;
    return {};
  }
  return QorRun{r->exit_code.value_or(-1), r->out, r->err};
}

// Why qor cannot run bound by file modes here, or nothing.
std::optional<std::string> modes_cannot_bind() {
  if (::geteuid() != 0) return std::nullopt;
  IoResult<platform::CapturedRun> r = platform::run_captured("setpriv", {kNoOverride, "true"});
  if (r.ok() && r->exit_code == 0) return std::nullopt;
  return "root runs qor bound by file modes with setpriv (util-linux), which needs CAP_SETPCAP";
}

// A folder of the home that is there but may not be entered or listed, or a
// shell record that may not be read, may hide what a command looks for:
// each command that looks there names the folder and why, exits 1 and
// changes nothing. Above all a spawn gives no alias that it could not check:
// the shell it cannot read may hold that alias already. A folder that is not
// there (a file in its place) is still missing.
TEST(FoldersInTheHome, OneThatCannotBeEnteredIsNamedNotTakenForAMissingOne) {
  if (std::optional<std::string> why = modes_cannot_bind()) GTEST_SKIP() << *why;
  Home home;
  const std::optional<std::string> token = home.bind_lookout();
  ASSERT_TRUE(token);
  // Each command looks up by another way: the owner and a key, a link token
  // among all shells, a link token in one shell id, an alias to give.
  enum Run { kDrive, kBind, kPoll, kSpawn };
  const char* const run_names[] = {"drive", "bind", "poll", "spawn"};
  const std::vector<std::string> args[] = {
      {"shell", "drive", "Lookout", "--type", "stick", "x=1", "--owner", "ferrin"},
      {"api", "--adapter", "mock-shell", "bind-shell", "--link", *token},
      {"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", *token},
      {"shell", "spawn", "mock-shell", "--alias", "Lookout", "--owner", "ferrin"}};
  enum class Shape { kNoAccess, kNotListable, kFile };
  struct Case {
    const char* path;  // in the home
    Shape shape;
    std::string says;  // what the line says of it, beside its path; "" when none
    std::vector<std::pair<Run, const char*>> runs;  // each command with its tag
  };
  auto folder = [&](const char* path, const char* why) {
    return "the folder " + debug_quote(path_text(home.path() / path)) + why;
  };
  const char* const store = "STORE_FAILED";
  const char* const adapter = "ADAPTER_UNREADABLE";
  const char* const entered = " cannot be entered: ";
  const char* const shells = "owlery/ferrin/shells";
  const char* const shell = "owlery/ferrin/shells/mock-shell-0";
  const std::vector<Case> cases = {
      {"owlery", Shape::kNoAccess, folder("owlery", entered), {{kDrive, store}, {kBind, store}}},
      {"owlery/ferrin",
       Shape::kNoAccess,
       folder("owlery/ferrin", entered),
       {{kDrive, store}, {kBind, store}, {kPoll, store}}},
      {shells,
       Shape::kNoAccess,
       folder(shells, entered),
       {{kDrive, store}, {kBind, store}, {kPoll, store}, {kSpawn, store}}},
      // The shell that holds the alias: a spawn would give it to a second one.
      {shell,
       Shape::kNoAccess,
       folder(shell, entered),
       {{kDrive, store}, {kBind, store}, {kPoll, store}, {kSpawn, store}}},
      {"owlery/ferrin/shells/mock-shell-0/info.json",
       Shape::kNoAccess,
       "the shell record cannot be read: ",
       {{kDrive, store}, {kSpawn, store}}},
      // Searched, not read: a shell is found by id, not by alias.
      {shells,
       Shape::kNotListable,
       folder(shells, " cannot be listed: "),
       {{kDrive, store}, {kSpawn, store}}},
      {"adapters", Shape::kNoAccess, folder("adapters", entered), {{kDrive, adapter}}},
      {"adapters/mock-shell",
       Shape::kNoAccess,
       folder("adapters/mock-shell", entered),
       {{kDrive, adapter}}},
      {shells,
       Shape::kFile,
       "",
       {{kDrive, "UNKNOWN_SHELL"}, {kBind, "NOT_LINKED"}, {kPoll, "NOT_LINKED"}}},
  };
  const auto before = testutil::snapshot(home.path());
  for (const Case& c : cases) {
    const fs::path path = home.path() / c.path;
    const fs::path aside = path.string() + ".aside";
    const mode_t mode = c.shape == Shape::kNoAccess ? 0000 : 0300;
    const mode_t usual = fs::is_directory(path) ? 0700 : 0600;
    if (c.shape == Shape::kFile) {
      fs::rename(path, aside);
      testutil::write_file(path, "x");
    } else {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    for (const auto& [run, tag] : c.runs) {
      SCOPED_TRACE(std::string(c.path) + (c.shape == Shape::kFile ? " as a file, " : ", ") +
                   run_names[run]);
      const QorRun r = run_qor_bound_by_modes(args[run]);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(line_count(r.err), 1u) << r.err;
      EXPECT_EQ(r.err.rfind(std::string(tag) + ": ", 0), 0u) << r.err;
      if (!c.says.empty()) {
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(path_text(path)), std::string::npos) << r.err;
      }
    }
    if (c.shape == Shape::kFile) {
      fs::remove(path);
      fs::rename(aside, path);
    } else {
      ASSERT_EQ(::chmod(path.c_str(), usual), 0) << path;
    }
    EXPECT_EQ(testutil::snapshot(home.path()), before) << c.path;
  }
}

}  // namespace
}  // namespace qor::e2e
