/*
 * Checks the hash input byte for byte and the tag for worked paths, that different spellings of
 * one path share a tag while case and ".." still count, the input for each Windows prefix form,
 * and the socket names built from the tag.
 */
#include "wire/endpoint.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/path_text.h"

namespace qor::transport {
namespace {

// Two lowercase hex digits per byte, separated by single spaces; the trailing space is dropped,
// and an empty input gives an empty string.
std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Turns every slash into a backslash, so each worked case is checked in both spellings; none of
// those paths has a prefix that treats the two differently.
std::string backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// Traced for C:/x/./y: kind 5, the letter C, then x and y with the dot skipped; the lengths leave
// 1<<62 after x and 1<<60 | 1<<62 after y, whose top byte 50 is written last.
TEST(EndpointTag, WorkedExamples) {
  struct Case {
    const char* path;
    const char* input;
    const char* tag;
  } cases[] = {
      {"C:/x", "05 00 00 00 00 00 00 00 43 78 00 00 00 00 00 00 00 40", "9baa3ed887e4b268"},
      {"C:/x/./y", "05 00 00 00 00 00 00 00 43 78 79 00 00 00 00 00 00 00 50", "b039764d408983bc"},
      {"//srv/sh/x",
       "04 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 73 72 76 02 00 00 00 00 00 00 00 73 68 78 "
       "00 00 00 00 00 00 00 40",
       "1e8a4b48ff3d6c10"},
      {"x", "78 00 00 00 00 00 00 00 40", "2c4ca715b3ef6561"},
  };
  for (const auto& c : cases) {
    for (const std::string& path : {std::string(c.path), backslashed(c.path)}) {
      EXPECT_EQ(hex(endpoint_hash_input(path)), c.input) << path;
      EXPECT_EQ(endpoint_tag_of(path), c.tag) << path;
    }
  }
}

TEST(EndpointTag, SpellingsOfOnePathShareATag) {
  // A trailing or doubled separator feeds nothing, C:x needs no separator, "." components are
  // skipped and the drive letter is upper-cased, so each spelling gives the input of C:/x.
  const char* same_as_c_x[] = {"C:/x", "c:/x/", "C:x", "C:\\x", "c:\\\\x\\", "C:/./x", "C:/x/."};
  for (const char* p : same_as_c_x) EXPECT_EQ(endpoint_tag_of(p), "9baa3ed887e4b268") << p;
  const char* same_as_c_x_y[] = {"C:/x/./y", "c:/x//y/", "C:\\x\\y", "C:/x/y/."};
  for (const char* p : same_as_c_x_y) EXPECT_EQ(endpoint_tag_of(p), "b039764d408983bc") << p;
  // Only the drive letter is upper-cased, and ".." is fed as a component, not resolved.
  EXPECT_NE(endpoint_tag_of("C:/X"), endpoint_tag_of("C:/x"));
  EXPECT_NE(endpoint_tag_of("C:/x/../y"), endpoint_tag_of("C:/y"));
}

TEST(EndpointTag, PrefixForms) {
  struct Case {
    const char* path;
    const char* input;
  } cases[] = {
      // device: kind 3, the name up to either separator
      {R"(\\.\pipe\x)",
       "03 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 70 69 70 65 78 00 00 00 00 00 00 00 40"},
      {"//./pipe/x",
       "03 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 70 69 70 65 78 00 00 00 00 00 00 00 40"},
      // verbatim UNC: kind 1, server and share
      {R"(\\?\UNC\srv\sh\x)",
       "01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 73 72 76 02 00 00 00 00 00 00 00 73 68 78 "
       "00 00 00 00 00 00 00 40"},
      {R"(\\?\UNC\srv)",
       "01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 73 72 76 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00"},
      // "UNC" with a slash after it is not the verbatim UNC form: a verbatim name
      {R"(\\?\UNC/srv\sh)",
       "00 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 55 4e 43 2f 73 72 76 73 68 00 00 00 00 00 "
       "00 "
       "00 80"},
      {R"(\\?\UNC)",
       "00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 55 4e 43 00 00 00 00 00 00 00 00"},
      // verbatim disk: kind 2, the letter upper-cased
      {R"(\\?\c:\x)", "02 00 00 00 00 00 00 00 43 78 00 00 00 00 00 00 00 40"},
      {R"(\\?\c:)", "02 00 00 00 00 00 00 00 43 00 00 00 00 00 00 00 00"},
      // verbatim: kind 0; only backslashes separate, "." is a component
      {R"(\\?\c:/x)",
       "00 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 63 3a 2f 78 00 00 00 00 00 00 00 00"},
      {R"(\\?\a\.\b)",
       "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 61 2e 62 00 00 00 00 00 00 00 50"},
      // a slash in the first four bytes is not the verbatim form: UNC server "?"
      {"//?/x/y",
       "04 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 3f 01 00 00 00 00 00 00 00 78 79 00 00 00 "
       "00 00 00 00 40"},
      {"//srv/sh",
       "04 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 73 72 76 02 00 00 00 00 00 00 00 73 68 "
       "00 00 00 00 00 00 00 00"},
      // no prefix: two separators alone, a server without a share
      {R"(\\)", "00 00 00 00 00 00 00 00"},
      {"//srv", "73 72 76 00 00 00 00 00 00 00 c0"},
      {R"(\\srv\)", "73 72 76 00 00 00 00 00 00 00 c0"},
      {"", "00 00 00 00 00 00 00 00"},
      // two dots and dot-names are components
      {"a/../.git", "61 2e 2e 2e 67 69 74 01 00 00 00 00 00 00 24"},
  };
  // Traced for \\?\UNC/srv\sh: rest[3] is a slash, so kind 0 with the name UNC/srv up to the first
  // backslash, then sh of length 2, which rotates to 1<<63, the final 80. For a/../.git the
  // lengths 1, 2 and 4 leave 0x2400000000000001, written 01 first and 24 last.
  for (const auto& c : cases) EXPECT_EQ(hex(endpoint_hash_input(c.path)), c.input) << c.path;
}

TEST(EndpointTag, KeepsLeadingZeros) {
  // A tag whose leading hex digits are zeros, which the printed width must keep.
  EXPECT_EQ(endpoint_tag_of("C:/home/525"), "0004ebbaa6ce078d");
}

// The last check expects a path built by path_from_utf8 to get the same tag as its UTF-8 text.
TEST(SocketNames, FollowTheHomeFolder) {
  EXPECT_EQ(endpoint_tag("C:/x"), "9baa3ed887e4b268");
  EXPECT_EQ(seed_socket_name("C:/x"), "qor-daemon-seed-9baa3ed887e4b268.sock");
  EXPECT_EQ(drive_socket_name("C:/x"), "qor-daemon-drive-9baa3ed887e4b268.sock");
  EXPECT_EQ(broker_socket_name("C:/x"), "qor-daemon-broker-9baa3ed887e4b268.sock");
  EXPECT_EQ(tunnel_socket_name("C:/x"), "qor-daemon-tunnel-9baa3ed887e4b268.sock");

  EXPECT_EQ(seed_socket_name("x"), "qor-daemon-seed-2c4ca715b3ef6561.sock");
  EXPECT_EQ(drive_socket_name("x"), "qor-daemon-drive-2c4ca715b3ef6561.sock");
  EXPECT_EQ(broker_socket_name("x"), "qor-daemon-broker-2c4ca715b3ef6561.sock");
  EXPECT_EQ(tunnel_socket_name("x"), "qor-daemon-tunnel-2c4ca715b3ef6561.sock");

  EXPECT_EQ(endpoint_tag(path_from_utf8("/tmp/qor home/\xc3\xa9")),
            endpoint_tag_of("/tmp/qor home/\xc3\xa9"));
}

}  // namespace
}  // namespace qor::transport
