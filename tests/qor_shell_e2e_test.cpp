// The qor executable end to end: the drive-channel scenario's own sequence
// with what each command prints held to its exact text, every shell and
// adapter command against a drive hub served by the test, and the refusals
// of bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <thread>

#include "e2e_testutil.h"
#include "hub/answer_budget.h"
#include "hub/in_process_daemon_testutil.h"
#include "platform/env.h"
#include "platform/noop.h"
#include "platform/process.h"
#include "scenario/drive/drive_channel.h"
#include "scenario/failure.h"
#include "store/perch.h"
#include "store/shellinfo.h"
#include "testutil/access.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/mock_manifest.h"
#include "testutil/wait.h"

namespace qor::e2e {
namespace {

using testutil::read_file;
using testutil::shell_manifest;
using testutil::snapshot;
using testutil::write_file;

using Args = std::vector<std::string>;

const std::string kOwner = "ferrin";
const std::string kId = "mock-shell-0";

Args drive_args(const std::string& payload, const std::string& key = "Lookout") {
  return {"shell", "drive", key, "--type", "stick", payload, "--owner", kOwner};
}
Args poll_args(const std::string& token) {
  return {"api", "--adapter", "mock-shell", "drive-poll", kId, "--link", token};
}
Args bind_args(const std::string& token) {
  return {"api", "--adapter", "mock-shell", "bind-shell", "--link", token};
}
const Args kSpawn = {"shell", "spawn", "mock-shell", "--alias", "Lookout", "--owner", kOwner};
const Args kRelink = {"shell", "relink", "Lookout", "--owner", kOwner};

std::optional<shellinfo::ShellInfo> record(const Home& home) {
  return shellinfo::load(home.shell_dir(kOwner, kId));
}
std::string token_of(const Home& home) {
  return read_file(home.shell_dir(kOwner, kId) / "link.token");
}

bool is_lower_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Waits up to 5 s for `p` to exist.
bool wait_for_file(const fs::path& p) {
  return testutil::eventually([&] { return fs::exists(p); }, std::chrono::seconds(5),
                              std::chrono::milliseconds(25));
}

class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string noop(platform::kNoopCommand);
    home_.install_adapter("mock-shell", shell_manifest("mock-shell", noop + " {link_token} {id}"));
  }
  // Runs qor and keeps its output for the check that no token ever shows.
  QorRun qor(const Args& args) {
    QorRun r = run_qor(args);
    printed_ += r.out + r.err;
    return r;
  }

  Home home_;
  testutil::InProcessDaemon daemon_{home_.path()};
  std::string printed_;
};

// What one command of the scenario must print, with the shell folder as
// it is right after the command.
struct Expected {
  Args args;
  std::string out;
  std::string err;  // exact, or with a trailing '*' the start of one line
};

