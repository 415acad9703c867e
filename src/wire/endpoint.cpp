/*
 * Builds the bytes hashed into the endpoint tag, and the socket names made from that tag.
 * parse_prefix finds a Windows path prefix and records its kind number, its names and how many
 * bytes it covers. endpoint_hash_input then feeds the remaining components, skipping separators
 * and single-dot components, and appends their lengths folded by rotation. endpoint_tag_of hashes
 * that with siphash13 into 16 hex digits, which each socket name embeds.
 */
#include "wire/endpoint.h"

#include <cstdint>
#include <cstdio>

#include "common/siphash.h"

namespace qor::transport {

namespace fs = std::filesystem;

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Little-endian and always eight bytes: 5 is written as 05 and seven zero bytes.
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The length goes first, so the names "ab","c" and "a","bc" feed different bytes.
void put_name(std::string& out, std::string_view name) {
  put_u64(out, name.size());
  out.append(name);
}

// Splits `s` at its first separator (backslash only when `verbatim`): the
// bytes before it, and the bytes after it (empty when there is none).
std::pair<std::string_view, std::string_view> split_component(std::string_view s, bool verbatim) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (verbatim ? s[i] == '\\' : is_sep(s[i])) return {s.substr(0, i), s.substr(i + 1)};
  }
  return {s, std::string_view()};
}

// The Windows path prefix at the start of a path, as it enters the hash.
struct Prefix {
  std::string fed;  // kind number and what follows it; empty when no prefix
  // Bytes of the path the prefix covers; components are read from there on.
  size_t length = 0;
  bool verbatim = false;
};

Prefix parse_prefix(std::string_view s) {
  Prefix p;
  const auto kind = [&p](uint64_t k) { put_u64(p.fed, k); };
  if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
    // \\?\ counts only when written with backslashes: with a slash it is
    // not the verbatim form.
    const bool verbatim_start = s.size() >= 4 && s[2] == '?' && is_sep(s[3]) &&
                                s.substr(0, 4).find('/') == std::string_view::npos;
    if (verbatim_start) {
      const std::string_view rest = s.substr(4);
      p.verbatim = true;
      // Past the first four bytes a verbatim path knows only the backslash.
      if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && rest[3] == '\\') {
        auto [server, after] = split_component(rest.substr(4), true);
        auto [share, unused] = split_component(after, true);
        kind(1);
        put_name(p.fed, server);
        put_name(p.fed, share);
        // 8 covers \\?\UNC\; the share and its backslash count only when a share follows, so
        // \\?\UNC\srv is all prefix and feeds an empty share name.
        p.length = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
      } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
                 (rest.size() == 2 || rest[2] == '\\')) {
        kind(2);
        p.fed.push_back(ascii_upper(rest[0]));
        // 6 covers \\?\C: but not the backslash after it, which then only separates.
        p.length = 6;
      } else {
        auto [name, unused] = split_component(rest, true);
        kind(0);
        put_name(p.fed, name);
        p.length = 4 + name.size();
      }
      return p;
    }
    if (s.size() >= 4 && s[2] == '.' && is_sep(s[3])) {
      auto [name, unused] = split_component(s.substr(4), false);
      kind(3);
      put_name(p.fed, name);
      p.length = 4 + name.size();
      return p;
    }
    auto [server, after] = split_component(s.substr(2), false);
    auto [share, unused] = split_component(after, false);
    // A server without a share is no prefix: length stays 0 and //srv is read as the single
    // component srv.
    if (!server.empty() && !share.empty()) {
      kind(4);
      put_name(p.fed, server);
      put_name(p.fed, share);
      p.length = 2 + server.size() + 1 + share.size();
    }
    return p;
  }
  // No separator is needed after the letter, so C:x and C:/x give one hash input.
  if (s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':') {
    kind(5);
    p.fed.push_back(ascii_upper(s[0]));
    p.length = 2;
  }
  return p;
}

}  // namespace

std::string endpoint_hash_input(std::string_view path) {
  const Prefix prefix = parse_prefix(path);
  std::string m = prefix.fed;
  const std::string_view r = path.substr(prefix.length);
  const bool verbatim = prefix.verbatim;

  uint64_t chunk = 0;
  const auto feed = [&](std::string_view component) {
    m.append(component);
    // Each length is added, then the total is rotated right by 2 bits, so the order of lengths
    // counts: for C:/x, one component of length 1 leaves 1<<62, written last as the byte 40.
    chunk += component.size();
    chunk = (chunk >> 2) | (chunk << 62);
  };
  size_t start = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    if (!(verbatim ? r[i] == '\\' : is_sep(r[i]))) continue;
    // i > start skips the empty pieces between doubled separators and before a leading one.
    if (i > start) feed(r.substr(start, i - start));
    start = i + 1;
    if (!verbatim) {
      // A "." component right after a separator is never fed.
      const std::string_view tail = r.substr(start);
      // With start past the dot, the next separator finds i == start and feeds nothing; a trailing
      // "." leaves start at r.size().
      if (tail == "." || (tail.size() >= 2 && tail[0] == '.' && is_sep(tail[1]))) start += 1;
    }
  }
  if (start < r.size()) feed(r.substr(start));
  put_u64(m, chunk);
  return m;
}

std::string endpoint_tag_of(std::string_view path) {
  char buf[17];
  // The width keeps leading zeros; buf holds 16 digits and the terminator.
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(
                    crypto::siphash13(crypto::SipKey{}, endpoint_hash_input(path))));
  return buf;
}

std::string endpoint_tag(const fs::path& home) { return endpoint_tag_of(home.string()); }

std::string seed_socket_name(const fs::path& home) {
  return "qor-daemon-seed-" + endpoint_tag(home) + ".sock";
}
std::string drive_socket_name(const fs::path& home) {
  return "qor-daemon-drive-" + endpoint_tag(home) + ".sock";
}
std::string broker_socket_name(const fs::path& home) {
  return "qor-daemon-broker-" + endpoint_tag(home) + ".sock";
}
std::string tunnel_socket_name(const fs::path& home) {
  return "qor-daemon-tunnel-" + endpoint_tag(home) + ".sock";
}

}  // namespace qor::transport
