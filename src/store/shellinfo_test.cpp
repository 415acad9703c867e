/*
 * Tests the shell record store against real folders in a temporary directory: the exact bytes save
 * writes, which info.json texts load accepts, the byte order and filters of list_shells, resolve's
 * id-before-alias rule, and removal. Two tests run a removal on its own thread while the owner's
 * lock is held, by this process or, off Windows, by a forked child stopped with SIGSTOP. They show
 * that a removal waits for the lock and gives up past its bound with a timed-out error naming the
 * holder.
 */
#include "store/shellinfo.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "platform/file.h"
#include "store/perch.h"
#include "testutil/files.h"
#include "testutil/json.h"
#include "testutil/temp_dir.h"
#include "testutil/wait.h"
#ifndef _WIN32
#include "testutil/proc.h"
#endif

namespace qor::shellinfo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

// Each test gets a fresh TempDir; shells go under owlery/ferrin unless another owl is named.
class ShellInfoTest : public ::testing::Test {
 protected:
  fs::path owlery() const { return dir_.path() / "owlery"; }
  fs::path shell(const std::string& id, const std::string& owl = "ferrin") const {
    return *perch::shell_dir(owlery(), owl, id);
  }
  // A shell folder with raw info.json text.
  fs::path put_raw(const std::string& id, const std::string& text) {
    fs::create_directories(shell(id));
    // Tests that reuse an id rely on this replacing the earlier text, so each case loads only its
    // own.
    write_file(perch::info_path(shell(id)), text);
    return shell(id);
  }
  void put(const std::string& id, std::optional<std::string> alias = std::nullopt) {
    // Every record put here belongs to ferrin, runs adapter mock and is online; only the alias
    // varies.
    ASSERT_TRUE(save(shell(id), ShellInfo{"Shell", "ferrin", "mock", "online", alias}).ok());
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : list_shells(owlery(), "ferrin")) out.push_back(e.id);
    return out;
  }
  TempDir dir_;
};

TEST_F(ShellInfoTest, SavesExactBytes) {
  const ShellInfo with_alias{"Shell", "fer\"rin", "m\\ock", "on\x01line\n\t", "zwölf"};
  ASSERT_TRUE(save(shell("s1"), with_alias).ok());
  EXPECT_EQ(read_file(perch::info_path(shell("s1"))),
            "{\n  \"type\": \"Shell\",\n  \"owner\": \"fer\\\"rin\",\n  \"adapter_name\": "
            "\"m\\\\ock\",\n  \"status\": \"on\\u0001line\\n\\t\",\n  \"alias\": \"zwölf\"\n}");
  EXPECT_EQ(load(shell("s1")), with_alias);

  const ShellInfo plain{"Shell", "o", "a", "offline", std::nullopt};
  ASSERT_TRUE(save(shell("s1"), plain).ok());
  EXPECT_EQ(read_file(perch::info_path(shell("s1"))),
            "{\n  \"type\": \"Shell\",\n  \"owner\": \"o\",\n  \"adapter_name\": \"a\",\n"
            "  \"status\": \"offline\"\n}");
  EXPECT_EQ(load(shell("s1")), plain);
}