// The drive-channel scenario's sequence against the built qor: the scenario
// checks what it needs, this holds each command to its exact output and
// looks at the shell folder on the way.
TEST(ScenarioSequence, EachCommandPrintsExactlyWhatItShould) {
  testutil::ScopedEnv env;  // the scenario sets QOR_HOME for good
  env.unset("QOR_HOME");
  const std::string frame = "<EVENT type=\"drive\" kind=\"stick\">x=0.9</EVENT>";
  std::vector<std::pair<Args, scenario::CommandResult>> seen;
  std::string first, second;
  std::map<std::string, std::string> before_last_drive;
  auto observe = [&](const Args& args, const scenario::CommandResult& r) {
    const size_t step = seen.size();
    seen.emplace_back(args, r);
    const fs::path home = platform::get_env("QOR_HOME").value_or("");
    const fs::path dir = *perch::shell_dir(home / "owlery", kOwner, kId);
    if (step == 0) {  // spawn: an offline record with the alias, a private token
      EXPECT_EQ(shellinfo::load(dir),
                (shellinfo::ShellInfo{"Shell", kOwner, "mock-shell", "offline", "Lookout"}));
      EXPECT_TRUE(testutil::is_owner_only(dir / "link.token"));
      EXPECT_FALSE(read_file(dir / "shell.pid").empty());
      first = read_file(dir / "link.token");
    }
    // Between the two memory-only drives the scenario itself touches nothing.
    if (step == 8) before_last_drive = snapshot(dir);
    if (step == 9) {
      EXPECT_TRUE(snapshot(dir) == before_last_drive) << "the drive wrote into the shell folder";
    }
    if (step == 10) {  // relink
      EXPECT_FALSE(read_file(dir / "shell.pid").empty());
      second = read_file(dir / "link.token");
    }
  };
  std::vector<uint32_t> ended;
  try {
    scenario::run_drive_channel({QOR_EXE, [&](uint32_t pid) { ended.push_back(pid); }, observe});
  } catch (const scenario::ScenarioFailure& e) {
    ADD_FAILURE() << "the scenario failed: " << e.what();
  }
  EXPECT_TRUE(ended.empty());  // no command started a daemon of its own

  const Expected want[] = {
      {kSpawn, kId + "\n", ""},
      {drive_args("x=0.1"), "", "DRIVE_DROPPED: *"},
      {poll_args(first), "", ""},
      {bind_args(first), "", ""},
      {drive_args("x=0.1"), "", ""},
      {drive_args("x=0.9"), "", ""},
      {poll_args(first), frame, ""},
      {poll_args(first), "", ""},
      {drive_args("x=0.4"), "", ""},
      {drive_args("x=0.7"), "", ""},
      {kRelink, "", ""},
      {bind_args(second), "", ""},
      {poll_args(second), "", ""},
  };
  ASSERT_EQ(seen.size(), std::size(want));
  std::string printed;
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto& [args, r] = seen[i];
    const Expected& w = want[i];
    EXPECT_EQ(args, w.args) << i;
    EXPECT_EQ(r.exit_code, 0) << i << ": " << r.err;
    EXPECT_EQ(r.out, w.out) << i;
    if (!w.err.empty() && w.err.back() == '*') {
      EXPECT_EQ(r.err.rfind(w.err.substr(0, w.err.size() - 1), 0), 0u) << i << ": " << r.err;
      EXPECT_EQ(line_count(r.err), 1u) << i << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, w.err) << i;
    }
    printed += r.out + r.err;
  }
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(is_lower_hex(first));
  EXPECT_EQ(second.size(), 64u);
  EXPECT_NE(second, first);
  EXPECT_EQ(printed.find(first), std::string::npos);
  EXPECT_EQ(printed.find(second), std::string::npos);
}

TEST_F(ShellCommands, RelinkOfABoundShellEndsItsLinkLikeALinkBreak) {
  ASSERT_EQ(qor(kSpawn).status, 0);
  const std::string first = token_of(home_);
  ASSERT_EQ(qor(bind_args(first)).status, 0);
  ASSERT_EQ(qor(drive_args("x=0.7")).status, 0);
  QorRun relink = qor(kRelink);
  ASSERT_EQ(relink.status, 0) << relink.err;
  // The frame written under the first token is gone, not just unreachable,
  // and drives are dropped until the new program binds.
  EXPECT_FALSE(daemon_.hub().take(kOwner, kId, first));
  EXPECT_NE(token_of(home_), first);
  EXPECT_EQ(record(home_)->status, "offline");
  EXPECT_EQ(qor(drive_args("x=0.8")).err.rfind("DRIVE_DROPPED: ", 0), 0u);
  // The old token no longer opens anything.
  QorRun stale = qor(poll_args(first));
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.out, "");
  EXPECT_EQ(stale.err.rfind("NOT_LINKED: ", 0), 0u) << stale.err;
  EXPECT_EQ(qor(bind_args(first)).status, 1);
  EXPECT_EQ(printed_.find(first), std::string::npos);
}

TEST_F(ShellCommands, DriveFrameEscapesItsPayload) {
  ASSERT_EQ(qor(kSpawn).status, 0);
  ASSERT_EQ(qor(bind_args(token_of(home_))).status, 0);
  ASSERT_EQ(qor(drive_args("a<b & \"c\"\nd")).status, 0);
  EXPECT_EQ(qor(poll_args(token_of(home_))).out,
            "<EVENT type=\"drive\" kind=\"stick\">a&lt;b &amp; &quot;c&quot;<br>d</EVENT>");
}

