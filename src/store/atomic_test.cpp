/*
 * Tests for atomic_write, atomic_create, temp_path_for, retry and backoff, all within one process.
 * Each file test works in a fresh TempDir, then checks the target's bytes and, through names_in,
 * that the folder holds nothing but the target. Retry runs on a VirtualClock, so the backoff
 * sleeps are recorded rather than waited out. The race test runs four writer threads against one
 * reader thread on the same target.
 */
#include "store/atomic.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/access.h"
#include "testutil/clock.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "testutil/wine.h"

namespace qor::atomic {
namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

// Sorted names, so a folder compares equal to one expected list whatever order the directory
// iteration gives.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicWrite, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir d;
  const fs::path target = d.path() / "info.json";
  ASSERT_TRUE(atomic_write(target, "one").ok());
  EXPECT_EQ(read_file(target), "one");
  ASSERT_TRUE(atomic_write(target, "second version").ok());
  EXPECT_EQ(read_file(target), "second version");
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"info.json"});
}

TEST(AtomicWrite, MissingFolderFailsAndCreatesNothing) {
  TempDir d;
  auto r = atomic_write(d.path() / "nope" / "info.json", "x");
  ASSERT_FALSE(r.ok());
  // The failure comes back before any file is made in d, so d stays empty.
  EXPECT_EQ(r.error().kind, IoKind::kNotFound);
  EXPECT_TRUE(names_in(d.path()).empty());
}

TEST(AtomicWrite, FinalRenameFailureRemovesTemporaryFile) {
  TempDir d;
  // A non-empty folder in the target's place: the rename fails for good.
  const fs::path target = d.path() / "info.json";
  fs::create_directory(target);
  write_file(target / "keep", "k");
  // The write of the temporary file succeeds, but its rename fails; atomic_write must then remove
  // that file, which the check below confirms.
  auto r = atomic_write(target, "x");
  ASSERT_FALSE(r.ok());
#ifdef _WIN32
  // Windows refuses it with code 5, which the retry takes for a held file.
  EXPECT_EQ(r.error().code, 5);
#else
  // The test expects a code outside EACCES, EPERM and EBUSY here, so retry gives up after a single
  // try.
  EXPECT_FALSE(is_transient(r.error()));
#endif
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"info.json"});
  EXPECT_EQ(read_file(target / "keep"), "k");
}

TEST(AtomicWrite, OwnerOnlyFileIsOwnerOnly) {
  TempDir d;
  const fs::path target = d.path() / "secret";
  ASSERT_TRUE(atomic_write(target, "s", platform::FileAccess::kOwnerOnly).ok());
  EXPECT_TRUE(testutil::is_owner_only(target));
}

TEST(AtomicWrite, TemporaryNameIsTheTargetsWithTmp) {
  struct Case {
    fs::path target;
    fs::path temp;
  };
#ifdef _WIN32
  const fs::path bad(std::wstring(L"/d/bad") + wchar_t(0xD800));  // an unpaired unit
#else
  const fs::path bad("/d/bad\xff");  // not UTF-8
#endif
  // Traced through temp_path_for: "/d/b/" has an empty filename, so its parent "/d/b" supplies
  // "b"; ".." counts as no name, so "epoch.tmp" is joined onto the path itself; "/" has no
  // relative path, keeps its empty name and becomes "/epoch.tmp".
  const Case cases[] = {
      {fs::path("/d/info.json"), fs::path("/d/info.json.tmp")},
      {fs::path("/d/b/"), fs::path("/d/b.tmp")},
      {bad, fs::path("/d/epoch.tmp")},
      {fs::path("/d/.."), fs::path("/d/../epoch.tmp")},
      {fs::path("/"), fs::path("/epoch.tmp")},
  };
  for (const Case& c : cases) EXPECT_EQ(temp_path_for(c.target), c.temp) << c.target;
}

// What a writer killed part way may leave at the temporary name: the next
// writer of the target removes it, and a file it was another name of keeps
// its content.
TEST(AtomicWrite, NextWriteRemovesWhatADeadWriterLeft) {
  struct Case {
    const char* what;
    std::string leftover;
    bool link_to_other;
  };
  const Case cases[] = {
      {"part of the bytes", "par", false},
      {"every byte", "whole old write", false},
      {"another name of a file in use", "", true},
  };
  for (const Case& c : cases) {
    TempDir d;
    const fs::path target = d.path() / "link.token";
    const fs::path tmp = temp_path_for(target);
    // The hard link makes tmp a second name of "other". write_temp removes that name instead of
    // truncating it, so "other" keeps "keep" and its link count drops back to 1.
    if (c.link_to_other) {
      write_file(d.path() / "other", "keep");
      fs::create_hard_link(d.path() / "other", tmp);
    } else {
      write_file(tmp, c.leftover);
    }
    ASSERT_TRUE(atomic_write(target, "new", platform::FileAccess::kOwnerOnly).ok()) << c.what;
    EXPECT_EQ(read_file(target), "new") << c.what;
    EXPECT_FALSE(fs::exists(tmp)) << c.what;
    if (c.link_to_other) {
      EXPECT_EQ(read_file(d.path() / "other"), "keep");
      EXPECT_EQ(fs::hard_link_count(d.path() / "other"), 1u);
    }
  }
}

