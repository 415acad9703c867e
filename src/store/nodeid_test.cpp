/*
 * Tests load_or_create and load_or_create_at on real files in temporary folders. The cases cover
 * creating an owner-only key, the text forms that load, content that is Corrupt, failures that are
 * Io, and the hex helpers. Each loading test also checks that the file is left byte for byte as it
 * was. The concurrency test starts copies of this test binary that run the disabled child test, so
 * the creators race as separate processes; each child writes its public key to a file, and the
 * parent compares those files.
 */
#include "store/nodeid.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/access.h"
#include "testutil/child.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::nodeid {
namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

// Fixed seed text shared by the loading and hex tests.
const std::string kHex = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

TEST(NodeKey, FirstCallCreatesOwnerOnlyKeyThatLaterCallsReturn) {
  TempDir d;
  const perch::Home home{d.path() / "home"};
  auto first = load_or_create(home);
  ASSERT_TRUE(first.ok()) << first.error().debug_text();
  // load_or_create places the key under home/identity, as node_key_path builds it.
  const fs::path file = d.path() / "home" / "identity" / "node.key";
  const std::string text = read_file(file);
  ASSERT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The file and the identity folder that had to be created for it must both be owner-only.
  EXPECT_TRUE(testutil::is_owner_only(file));
  EXPECT_TRUE(testutil::is_owner_only(file.parent_path()));

  auto second = load_or_create(home);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->public_key(), first->public_key());
  EXPECT_EQ(read_file(file), text);
  // The returned key must be the one derived from the digits on disk.
  EXPECT_EQ(first->public_key(), NodeKey::from_seed(*parse_hex32(text)).public_key());
}

TEST(NodeKey, KnownSeedGivesRfc8032PublicKey) {
  // RFC 8032, section 7.1, test 1.
  auto seed = parse_hex32("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ASSERT_TRUE(seed);
  EXPECT_EQ(to_hex(NodeKey::from_seed(*seed).public_key()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(NodeKey, AcceptedFormsLoadAndAreNotRewritten) {
  TempDir d;
  const fs::path file = d.path() / "node.key";
  const auto want = NodeKey::from_seed(*parse_hex32(kHex)).public_key();
  std::string upper = kHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The forms are digits in either case, digits with a newline, digits with ASCII white space, and
  // digits with multi-byte characters around them; trimming must remove all of these.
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
  // Each entry fails parse_hex32 after trimming; the last one has a space inside the digits, where
  // trimming does not reach.
  const std::string bad[] = {
      kHex.substr(1),               // 63
      kHex + "0",                   // 65
      kHex.substr(2) + "0g",        // not hexadecimal
      "",                           // empty
      "  \n",                       // white space only
      kHex.substr(2) + "\xC3\xA9",  // 64 bytes, one character outside ASCII
      kHex.substr(0, 32) + " " + kHex.substr(33),
  };
  for (const std::string& b : bad) {
    write_file(file, b);
    auto key = load_or_create_at(file);
    ASSERT_FALSE(key.ok()) << b;
    // Corrupt carries no text, so its debug text is the bare word.
    EXPECT_EQ(key.error().debug_text(), "Corrupt") << b;
    EXPECT_EQ(read_file(file), b);
  }
}

TEST(NodeKey, OtherReadFailuresAreIoAndReplaceNothing) {
  TempDir d;
  const fs::path file = d.path() / "node.key";
  // 62 hex digits followed by two bytes that are not valid UTF-8.
  write_file(file, kHex.substr(2) + "\xff\xfe");
  auto not_utf8 = load_or_create_at(file);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().kind, NodeIdError::Kind::kIo);
  EXPECT_EQ(not_utf8.error().debug_text(), "Io(\"stream did not contain valid UTF-8\")");
  EXPECT_EQ(read_file(file), kHex.substr(2) + "\xff\xfe");

  const fs::path folder = d.path() / "dir.key";
  fs::create_directory(folder);
  // A folder at the key path is a read error other than kNotFound, so nothing is created inside
  // it.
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

// Child of ConcurrentCreatorsAgreeOnOneKey: loads or creates the key file
// (argument 1) and writes its public key in hex to argument 2.
TEST(NodeKey, DISABLED_CreateKeyAsChild) {
  // run_child_test passes the key path first, then the file that receives the public key.
  const std::vector<std::string> args = testutil::child_arguments();
  ASSERT_EQ(args.size(), 2u);
  auto key = load_or_create_at(args[0]);
  ASSERT_TRUE(key.ok()) << key.error().debug_text();
  write_file(args[1], to_hex(key->public_key()));
}

TEST(NodeKey, ConcurrentCreatorsAgreeOnOneKey) {
  constexpr int kProcs = 8;
  for (int round = 0; round < 5; ++round) {
    // Each round starts from an empty temporary folder, so all eight creators find no key file and
    // no identity folder.
    TempDir d;
    const fs::path file = d.path() / "identity" / "node.key";
    std::vector<std::thread> starters;
    // -1 remains when a child could not be run or gave no exit code, which fails the check below.
    std::vector<int> status(kProcs, -1);
    for (int i = 0; i < kProcs; ++i) {
      // The threads only start and wait on child processes; the race itself is between processes.
      starters.emplace_back([&, i] {
        auto run = testutil::run_child_test(
            "NodeKey.DISABLED_CreateKeyAsChild",
            {file.string(), (d.path() / ("pub" + std::to_string(i))).string()});
        if (run.ok()) status[i] = run->exit_code.value_or(-1);
      });
    }
    for (std::thread& t : starters) t.join();
    std::set<std::string> seen;
    for (int i = 0; i < kProcs; ++i) {
      EXPECT_EQ(status[i], 0) << "creator " << i;
      seen.insert(read_file(d.path() / ("pub" + std::to_string(i))));
    }
    // All creators must have returned the same key, whichever of them wrote it.
    ASSERT_EQ(seen.size(), 1u) << "round " << round;
    auto on_disk = load_or_create_at(file);
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(to_hex(on_disk->public_key()), *seen.begin());
    // Exactly one entry in identity: no temporary file or second key is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
  }
}

TEST(NodeKey, HexConversions) {
  auto b = parse_hex32(kHex);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0], 0x00);
  EXPECT_EQ((*b)[1], 0x11);
  EXPECT_EQ((*b)[31], 0x78);
  EXPECT_EQ(to_hex(*b), kHex);
  // A byte below 0x10 must keep its leading zero.
  Bytes32 small{};
  small[0] = 0x0a;
  EXPECT_EQ(to_hex(small).substr(0, 4), "0a00");
  // parse_hex32 does not trim, and a sign or a space is not a digit.
  EXPECT_FALSE(parse_hex32(" " + kHex.substr(1)));
  EXPECT_FALSE(parse_hex32("+" + kHex.substr(1)));
  // Quotes inside an Io message come out escaped by debug_quote.
  EXPECT_EQ(NodeIdError::io("a\"b").debug_text(), "Io(\"a\\\"b\")");
}

}  // namespace
}  // namespace qor::nodeid
