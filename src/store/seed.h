// Seed: what a client deposits for a parent process and a later client takes
// out by that parent's process id. Kept only in memory by the seed map; it
// travels as JSON, a form shared with the qor executable.
#ifndef QOR_STORE_SEED_H_
#define QOR_STORE_SEED_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace qor::seed {

struct Seed {
  uint32_t parent_pid = 0;
  std::string session_id;
  std::optional<std::string> cwd;
  std::string created;

  bool operator==(const Seed&) const = default;

  // Written by to_json as {"parent_pid":..,"session_id":..,["cwd":..,]"created":..},
  // cwd only when present; strings must be valid UTF-8 (they are when the seed
  // was read by from_json). Read by from_json<Seed> from the object form (keys
  // in any order, unknown keys ignored; `cwd` missing or null is none) or the
  // array of all four values in field order; the error is the JSON reader's
  // message. A value already held as JSON has lost repeated keys (the last one
  // won).
  static const JsonRecord<Seed>& json_record();
};

// Reads a seed straight from text, where a repeated key is an error.
Result<Seed, std::string> from_text(std::string_view text);

}  // namespace qor::seed

#endif  // QOR_STORE_SEED_H_