TEST(AtomicWrite, ReaderAlwaysSeesOneWholeVersionWhileWritersRace) {
  TempDir d;
  const fs::path target = d.path() / "info.json";
  constexpr size_t kSize = 64 * 1024;
  ASSERT_TRUE(atomic_write(target, std::string(kSize, 'a')).ok());

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) {
        // Each write is one letter from b to u, for example w=1, i=5 gives 105 % 20 = 5, so 'g'. A
        // torn read therefore shows up as any byte that differs from the first.
        const char c = static_cast<char>('b' + (w * 100 + i) % 20);
        if (!atomic_write(target, std::string(kSize, c)).ok()) ++failures;
      }
    });
  }
  int torn = 0;
  int reads = 0;
  std::thread reader([&] {
    while (!done.load()) {
      // The read is capped at kSize. A failed read, a short read or mixed letters each count as
      // torn.
      auto text = platform::read_file(target, kSize);
      ++reads;
      if (!text.ok() || text->size() != kSize ||
          text->find_first_not_of((*text)[0]) != std::string::npos) {
        ++torn;
      }
    }
  });
  for (auto& t : writers) t.join();
  // done is set only after every writer has joined, so the reader keeps reading for the whole
  // race.
  done = true;
  reader.join();
  // Wine refuses a rename onto a file that a reader has open, delete
  // sharing or not, so there a busy reader can outlast the ten attempts.
  if (!testutil::under_wine()) {
    EXPECT_EQ(failures.load(), 0);
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"info.json"});
}

TEST(AtomicCreate, NeverReplacesAnExistingFile) {
  TempDir d;
  const fs::path target = d.path() / "node.key";
  // The second call must fail with kAlreadyExists, leave "first" in place and leave no temporary
  // name behind.
  ASSERT_TRUE(atomic_create(target, "first").ok());
  auto again = atomic_create(target, "second");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, IoKind::kAlreadyExists);
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"node.key"});
}

// The system's codes for a file that another process holds, for access
// refused and for a missing file.
#ifdef _WIN32
constexpr int kHeld = 32;    // ERROR_SHARING_VIOLATION
constexpr int kDenied = 5;   // ERROR_ACCESS_DENIED
constexpr int kMissing = 2;  // ERROR_FILE_NOT_FOUND
#else
constexpr int kHeld = EBUSY;
constexpr int kDenied = EACCES;
constexpr int kMissing = ENOENT;
#endif

TEST(Retry, RetriesOnlyTransientErrorsWithBackoff) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    IoError error;
    int succeed_on;  // 0: never
    int want_calls;
    std::vector<milliseconds> want_sleeps;
  };
  // backoff(1) to backoff(9): retry sleeps after each transient failure except the tenth, which
  // ends the run at kRenameAttempts calls.
  const std::vector<milliseconds> nine = {milliseconds(2),  milliseconds(4),  milliseconds(6),
                                          milliseconds(8),  milliseconds(10), milliseconds(12),
                                          milliseconds(14), milliseconds(16), milliseconds(18)};
  // Errors that are not transient return after one call with no sleep. "busy, then fine" succeeds
  // on call 3 after sleeping backoff(1) and backoff(2).
  const Case cases[] = {
      {"busy forever", IoError(IoKind::kOther, "busy", kHeld), 0, 10, nine},
      {"access denied forever", IoError(IoKind::kPermissionDenied, "denied", kDenied), 0, 10, nine},
      {"permission kind, no code", IoError(IoKind::kPermissionDenied, "denied"), 0, 10, nine},
      {"not found", IoError(IoKind::kNotFound, "gone", kMissing), 0, 1, {}},
      {"other kind, no code", IoError(IoKind::kOther, "odd"), 0, 1, {}},
      {"busy, then fine",
       IoError(IoKind::kOther, "busy", kHeld),
       3,
       3,
       {milliseconds(2), milliseconds(4)}},
  };
  for (const Case& c : cases) {
    int calls = 0;
    testutil::VirtualClock clock;
    auto r = retry(
        kRenameAttempts,
        [&]() -> IoResult<void> {
          ++calls;
          // A succeed_on of 0 makes the operation fail on every call.
          if (c.succeed_on != 0 && calls == c.succeed_on) return {};
          return err(c.error);
        },
        clock);
    EXPECT_EQ(r.ok(), c.succeed_on != 0) << c.what;
    EXPECT_EQ(calls, c.want_calls) << c.what;
    EXPECT_EQ(clock.sleeps(), c.want_sleeps) << c.what;
  }
}

TEST(Retry, BackoffIsCappedAt50ms) {
  EXPECT_EQ(backoff(1).count(), 2);
  EXPECT_EQ(backoff(24).count(), 48);
  EXPECT_EQ(backoff(25).count(), 50);
  // 2 * failures is computed in uint64_t, so 4000000000 gives 8000000000 before the cap, with no
  // 32-bit wrap.
  EXPECT_EQ(backoff(4000000000u).count(), 50);
}

}  // namespace
}  // namespace qor::atomic