// What a user meets at the daemon's bounds on what it keeps: a drive the
// full slots refuse exits 1 as not taken (and is not there), small drives
// still go in, and a poll without room for its answer exits 1 and leaves
// the frame for the next one.
TEST_F(ShellCommands, DrivesAndPollsAtTheHubsBoundsFailAndLoseNothing) {
  ASSERT_EQ(qor(kSpawn).status, 0);
  const std::string token = token_of(home_);
  ASSERT_EQ(qor(bind_args(token)).status, 0);
  // Frames for shells that no one polls fill the slots' room.
  const std::string filler(16u << 20, 'f');
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(daemon_.hub().write("filler", "made-up-" + std::to_string(i), "t", filler));
  }
  // 120 KB in the frame ("&lt;" each), within a Windows command line.
  const std::string large(30000, '<');
  QorRun refused = qor(drive_args(large));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("DRIVE_FAILED: the drive hub did not take the frame", 0), 0u)
      << refused.err;
  EXPECT_EQ(line_count(refused.err), 1u) << refused.err;
  EXPECT_FALSE(daemon_.hub().take(kOwner, kId, token)) << "a refused drive is in the slot";
  ASSERT_EQ(qor(drive_args("x=0.9")).status, 0) << "a small drive was refused";
  EXPECT_EQ(qor(poll_args(token)).out, "<EVENT type=\"drive\" kind=\"stick\">x=0.9</EVENT>");
  for (int i = 0; i < 8; ++i) daemon_.hub().clear("filler", "made-up-" + std::to_string(i));
  QorRun taken = qor(drive_args(large));
  ASSERT_EQ(taken.status, 0) << taken.err;
  {
    codec::FrameBudget::Share all = answers::daemon_answer_budget().take(answers::kAnswerBytes);
    QorRun unanswered = qor(poll_args(token));
    EXPECT_EQ(unanswered.status, 1);
    EXPECT_EQ(unanswered.out, "");
    EXPECT_EQ(unanswered.err.rfind("DRIVE_HUB_UNREACHABLE: ", 0), 0u) << unanswered.err;
    EXPECT_NE(unanswered.err.find("stays in its slot"), std::string::npos) << unanswered.err;
  }
  QorRun polled = qor(poll_args(token));
  EXPECT_EQ(polled.status, 0) << polled.err;
  EXPECT_NE(polled.out.find("&lt;&lt;&lt;"), std::string::npos) << "the frame was lost";
}

TEST_F(ShellCommands, IdsCountUpAndAliasesNameShells) {
  ASSERT_EQ(qor(kSpawn).out, "mock-shell-0\n");
  QorRun second = qor({"shell", "spawn", "mock-shell", "--alias", "Crow", "--owner", kOwner});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "mock-shell-1\n");
  // A shell is named by its id as well as by its alias.
  ASSERT_EQ(qor({"api", "--adapter", "mock-shell", "bind-shell", "--link",
                 read_file(home_.shell_dir(kOwner, "mock-shell-1") / "link.token")})
                .status,
            0);
  EXPECT_EQ(qor(drive_args("x=1", "mock-shell-1")).err, "");
  EXPECT_EQ(qor(drive_args("x=1", "Crow")).err, "");
  EXPECT_EQ(qor(drive_args("x=1", "Lookout")).err.rfind("DRIVE_DROPPED: ", 0), 0u);
}

TEST_F(ShellCommands, AliasesThatCanNeverBeIdsAreAccepted) {
  // An id is "<registered adapter>-<digits>"; anything short of that is free.
  // An adapter name no file can have is unregistered too.
  for (const std::string& alias :
       std::vector<std::string>{"mock-shell", "mock-shell-", "mock-shell-1x", "mock-shell-+1",
                                "unregistered-1", "-1", std::string(256, 'a') + "-1"}) {
    QorRun r = qor({"shell", "spawn", "mock-shell", "--alias", alias, "--owner", kOwner});
    EXPECT_EQ(r.status, 0) << alias << ": " << r.err;
  }
}

