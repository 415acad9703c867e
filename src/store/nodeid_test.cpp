#include "store/nodeid.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/proc.h"
#include "testutil/temp_dir.h"

namespace qor::nodeid {
namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

const std::string kHex = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

unsigned mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 07777;
}

TEST(NodeKey, FirstCallCreatesOwnerOnlyKeyThatLaterCallsReturn) {
  TempDir d;
  testutil::ScopedEnv env;
  env.set("QOR_HOME", (d.path() / "home").string());
  auto first = load_or_create();
  ASSERT_TRUE(first.ok()) << first.error().debug();
  const fs::path file = d.path() / "home" / "identity" / "node.key";
  const std::string text = read_file(file);
  ASSERT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);

  auto second = load_or_create();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->public_key(), first->public_key());
  EXPECT_EQ(read_file(file), text);
  EXPECT_EQ(first->public_key(), NodeKey::from_seed(*parse_hex32(text))->public_key());
}

TEST(NodeKey, KnownSeedGivesRfc8032PublicKey) {
  // RFC 8032, section 7.1, test 1.
  auto seed = parse_hex32("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ASSERT_TRUE(seed);
  EXPECT_EQ(to_hex(NodeKey::from_seed(*seed)->public_key()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(NodeKey, AcceptedFormsLoadAndAreNotRewritten) {
  TempDir d;
  const fs::path file = d.path() / "node.key";
  const auto want = NodeKey::from_seed(*parse_hex32(kHex))->public_key();
  std::string upper = kHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string forms[] = {kHex, kHex + "\n", upper, " \t" + kHex + "\r\n",
                               "\xE2\x80\x83" + kHex + "\xC2\xA0"};
  for (const std::string& f : forms) {
    write_file(file, f);
    auto key = load_or_create_at(file);
    ASSERT_TRUE(key.ok()) << f;
    EXPECT_EQ(key->public_key(), want);
    EXPECT_EQ(read_file(file), f);
  }
}

TEST(NodeKey, MalformedContentIsCorruptAndKept) {
  TempDir d;
  const fs::path file = d.path() / "node.key";
  const std::string bad[] = {
      kHex.substr(1),                 // 63
      kHex + "0",                     // 65
      kHex.substr(2) + "0g",          // not hexadecimal
      "",                             // empty
      "  \n",                         // white space only
      kHex.substr(2) + "\xC3\xA9",    // 64 bytes, one character outside ASCII
      kHex.substr(0, 32) + " " + kHex.substr(33),
  };
  for (const std::string& b : bad) {
    write_file(file, b);
    auto key = load_or_create_at(file);
    ASSERT_FALSE(key.ok()) << b;
    EXPECT_EQ(key.error().debug(), "Corrupt") << b;
    EXPECT_EQ(read_file(file), b);
  }
}

TEST(NodeKey, OtherReadFailuresAreIoAndReplaceNothing) {
  TempDir d;
  const fs::path file = d.path() / "node.key";
  write_file(file, kHex.substr(2) + "\xff\xfe");
  auto not_utf8 = load_or_create_at(file);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().kind, NodeIdError::Kind::kIo);
  EXPECT_EQ(not_utf8.error().debug(), "Io(\"stream did not contain valid UTF-8\")");
  EXPECT_EQ(read_file(file), kHex.substr(2) + "\xff\xfe");

  const fs::path folder = d.path() / "dir.key";
  fs::create_directory(folder);
  auto is_folder = load_or_create_at(folder);
  ASSERT_FALSE(is_folder.ok());
  EXPECT_EQ(is_folder.error().kind, NodeIdError::Kind::kIo);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));

  // A file in place of the identity folder: the key cannot be stored.
  write_file(d.path() / "identity", "x");
  auto no_folder = load_or_create_at(d.path() / "identity" / "node.key");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().kind, NodeIdError::Kind::kIo);
  EXPECT_EQ(read_file(d.path() / "identity"), "x");
}