TEST_F(ShellInfoTest, SaveRefusesTextThatIsNotUtf8AndKeepsTheOldRecord) {
  put("s1");
  const std::string before = read_file(perch::info_path(shell("s1")));
  // 0xFF is never valid in UTF-8, so to_text fails before anything is written.
  auto r = save(shell("s1"), ShellInfo{"Shell", "o\xff", "a", "online", std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoKind::kInvalidData);
  EXPECT_EQ(read_file(perch::info_path(shell("s1"))), before);
  // A file in the folder's place fails the save.
  write_file(dir_.path() / "file", "x");
  EXPECT_FALSE(save(dir_.path() / "file" / "s", ShellInfo{}).ok());
}

TEST_F(ShellInfoTest, LoadsOnlyWellFormedShellRecords) {
  struct Case {
    const char* text;
    bool loads;
  };
  // Accepted: surrounding whitespace, extra keys, a null alias, the array form with or without
  // alias. Refused: a repeated key, a byte-order mark, wrong types, trailing text, a type not
  // exactly Shell, missing keys, a short array, bad UTF-8, an empty file.
  const Case cases[] = {
      {R"({"type":"Shell","owner":"o","adapter_name":"a","status":"s"})", true},
      {R"({"status":"s","extra":{"x":1},"adapter_name":"a","owner":"o","type":"Shell"})", true},
      {R"({"type":"Shell","owner":"o","adapter_name":"a","status":"s","alias":null})", true},
      {"\n {\"type\":\"Shell\",\"owner\":\"o\",\"adapter_name\":\"a\",\"status\":\"s\"} \n", true},
      {R"(["Shell","o","a","s"])", true},
      {R"(["Shell","o","a","s","al"])", true},
      {R"({"type":"Shell","owner":"o","owner":"p","adapter_name":"a","status":"s"})", false},
      {"\xEF\xBB\xBF{\"type\":\"Shell\",\"owner\":\"o\",\"adapter_name\":\"a\",\"status\":\"s\"}",
       false},
      {R"({"type":"Shell","owner":5,"adapter_name":"a","status":"s"})", false},
      {R"({"type":"Shell","owner":"o","adapter_name":"a","status":"s","alias":7})", false},
      {R"({"type":"Shell","owner":"o","adapter_name":"a","status":"s"} x)", false},
      {R"({"type":"shell","owner":"o","adapter_name":"a","status":"s"})", false},
      {R"({"owner":"o","adapter_name":"a","status":"s"})", false},
      {R"({"type":"Shell","owner":"o","adapter_name":"a"})", false},
      {R"(["Shell","o","a"])", false},
      {"{\"type\":\"Shell\",\"owner\":\"o\xff\",\"adapter_name\":\"a\",\"status\":\"s\"}", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Every case rewrites the same folder s.
    const fs::path d = put_raw("s", c.text);
    EXPECT_EQ(load(d).has_value(), c.loads) << c.text;
  }
  // Raw-NUL variants of the first, accepted text must all load as nothing.
  for (const auto& c : testutil::with_raw_nul(cases[0].text)) {
    EXPECT_EQ(load(put_raw("s", c.text)), std::nullopt) << c.name;
  }
  EXPECT_EQ(load(shell("missing")), std::nullopt);
}

TEST_F(ShellInfoTest, ListsRealShellFoldersSortedByBytes) {
  put("b");
  put("a0");
  put("a");
  put("\xC3\xA9");  // é sorts after every ASCII id
  put("Z");
  const fs::path shells = *perch::shells_dir(owlery(), "ferrin");
  // A plain file, an empty folder without a record, a symlink to a real shell and a record typed
  // SHELL must all be left out.
  write_file(shells / "file", "{}");
  fs::create_directories(shells / "empty");
  if (!testutil::no_symlinks()) fs::create_directory_symlink(shell("a"), shells / "link");
  put_raw("wrongcase", R"({"type":"SHELL","owner":"o","adapter_name":"a","status":"s"})");
  // Byte order puts uppercase Z before lowercase, a before a0, and the two-byte é last.
  EXPECT_EQ(ids(), (std::vector<std::string>{"Z", "a", "a0", "b", "\xC3\xA9"}));
  EXPECT_TRUE(list_shells(owlery(), "nobody").empty());
  // ".." is not a plain owl name, so it lists nothing rather than another folder.
  EXPECT_TRUE(list_shells(owlery(), "..").empty());
}

TEST_F(ShellInfoTest, ResolvesIdBeforeAliasAndAliasByFirstId) {
  // s2 is saved before s1, so alias lookup picking s1 shows it follows sorted ids, not creation
  // order.
  put("s2", "dup");
  put("s1", "dup");
  put("s3", "s1");  // an alias equal to another shell's id
  // The lowercase type makes s4 invisible both by its id and by its alias gone.
  put_raw("s4", R"({"type":"shell","owner":"o","adapter_name":"a","status":"s","alias":"gone"})");

  auto by_alias = resolve(owlery(), "ferrin", "dup");
  ASSERT_TRUE(by_alias);
  EXPECT_EQ(by_alias->id, "s1");
  // s1 is both an id and s3's alias; the id wins.
  auto by_id = resolve(owlery(), "ferrin", "s1");
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->id, "s1");
  EXPECT_EQ(by_id->info.alias, "dup");
  EXPECT_FALSE(resolve(owlery(), "ferrin", "nothing"));
  EXPECT_FALSE(resolve(owlery(), "ferrin", "s4"));
  EXPECT_FALSE(resolve(owlery(), "ferrin", "gone"));
  EXPECT_FALSE(resolve(owlery(), "ferrin", "DUP"));
}

TEST_F(ShellInfoTest, RemovesTheResolvedFolder) {
  put("s1", "one");
  put("s2");
  write_file(shell("s1") / "spool.db", "x");
  auto r = remove(owlery(), "ferrin", "one");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "s1");
  EXPECT_FALSE(fs::exists(shell("s1")));
  EXPECT_EQ(ids(), std::vector<std::string>{"s2"});

  auto missing = remove(owlery(), "ferrin", "one");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().debug_text(), "NotFound(\"one\")");
  // A key with a path step names no shell, and s2 stays.
  EXPECT_FALSE(remove(owlery(), "ferrin", "../s2").ok());
  EXPECT_TRUE(fs::exists(shell("s2")));
}

