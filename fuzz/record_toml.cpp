// The registry's record.toml from arbitrary text.
//
// Properties: a record that reads writes back as six lines, one key each in
// field order, which read back equal; writing that again gives the same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "registry/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qor;
  using fuzz::check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = registry::record_from_toml(text);
  if (!record) return 0;
  auto written = registry::record_to_toml(*record);
  check(written.ok(), "a record that was read can be written", written ? "" : written.error());
  // Six lines, one key each, in field order.
  size_t at = 0;
  for (const char* key : {"name", "kind", "mode", "source_dir", "registered_at_ms", "active"}) {
    const size_t end = written->find('\n', at);
    check(end != std::string::npos &&
              written->compare(at, std::string(key).size() + 3, std::string(key) + " = ") == 0,
          "the six keys are written one a line in field order", *written);
    at = end + 1;
  }
  check(at == written->size(), "nothing follows the six lines", *written);
  auto back = registry::record_from_toml(*written);
  check(back.ok() && *back == *record, "a written record reads back equal", *written);
  auto again = registry::record_to_toml(*back);
  check(again.ok() && *again == *written, "writing is stable", *written);
  return 0;
}
