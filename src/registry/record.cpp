/*
 * Writes and reads an adapter's registry record as TOML. Writing is done by hand, one key per line
 * in field order, after refusing values that would not read back. Reading parses the text and
 * deserializes it through the spec that table_spec returns, so the key names used in the two
 * directions must stay the same.
 */
#include "registry/record.h"

#include <cstdint>
#include <sstream>

#include "common/text.h"
#include "manifest/toml_text.h"

namespace qor::registry {
namespace {

using manifest::ReadCtx;
using manifest::ReadResult;
using manifest::required_key;

// registered_at_ms: any TOML integer that is not negative.
struct MillisCodec : manifest::UnsignedCodec<uint64_t, INT64_MAX> {
  // Delegates to the unsigned codec bounded by INT64_MAX; the tests show that -1, 1.0 and
  // 9223372036854775808 are all refused.
  static ReadResult<uint64_t> read(const toml::node& v, const ReadCtx& c) {
    return UnsignedCodec::read(v, c, "u64");
  }
};

// A TOML basic string on one line: controls escaped, other text as it is.
std::string toml_string(const std::string& s) {
  // toml++ formats the value as a quoted basic string, escaping quotes, backslashes and control
  // characters, so a value holding a line feed still takes one line.
  std::ostringstream out;
  out << toml::toml_formatter{toml::value<std::string>(s),
                              toml::format_flags::allow_unicode_strings};
  return out.str();
}

}  // namespace

// The pointer parameter only selects this overload; the spec is built once, on the first call, as
// a function-local static.
const manifest::TableSpec<AdapterRecord>& table_spec(const AdapterRecord*) {
  static const manifest::TableSpec<AdapterRecord> decl{
      "AdapterRecord",
      {
          required_key("name", &AdapterRecord::name),
          required_key("kind", &AdapterRecord::kind),
          required_key("mode", &AdapterRecord::mode),
          required_key("source_dir", &AdapterRecord::source_dir),
          required_key<MillisCodec>("registered_at_ms", &AdapterRecord::registered_at_ms),
          required_key("active", &AdapterRecord::active),
      }};
  return decl;
}

std::string_view record_mode_name(RecordMode mode) { return manifest::value_name(mode); }

Result<std::string, std::string> record_to_toml(const AdapterRecord& r) {
  // Checked first because a larger value would print as digits that the reader rejects, which is
  // what the test case 9223372036854775808 shows.
  if (r.registered_at_ms > static_cast<uint64_t>(INT64_MAX)) {
    return err("integer " + std::to_string(r.registered_at_ms) +
               " is too large for a TOML integer");
  }
  // A TOML document must be UTF-8; a record that could not be read back is
  // refused here rather than written.
  if (!is_valid_utf8(r.name) || !is_valid_utf8(r.source_dir)) {
    // Both string fields are checked, since either one is written into the document as it stands.
    return err(std::string("text is not valid UTF-8"));
  }
  std::string out;
  out += "name = " + toml_string(r.name) + "\n";
  out += "kind = \"" + std::string(manifest::value_name(r.kind)) + "\"\n";
  out += "mode = \"" + std::string(record_mode_name(r.mode)) + "\"\n";
  out += "source_dir = " + toml_string(r.source_dir) + "\n";
  out += "registered_at_ms = " + std::to_string(r.registered_at_ms) + "\n";
  out += std::string("active = ") + (r.active ? "true" : "false") + "\n";
  return out;
}

Result<AdapterRecord, manifest::TomlError> record_from_toml(std::string_view text) {
  auto doc = manifest::parse_toml_text(text);
  if (!doc.ok()) return err(std::move(doc).error());
  return manifest::deserialize<AdapterRecord>(doc.value(), manifest::Source::kText);
}

}  // namespace qor::registry