TEST_F(ShellCommands, BadInputIsRefusedAndChangesNothing) {
  home_.install_adapter("harness-only",
                        "[adapter]\nname = \"harness-only\"\nversion = \"1\"\n"
                        "min_qor_core_version = \"0\"\n");
  // Its program is missing: the spawn fails after claiming an id.
  home_.install_adapter("ghost-shell", shell_manifest("ghost-shell", "/nonexistent/ghost"));
  ASSERT_EQ(qor(kSpawn).status, 0);
  const std::string token = token_of(home_);
  fs::create_directories(home_.path() / "owlery" / "nobody");  // a folder, but no owl record
  // Owners without a shells folder yet; the nested one's shells folder lies
  // outside its owl folder, in an owlery folder of its own.
  home_.add_owner("wren");
  home_.add_owner("wren-psyche");

  struct Case {
    Args args;
    int status;
    std::string tag;
  };
  const Case cases[] = {
      {{"shell", "spawn", "mock-shell", "--alias", "Other", "--owner", "stranger"},
       1,
       "UNKNOWN_OWNER"},
      {{"shell", "spawn", "mock-shell", "--alias", "Other", "--owner", "nobody"},
       1,
       "UNKNOWN_OWNER"},
      {{"shell", "spawn", "no-such", "--alias", "Other", "--owner", kOwner}, 1, "UNKNOWN_ADAPTER"},
      {{"shell", "spawn", "harness-only", "--alias", "Other", "--owner", kOwner},
       1,
       "NOT_A_SHELL_ADAPTER"},
      {{"shell", "spawn", "mock-shell", "--alias", "Lookout", "--owner", kOwner}, 1, "ALIAS_TAKEN"},
      // Failures after the id is claimed take back all they made.
      {{"shell", "spawn", "ghost-shell", "--alias", "Ghost", "--owner", kOwner}, 1, "SPAWN_FAILED"},
      {{"shell", "spawn", "ghost-shell", "--alias", "Ghost", "--owner", "wren"}, 1, "SPAWN_FAILED"},
      {{"shell", "spawn", "ghost-shell", "--alias", "Ghost", "--owner", "wren-psyche"},
       1,
       "SPAWN_FAILED"},
      // An alias that is, or may become, a shell id: lookups would find the id.
      {{"shell", "spawn", "mock-shell", "--alias", kId, "--owner", kOwner}, 1, "ALIAS_TAKEN"},
      {{"shell", "spawn", "mock-shell", "--alias", "mock-shell-12", "--owner", kOwner},
       1,
       "ALIAS_TAKEN"},
      {{"shell", "spawn", "mock-shell", "--alias", "ghost-shell-0", "--owner", "wren"},
       1,
       "ALIAS_TAKEN"},
      {{"shell", "spawn", "mock-shell", "--alias", "harness-only-3", "--owner", kOwner},
       1,
       "ALIAS_TAKEN"},
      {{"shell", "spawn", "mock-shell", "--alias", "Other", "--owner", "ferrin/../x"},
       1,
       "INVALID_NAME"},
      {{"shell", "spawn", "mock-shell", "--alias", "Other", "--owner", ".."}, 1, "INVALID_NAME"},
      {{"shell", "spawn", "mock-shell", "--alias", "a/b", "--owner", kOwner}, 1, "INVALID_NAME"},
      {{"shell", "spawn", "mock-shell", "--alias", "..", "--owner", kOwner}, 1, "INVALID_NAME"},
      {{"shell", "spawn", "../mock-shell", "--alias", "Other", "--owner", kOwner},
       1,
       "INVALID_NAME"},
      {{"shell", "spawn", "mock-shell:p", "--alias", "Other", "--owner", kOwner},
       1,
       "INVALID_NAME"},
      {{"shell", "drive", "Nobody", "--type", "stick", "x", "--owner", kOwner}, 1, "UNKNOWN_SHELL"},
      {{"shell", "drive", "Lookout", "--type", "stick", "x", "--owner", "stranger"},
       1,
       "UNKNOWN_OWNER"},
      {{"shell", "drive", "Lookout", "--type", "throttle", "x", "--owner", kOwner},
       1,
       "UNKNOWN_DRIVE_TYPE"},
      {{"shell", "drive", "../Lookout", "--type", "stick", "x", "--owner", kOwner},
       1,
       "INVALID_NAME"},
      {{"shell", "relink", "Nobody", "--owner", kOwner}, 1, "UNKNOWN_SHELL"},
      {{"shell", "relink", "Lookout", "--owner", "a\\b"}, 1, "INVALID_NAME"},
      {{"api", "--adapter", "mock-shell", "bind-shell", "--link", "0000"}, 1, "NOT_LINKED"},
      {{"api", "--adapter", "no-such", "bind-shell", "--link", token}, 1, "NOT_LINKED"},
      {{"api", "--adapter", "mock-shell", "drive-poll", kId, "--link", "0000"}, 1, "NOT_LINKED"},
      {{"api", "--adapter", "mock-shell", "drive-poll", "../x", "--link", token},
       1,
       "INVALID_NAME"},
      {{"shell", "spawn", "mock-shell", "--alias", "Other"}, 2, "USAGE"},
      {{"shell", "drive", "Lookout", "--type", "stick", "--owner", kOwner}, 2, "USAGE"},
      {{"shell", "relink", "Lookout", "--owner", kOwner, "--force"}, 2, "USAGE"},
      {{"api", "--adapter", "mock-shell", "bind-shell", token}, 2, "USAGE"},
      {{"daemon", "start"}, 2, "USAGE"},
      {{}, 2, "USAGE"},
  };
  for (const Case& c : cases) {
    const auto before = snapshot(home_.path());
    QorRun r = qor(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    EXPECT_EQ(r.err.rfind(c.tag + ": ", 0), 0u) << shown << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(snapshot(home_.path()), before) << shown;
  }
  EXPECT_FALSE(daemon_.hub().take(kOwner, kId, token));
  EXPECT_EQ(printed_.find(token), std::string::npos);
}

// A name that no file can have holds no record: each command says of it what
// it says of any name no record holds, never that a folder cannot be
// entered. Too long for a file name (255 bytes is the most) on every
// platform; the characters and names that Windows refuses in a file name
// are just names elsewhere, unknown all the same. The companion of the
// folders that cannot be entered (FoldersInTheHome, POSIX only).
TEST_F(ShellCommands, ANameNoFileCanHaveIsUnknown) {
  ASSERT_EQ(qor(kSpawn).status, 0);
  const std::string token = token_of(home_);
  ASSERT_EQ(qor(bind_args(token)).status, 0);
  const std::string names[] = {std::string(256, 'a'),
                               std::string(300, 'b'),
                               std::string(5000, 'c'),
                               "a<b",
                               "CON",
                               "nul.txt"};
  struct Case {
    std::function<Args(const std::string&)> args;
    std::string tag;
  };
  const Case cases[] = {
      {[](const std::string& n) { return drive_args("x", n); }, "UNKNOWN_SHELL"},
      {[](const std::string& n) {
         return Args{"shell", "relink", n, "--owner", kOwner};
       },
       "UNKNOWN_SHELL"},
      {[&](const std::string& n) {
         return Args{"api", "--adapter", "mock-shell", "drive-poll", n, "--link", token};
       },
       "NOT_LINKED"},
      {[](const std::string& n) {
         return Args{"shell", "spawn", n, "--alias", "Other", "--owner", kOwner};
       },
       "UNKNOWN_ADAPTER"},
      {[&](const std::string& n) {
         return Args{"api", "--adapter", n, "bind-shell", "--link", token};
       },
       "NOT_LINKED"},
      {[](const std::string& n) {
         return Args{"shell", "spawn", "mock-shell", "--alias", "Other", "--owner", n};
       },
       "UNKNOWN_OWNER"},
      {[](const std::string& n) {
         return Args{"shell", "drive", "Lookout", "--type", "stick", "x", "--owner", n};
       },
       "UNKNOWN_OWNER"},
      {[](const std::string& n) {
         return Args{"shell", "relink", "Lookout", "--owner", n};
       },
       "UNKNOWN_OWNER"},
  };
  const auto before = snapshot(home_.path());
  for (const std::string& name : names) {
    for (const Case& c : cases) {
      const Args args = c.args(name);
      std::string shown;
      for (const std::string& a : args) shown += a.substr(0, 16) + " ";
      SCOPED_TRACE(shown + "(" + std::to_string(name.size()) + " bytes)");
      const QorRun r = qor(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind(c.tag + ": ", 0), 0u) << r.err.substr(0, 300);
      EXPECT_EQ(line_count(r.err), 1u);
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(snapshot(home_.path()), before);
  EXPECT_EQ(printed_.find(token), std::string::npos);
}

TEST_F(ShellCommands, SimultaneousSpawnsGiveAnAliasToOneShell) {
  ASSERT_EQ(qor(kSpawn).status, 0);  // the shells folder exists; the race is for the alias
  const auto before = snapshot(home_.path());
  constexpr int kSpawns = 8;
  std::vector<QorRun> runs(kSpawns);
  std::latch start(kSpawns);
  std::vector<std::thread> threads;
  for (QorRun& run : runs) {
    threads.emplace_back([&start, &run] {
      start.arrive_and_wait();
      run = run_qor({"shell", "spawn", "mock-shell", "--alias", "Twin", "--owner", kOwner});
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<std::string> winners;
  for (const QorRun& r : runs) {
    if (r.status == 0) {
      winners.push_back(r.out.substr(0, r.out.find('\n')));
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("ALIAS_TAKEN: ", 0), 0u) << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
  }
  ASSERT_EQ(winners.size(), 1u);
  // The losers left nothing: the home is what it was plus the winner's folder.
  const std::string winner_dir = "owlery/ferrin/shells/" + winners[0];
  auto after = snapshot(home_.path());
  std::erase_if(after, [&](const auto& e) { return e.first.rfind(winner_dir, 0) == 0; });
  EXPECT_EQ(after, before);
  EXPECT_EQ(shellinfo::resolve(perch::owlery_dir(home_.perch_home()), kOwner, "Twin")->id,
            winners[0]);
}

TEST_F(ShellCommands, Help) {
  for (const Args& args :
       {Args{"--help"}, Args{"shell", "--help"}, Args{"shell", "spawn", "-h"},
        Args{"api", "--adapter", "x", "drive-poll", "--help"}, Args{"daemon", "run", "--help"}}) {
    QorRun r = qor(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_NE(qor({"--help"}).out, qor({"shell", "drive", "--help"}).out);
}

// A shell program that records its arguments next to itself and stays up.
class ProbeShell : public ShellCommands {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the probe shell program is a /bin/sh script";
#endif
    ShellCommands::SetUp();
    const fs::path script = home_.path() / "probe.sh";
    write_file(script,
               "#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/probe-$2.argv\"\n"
               "printf '%s\\n' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"
               "exec sleep 60\n");
    fs::permissions(script, fs::perms::owner_all);
    home_.install_adapter(
        "probe-shell",
        shell_manifest("probe-shell", script.string() + "  {link_token}\t{id} x{id}y {other}"));
  }
  void TearDown() override {
    // The probe program sleeps: end the one still running.
    const fs::path pid = home_.shell_dir(kOwner, "probe-shell-0") / "shell.pid";
    if (fs::exists(pid)) (void)platform::kill_process_tree(std::stoul(read_file(pid)));
  }
  fs::path argv_file(const std::string& id) { return home_.path() / ("probe-" + id + ".argv"); }
};

TEST_F(ProbeShell, ProgramGetsFilledWordsAndRelinkReplacesIt) {
  QorRun spawn = qor({"shell", "spawn", "probe-shell", "--alias", "Probe", "--owner", kOwner});
  ASSERT_EQ(spawn.status, 0) << spawn.err;
  const std::string id = "probe-shell-0";
  const fs::path dir = home_.shell_dir(kOwner, id);
  ASSERT_TRUE(wait_for_file(argv_file(id)));
  const std::string first = read_file(dir / "link.token");
  EXPECT_EQ(read_file(argv_file(id)), first + "\n" + id + "\nx" + id + "y\n{other}\n");
  const uint32_t old_pid = std::stoul(read_file(dir / "shell.pid"));
  EXPECT_TRUE(platform::process_alive(old_pid));

  fs::remove(argv_file(id));
  QorRun relink = qor({"shell", "relink", "Probe", "--owner", kOwner});
  ASSERT_EQ(relink.status, 0) << relink.err;
  EXPECT_FALSE(platform::process_alive(old_pid));
  ASSERT_TRUE(wait_for_file(argv_file(id)));
  const std::string second = read_file(dir / "link.token");
  EXPECT_NE(second, first);
  EXPECT_EQ(read_file(argv_file(id)).rfind(second + "\n", 0), 0u);
  const uint32_t new_pid = std::stoul(read_file(dir / "shell.pid"));
  EXPECT_NE(new_pid, old_pid);
  EXPECT_TRUE(platform::process_alive(new_pid));
}

TEST_F(ShellCommands, SpawnOfAMissingProgramLeavesNoShell) {
  // The program word itself may carry the token: the diagnostic shows the
  // template's word, not the filled one.
  for (const std::string program : {"/nonexistent/{link_token}/ghost", "{link_token}"}) {
    home_.install_adapter("ghost-shell", shell_manifest("ghost-shell", program + " {link_token}"));
    QorRun r = qor({"shell", "spawn", "ghost-shell", "--alias", "Ghost", "--owner", kOwner});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("SPAWN_FAILED: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\"" + program + "\""), std::string::npos) << r.err;
    EXPECT_EQ(line_count(r.err), 1u);
    EXPECT_FALSE(fs::exists(home_.shell_dir(kOwner, "ghost-shell-0")));
  }
  // The alias stays free for the next spawn.
  QorRun next = qor({"shell", "spawn", "mock-shell", "--alias", "Ghost", "--owner", kOwner});
  EXPECT_EQ(next.status, 0) << next.err;
}

}  // namespace
}  // namespace qor::e2e
