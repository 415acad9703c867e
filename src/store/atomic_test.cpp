#include "store/atomic.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/clock.h"
#include "testutil/files.h"
#include "testutil/proc.h"
#include "testutil/temp_dir.h"

namespace qor::atomic {
namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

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
  EXPECT_EQ(r.error().kind, IoKind::kNotFound);
  EXPECT_TRUE(names_in(d.path()).empty());
}

TEST(AtomicWrite, FinalRenameFailureRemovesTemporaryFile) {
  TempDir d;
  // A non-empty folder in the target's place: the rename fails for good.
  const fs::path target = d.path() / "info.json";
  fs::create_directory(target);
  write_file(target / "keep", "k");
  auto r = atomic_write(target, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(is_transient(r.error()));
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"info.json"});
  EXPECT_EQ(read_file(target / "keep"), "k");
}

TEST(AtomicWrite, OwnerOnlyFileHasMode0600) {
  TempDir d;
  const fs::path target = d.path() / "secret";
  ASSERT_TRUE(atomic_write(target, "s", platform::FileAccess::kOwnerOnly).ok());
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, TemporaryNameIsTheTargetsWithTmp) {
  struct Case {
    fs::path target;
    fs::path temp;
  };
  const Case cases[] = {
      {fs::path("/d/info.json"), fs::path("/d/info.json.tmp")},
      {fs::path("/d/b/"), fs::path("/d/b.tmp")},
      {fs::path("/d/bad\xff"), fs::path("/d/epoch.tmp")},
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

// A writer killed at any moment leaves the target whole, in one version or
// the other, and nothing that outlives the next write.
TEST(AtomicWrite, WriterKilledAtAnyMomentLeavesTheTargetWholeAndNothingThatLasts) {
  TempDir d;
  const fs::path target = d.path() / "link.token";
  const std::string versions[] = {std::string(8192, 'a'), std::string(8192, 'b')};
  const std::string ours(8192, 'o');
  ASSERT_TRUE(atomic_write(target, ours, platform::FileAccess::kOwnerOnly).ok());
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int kill = 0; kill < 300; ++kill) {
    int n = 0;
    ASSERT_TRUE(testutil::kill_at_random_moment(
        [&] { (void)atomic_write(target, versions[n++ % 2], platform::FileAccess::kOwnerOnly); }, rng,
        std::chrono::microseconds(3000)));
    const std::string left = read_file(target);
    ASSERT_TRUE(left == versions[0] || left == versions[1] || left == ours)
        << "kill " << kill << " (seed " << seed << ") left " << left.size() << " bytes";
    ASSERT_TRUE(atomic_write(target, ours, platform::FileAccess::kOwnerOnly).ok());
    ASSERT_EQ(names_in(d.path()), std::vector<std::string>{"link.token"})
        << "kill " << kill << " (seed " << seed << ")";
  }
  EXPECT_EQ(read_file(target), ours);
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
        const char c = static_cast<char>('b' + (w * 100 + i) % 20);
        if (!atomic_write(target, std::string(kSize, c)).ok()) ++failures;
      }
    });
  }
  int torn = 0;
  int reads = 0;
  std::thread reader([&] {
    while (!done.load()) {
      auto text = platform::read_file(target);
      ++reads;
      if (!text.ok() || text->size() != kSize ||
          text->find_first_not_of((*text)[0]) != std::string::npos) {
        ++torn;
      }
    }
  });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"info.json"});
}

TEST(AtomicCreate, NeverReplacesAnExistingFile) {
  TempDir d;
  const fs::path target = d.path() / "node.key";
  ASSERT_TRUE(atomic_create(target, "first").ok());
  auto again = atomic_create(target, "second");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, IoKind::kAlreadyExists);
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"node.key"});
}

TEST(Retry, RetriesOnlyTransientErrorsWithBackoff) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    IoError error;
    int succeed_on;  // 0: never
    int want_calls;
    std::vector<milliseconds> want_sleeps;
  };
  const std::vector<milliseconds> nine = {milliseconds(2),  milliseconds(4),  milliseconds(6),
                                          milliseconds(8),  milliseconds(10), milliseconds(12),
                                          milliseconds(14), milliseconds(16), milliseconds(18)};
  const Case cases[] = {
      {"busy forever", IoError(IoKind::kOther, "busy", EBUSY), 0, 10, nine},
      {"access denied forever", IoError(IoKind::kPermissionDenied, "denied", EACCES), 0, 10, nine},
      {"permission kind, no code", IoError(IoKind::kPermissionDenied, "denied"), 0, 10, nine},
      {"not found", IoError(IoKind::kNotFound, "gone", ENOENT), 0, 1, {}},
      {"other kind, no code", IoError(IoKind::kOther, "odd"), 0, 1, {}},
      {"busy, then fine", IoError(IoKind::kOther, "busy", EBUSY), 3, 3,
       {milliseconds(2), milliseconds(4)}},
  };
  for (const Case& c : cases) {
    int calls = 0;
    testutil::VirtualClock clock;
    auto r = retry(
        kRenameAttempts,
        [&]() -> IoResult<void> {
          ++calls;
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
  EXPECT_EQ(backoff(4000000000u).count(), 50);
}

}  // namespace
}  // namespace qor::atomic