// A spawn takes over a shell folder without a record, under the owner's
// lock, and part-way through a removal the folder may have lost its record
// but not the rest. So a removal waits for that lock: it never deletes what
// a spawn put in the folder meanwhile.
TEST_F(ShellInfoTest, RemovalsWaitForTheOwnersLock) {
  // Runs once through remove by alias and once through remove_by_id; each pass puts s1 back, since
  // the last one removed it.
  for (const bool by_id : {false, true}) {
    SCOPED_TRACE(by_id ? "remove_by_id" : "remove");
    put("s1", "one");
    std::optional<platform::FolderLock> held;
    {
      IoResult<platform::FolderLock> lock = lock_owner(owlery(), "ferrin");
      ASSERT_TRUE(lock.ok()) << lock.error().message;
      // The lock is moved out of the inner scope into held, so that held.reset() below is its one
      // release.
      held.emplace(std::move(lock).value());
    }
    // Shared with the removal's thread, which outlives the test if it hangs.
    auto removed = std::make_shared<std::atomic<int>>(0);  // 0 running, 1 ok, 2 failed
    // Captures owlery by value, so the thread needs nothing from the fixture if it is detached.
    std::thread removal([removed, owlery = owlery(), by_id] {
      const bool ok =
          by_id ? remove_by_id(owlery, "ferrin", "s1").ok() : remove(owlery, "ferrin", "one").ok();
      *removed = ok ? 1 : 2;
    });
    // A removal that does not wait is over long before this.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(removed->load(), 0) << "the removal did not wait for the lock";
    EXPECT_TRUE(fs::exists(perch::info_path(shell("s1"))));
    held.reset();
    // Releasing the lock must let the removal finish; detaching on a hang keeps join from blocking
    // the run, which is why removed is shared.
    if (!testutil::eventually([&] { return removed->load() != 0; }, 10s)) {
      removal.detach();
      FAIL() << "the removal did not end within 10 s of the lock's release";
    }
    removal.join();
    EXPECT_EQ(removed->load(), 1);
    EXPECT_FALSE(fs::exists(shell("s1")));
  }
}

