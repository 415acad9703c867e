/*
 * Creates, stores and reads a shell's link token. new_link_token turns 32 random bytes into 64
 * lowercase hex digits and wipes the bytes. write_link_token replaces link.token atomically with
 * owner-only access. load_link_token reads it back with a size bound. shellhost::read_link_token
 * folds every read error into none.
 */
#include "link/link_token.h"

#include "common/secret.h"
#include "common/text.h"
#include "platform/file.h"
#include "platform/random.h"
#include "store/atomic.h"
#include "store/perch.h"

namespace qor::link {
namespace {

// A token is written as 64 hex digits; one put there by hand may carry white
// space around it, never kilobytes of it.
constexpr size_t kLinkTokenMaxBytes = 4096;

}  // namespace

Result<std::string, std::string> new_link_token() {
  unsigned char bytes[32];
  if (IoResult<void> r = platform::random_bytes(bytes, sizeof bytes); !r.ok()) {
    return err("the random generator failed: " + r.error().message);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // Each byte yields two digits, high nibble first: byte 0xA7 gives "a7".
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  // The raw bytes are wiped once the hex copy exists; only the returned string holds the token.
  crypto::wipe(bytes, sizeof bytes);
  return token;
}

IoResult<void> write_link_token(const std::filesystem::path& shell_dir, std::string_view token) {
  return atomic::atomic_write(shell_dir / perch::kLinkTokenFile, token,
                              platform::FileAccess::kOwnerOnly);
}

IoResult<std::optional<std::string>> load_link_token(const std::filesystem::path& shell_dir) {
  IoResult<std::string> text =
      platform::read_file(shell_dir / perch::kLinkTokenFile, kLinkTokenMaxBytes);
  if (!text.ok()) {
    // A missing file means no token rather than an error; any other read failure is passed back.
    if (text.error().kind == IoKind::kNotFound) return std::optional<std::string>();
    return err(std::move(text).error());
  }
  // Text that is not UTF-8, like text that is only white space, counts as no token rather than an
  // error.
  if (!is_valid_utf8(*text)) return std::optional<std::string>();
  const std::string_view token = trim_white_space(*text);
  if (token.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(token));
}

bool same_token(std::string_view a, std::string_view b) { return crypto::same_secret(a, b); }

}  // namespace qor::link

namespace qor::shellhost {

std::optional<std::string> read_link_token(const std::filesystem::path& shell_dir) {
  IoResult<std::optional<std::string>> token = link::load_link_token(shell_dir);
  if (!token.ok()) return std::nullopt;
  return std::move(*token);
}

}  // namespace qor::shellhost
