// The node identity: an Ed25519 signing key whose 32-byte seed is kept, as 64
// lowercase hexadecimal characters, in identity/node.key of the home folder.
//
// The seed is a secret: the file is created readable by its owner only (the
// identity folder too, when we create it), buffers that held it are wiped,
// and nothing here prints it. Any thread; no lock is taken.
#ifndef QOR_STORE_NODEID_H_
#define QOR_STORE_NODEID_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/ed25519.h"
#include "common/result.h"
#include "store/perch.h"

namespace qor::nodeid {

using Bytes32 = std::array<uint8_t, 32>;

// The node's Ed25519 signing key.
using NodeKey = crypto::Ed25519Key;

struct NodeIdError {
  enum class Kind { kCorrupt, kIo };
  Kind kind = Kind::kCorrupt;
  std::string text;  // kIo: the failed step's message

  static NodeIdError corrupt();
  static NodeIdError io(std::string text);

  // Corrupt, or Io("...").
  std::string debug_text() const;
};

// load_or_create_at(perch::node_key_path(home)).
Result<NodeKey, NodeIdError> load_or_create(const perch::Home& home);

// The key stored in `path`, surrounded by any Unicode white space, digits of
// either case; kCorrupt when the text holds no key (the file is left as it
// is). Only a missing file makes a new key from random bytes: it is written
// without replacing anything (a concurrent creator's key wins and is the one
// returned). Any other read failure (no access, a folder in its place, text
// that is not valid UTF-8) is kIo and changes nothing.
Result<NodeKey, NodeIdError> load_or_create_at(const std::filesystem::path& path);

// Exactly 64 ASCII hexadecimal digits of either case, high digit first.
std::optional<Bytes32> parse_hex32(std::string_view text);

// 64 lowercase hexadecimal digits.
std::string to_hex(const Bytes32& bytes);

}  // namespace qor::nodeid

#endif  // QOR_STORE_NODEID_H_