// Past its bound (shortened here) a removal gives up on the owner's lock:
// a spawn stopped while it holds the lock must not hold up every teardown
// of that owner. The error names the folder, the bound and, where the
// system tells, the holder.
TEST_F(ShellInfoTest, ARemovalGivesUpOnALockHeldPastItsBound) {
  constexpr auto kBound = 300ms;
  // Far past the bound: a removal still waiting then waits for the holder.
  constexpr auto kGivenUpWithin = 10s;
  // by is how the error starts naming the holder, up to the opening parenthesis; stopped says
  // whether the message should end in ", stopped)"; let_go releases the lock.
  struct Holder {
    std::string by;  // how the error names it, up to its state
    bool stopped = false;
    std::function<void()> let_go;
  };
  struct Case {
    const char* what;
    std::function<Holder()> hold;
  };
  const fs::path owl_dir = *perch::owl_dir_in(owlery(), "ferrin");
#ifdef _WIN32
  const std::string by_this_process = "another";  // a mutex does not tell who holds it
#else
  // Off Windows the error names the holding process by pid, here the test's own.
  const std::string by_this_process = "process " + std::to_string(::getpid()) + " (";
#endif
  std::vector<Case> cases = {
      {"a thread of this process",
       [&] {
         // Shared so that let_go, called after hold returns, can still release the lock.
         auto lock = std::make_shared<std::optional<platform::FolderLock>>();
         IoResult<platform::FolderLock> got = lock_owner(owlery(), "ferrin");
         EXPECT_TRUE(got.ok()) << got.error().message;
         if (got.ok()) lock->emplace(std::move(got).value());
         return Holder{by_this_process, false, [lock] { lock->reset(); }};
       }},
  };
#ifndef _WIN32
  cases.push_back({"a process stopped while it holds it", [&] {
                     const pid_t pid = ::fork();
                     // In the child: take the lock, then stop itself while holding it; if locking
                     // failed it exits at once.
                     if (pid == 0) {
                       const IoResult<platform::FolderLock> held = lock_owner(owlery(), "ferrin");
                       if (held.ok()) ::raise(SIGSTOP);
                       ::_exit(1);
                     }
                     EXPECT_GT(pid, 0);
                     // Waits until the child shows state T (stopped), so the lock is held before
                     // the removal starts.
                     EXPECT_TRUE(testutil::eventually(
                         [pid] { return testutil::proc_stat(pid).state == 'T'; }, 10s))
                         << "the holder did not stop";
                     // SIGKILL ends the stopped child and waitpid reaps it.
                     return Holder{"process " + std::to_string(pid) + " (", true, [pid] {
                                     ::kill(pid, SIGKILL);
                                     ::waitpid(pid, nullptr, 0);
                                   }};
                   }});
#endif
  // s1 is put once and must survive every case, since each removal gives up.
  put("s1", "one");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Holder holder = c.hold();
    // Shared with the removal's thread, which outlives the test if it hangs.
    auto removal = std::make_shared<std::optional<Result<void, ShellInfoError>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread remover([removal, done, owlery = owlery(), kBound] {
      *removal = remove_by_id(owlery, "ferrin", "s1", kBound);
      *done = true;
    });
    // gave_up only says whether the removal ended within 10 s; the holder is let go either way, so
    // neither the next case nor the child lingers.
    const bool gave_up = testutil::eventually([&] { return done->load(); }, kGivenUpWithin);
    holder.let_go();
    if (!gave_up) {
      remover.detach();
      FAIL() << "the removal still waited for the lock " << kGivenUpWithin.count() << " s on";
    }
    remover.join();
    ASSERT_FALSE(removal->value().ok());
    const IoError& e = removal->value().error().io;
    // The removal fails without deleting, and its kind must be kTimedOut.
    EXPECT_EQ(e.kind, IoKind::kTimedOut) << e.message;
    // For example: "lock folder <owl folder>: held for more than 300 ms by process 4242 (…,
    // stopped)".
    const std::string held =
        "lock folder " + path_text(owl_dir) + ": held for more than 300 ms by ";
    // rfind at position 0 checks that the message starts with this prefix.
    EXPECT_EQ(e.message.rfind(held + holder.by, 0), 0u) << e.message;
#ifndef _WIN32
    const std::string state = holder.stopped ? ", stopped)" : ")";
    // The message ends with ", stopped)" just when the holder was stopped, and holds it nowhere
    // otherwise.
    EXPECT_EQ(e.message.substr(e.message.size() - state.size()), state) << e.message;
    EXPECT_EQ(e.message.find(", stopped)") != std::string::npos, holder.stopped) << e.message;
#endif
    EXPECT_TRUE(fs::exists(perch::info_path(shell("s1"))));
  }
}

TEST(ShellInfoError, DebugTexts) {
  EXPECT_EQ(ShellInfoError::alias_taken("a\"b").debug_text(), "AliasTaken(\"a\\\"b\")");
  EXPECT_EQ(ShellInfoError::not_found("k").debug_text(), "NotFound(\"k\")");
  // io_kind_name gives PermissionDenied for kPermissionDenied; the code 13 is printed as given.
  EXPECT_EQ(
      ShellInfoError::io_error(IoError(IoKind::kPermissionDenied, "no \"way\"", 13)).debug_text(),
      "Io(IoError { kind: PermissionDenied, code: 13, message: \"no \\\"way\\\"\" })");
}

TEST(ShellStatus, EachHasItsOneStoredText) {
  EXPECT_EQ(status_text(ShellStatus::kOnline), "online");
  EXPECT_EQ(status_text(ShellStatus::kOffline), "offline");
  ShellInfo info;
  // set_status stores status_text, and has_status compares the stored text exactly.
  info.set_status(ShellStatus::kOnline);
  EXPECT_EQ(info.status, "online");
  EXPECT_TRUE(info.has_status(ShellStatus::kOnline));
  EXPECT_FALSE(info.has_status(ShellStatus::kOffline));
  info.status = "Online";  // another writer's text is neither
  EXPECT_FALSE(info.has_status(ShellStatus::kOnline));
  EXPECT_FALSE(info.has_status(ShellStatus::kOffline));
}

}  // namespace
}  // namespace qor::shellinfo