TEST(NodeKey, UnreadableFileIsIoAndNotReplaced) {
  TempDir d;
  const fs::path file = d.path() / "node.key";
  write_file(file, kHex);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root reads anything: test as an ordinary user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto key = load_or_create_at(file);
    ::_exit(!key.ok() && key.error().kind == NodeIdError::Kind::kIo ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(read_file(file), kHex);
}

TEST(NodeKey, ConcurrentCreatorsAgreeOnOneKey) {
  constexpr int kProcs = 8;
  for (int round = 0; round < 5; ++round) {
    TempDir d;
    const fs::path file = d.path() / "identity" / "node.key";
    int go[2], keys[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(keys), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < kProcs; ++i) {
      const pid_t p = ::fork();
      ASSERT_GE(p, 0);
      if (p == 0) {
        ::close(go[1]);
        char c;
        (void)!::read(go[0], &c, 1);  // start together
        auto key = load_or_create_at(file);
        if (!key.ok()) ::_exit(1);
        const Bytes32 pub = key->public_key();
        (void)!::write(keys[1], pub.data(), pub.size());
        ::_exit(0);
      }
      kids.push_back(p);
    }
    ::close(go[0]);
    ::close(keys[1]);
    ::close(go[1]);  // releases every child at once
    std::set<std::string> seen;
    Bytes32 pub;
    while (::read(keys[0], pub.data(), pub.size()) == static_cast<ssize_t>(pub.size())) {
      seen.insert(to_hex(pub));
    }
    ::close(keys[0]);
    for (pid_t p : kids) {
      int status = 0;
      ASSERT_EQ(::waitpid(p, &status, 0), p);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(seen.size(), 1u) << "round " << round;
    auto on_disk = load_or_create_at(file);
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(to_hex(on_disk->public_key()), *seen.begin());
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  }
}

// A creator killed at any moment leaves no key or one whole key with one
// name: never a part of a key, a temporary copy, or a second link to it.
TEST(NodeKey, CreatorKilledAtAnyMomentLeavesNoCopyAndNoSecondLink) {
  TempDir d;
  const fs::path file = d.path() / "identity" / "node.key";
  auto entries = [&] {  // none when the kill came before the folder
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(file.parent_path(), ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  };
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int kill = 0; kill < 300; ++kill) {
    ASSERT_TRUE(testutil::kill_at_random_moment(
        [&] {
          (void)::unlink(file.c_str());
          (void)load_or_create_at(file);
        },
        rng, std::chrono::microseconds(3000)));
    const std::vector<std::string> left = entries();
    ASSERT_TRUE(left.empty() || left == std::vector<std::string>{"node.key"})
        << "kill " << kill << " (seed " << seed << ") left " << left.size() << " files";
    if (!left.empty()) {
      ASSERT_EQ(fs::hard_link_count(file), 1u) << "kill " << kill << " (seed " << seed << ")";
      ASSERT_EQ(read_file(file).size(), 64u) << "kill " << kill << " (seed " << seed << ")";
    }
    ASSERT_TRUE(load_or_create_at(file).ok());
    ASSERT_EQ(entries(), std::vector<std::string>{"node.key"});
    ASSERT_EQ(fs::hard_link_count(file), 1u);
    ASSERT_EQ(mode_of(file), 0600u);
  }
}

TEST(NodeKey, HexConversions) {
  auto b = parse_hex32(kHex);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0], 0x00);
  EXPECT_EQ((*b)[1], 0x11);
  EXPECT_EQ((*b)[31], 0x78);
  EXPECT_EQ(to_hex(*b), kHex);
  Bytes32 small{};
  small[0] = 0x0a;
  EXPECT_EQ(to_hex(small).substr(0, 4), "0a00");
  EXPECT_FALSE(parse_hex32(" " + kHex.substr(1)));
  EXPECT_FALSE(parse_hex32("+" + kHex.substr(1)));
  EXPECT_EQ(NodeIdError::io("a\"b").debug(), "Io(\"a\\\"b\")");
}

}  // namespace
}  // namespace qor::nodeid
