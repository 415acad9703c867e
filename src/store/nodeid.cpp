/*
 * Loads the node's signing key from its key file, or makes one from random bytes when the file is
 * missing. Reading goes read_file, then key_from_text (UTF-8 check, trim, parse_hex32), then
 * key_from_seed. Creation goes random seed, owner-only folder, to_hex, then atomic_create, so an
 * existing file is never replaced. Buffers that held the seed or its hex text are wiped once they
 * have been used.
 */
#include "store/nodeid.h"

#include "common/secret.h"
#include "common/text.h"
#include "platform/file.h"
#include "platform/random.h"
#include "store/atomic.h"
#include "store/perch.h"

namespace qor::nodeid {
namespace {

// The key is written as 64 hex digits; room for white space around it.
constexpr size_t kNodeKeyMaxBytes = 4096;

template <class T>
void wipe(T& buffer) {
  // Works on any container with data() and size(), so the hex text and the 32-byte seed both go
  // through it.
  crypto::wipe(buffer.data(), buffer.size());
}

// Gives the value 0 to 15 of an ASCII hex digit of either case, or -1, which parse_hex32 treats as
// a failed parse. For example, 'c' gives 12.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the seed by reference so it can wipe the caller's copy once the key is derived; the seed
// holds no secret after the call.
NodeKey key_from_seed(Bytes32& seed) {
  NodeKey key = NodeKey::from_seed(seed);
  wipe(seed);
  return key;
}

// The key in the file's text. Wipes the text.
Result<NodeKey, NodeIdError> key_from_text(std::string& text) {
  // Invalid UTF-8 is reported as kIo, not kCorrupt, and the text is still wiped before returning.
  if (!is_valid_utf8(text)) {
    wipe(text);
    return err(NodeIdError::io("stream did not contain valid UTF-8"));
  }
  // Trimming comes before parse_hex32's exact-length check, so a trailing newline or surrounding
  // white space still loads.
  std::optional<Bytes32> seed = parse_hex32(trim_white_space(text));
  wipe(text);
  if (!seed) return err(NodeIdError::corrupt());
  return key_from_seed(*seed);
}

// Called only after losing the creation race, so any read failure here, including kNotFound,
// becomes kIo.
Result<NodeKey, NodeIdError> read_key(const std::filesystem::path& path) {
  IoResult<std::string> content = platform::read_file(path, kNodeKeyMaxBytes);
  if (!content) return err(NodeIdError::io(content.error().message));
  return key_from_text(*content);
}

}  // namespace

NodeIdError NodeIdError::corrupt() { return NodeIdError{Kind::kCorrupt, ""}; }
NodeIdError NodeIdError::io(std::string text) { return NodeIdError{Kind::kIo, std::move(text)}; }

std::string NodeIdError::debug_text() const {
  return kind == Kind::kCorrupt ? "Corrupt" : "Io(" + debug_quote(text) + ")";
}

std::optional<Bytes32> parse_hex32(std::string_view text) {
  // Length is counted in bytes: 64 bytes that hold a multi-byte character pass this check and then
  // fail on a non-hex byte.
  if (text.size() != 64) return std::nullopt;
  Bytes32 out{};
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    // The partly filled output is wiped before giving up.
    if (hi < 0 || lo < 0) {
      wipe(out);
      return std::nullopt;
    }
    // For example, "9d" gives 9*16+13 = 157.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string to_hex(const Bytes32& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : bytes) {
    // High nibble first, so 0x0a becomes "0a", with its leading zero kept.
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

Result<NodeKey, NodeIdError> load_or_create(const perch::Home& home) {
  return load_or_create_at(perch::node_key_path(home));
}

Result<NodeKey, NodeIdError> load_or_create_at(const std::filesystem::path& path) {
  IoResult<std::string> content = platform::read_file(path, kNodeKeyMaxBytes);
  // An existing file is only parsed and is never rewritten, even when its content is corrupt.
  if (content) return key_from_text(*content);
  // Only kNotFound falls through to creation; any other error, such as a folder at the path, is
  // kIo.
  if (content.error().kind != IoKind::kNotFound)
    return err(NodeIdError::io(content.error().message));

  Bytes32 seed{};
  if (!platform::random_bytes(seed.data(), seed.size()).ok()) {
    return err(NodeIdError::io("no random bytes for a new key"));
  }
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent folder to make.
  if (!folder.empty()) {
    IoResult<void> made = platform::create_dirs(folder, platform::FileAccess::kOwnerOnly);
    if (!made) {
      wipe(seed);
      return err(NodeIdError::io(made.error().message));
    }
  }
  std::string hex = to_hex(seed);
  // An existing file at the path shows up as kAlreadyExists, which is handled below.
  IoResult<void> created = atomic::atomic_create(path, hex, platform::FileAccess::kOwnerOnly);
  // The hex copy is wiped before the result is checked, so every outcome drops it.
  wipe(hex);
  if (created) return key_from_seed(seed);
  wipe(seed);
  // Another creator got there first: its key, now on disk, is the node's key.
  if (created.error().kind == IoKind::kAlreadyExists) return read_key(path);
  return err(NodeIdError::io(created.error().message));
}

}  // namespace qor::nodeid
