/*
 * Reads a process id from a small text file: read_pid_file reads at most 256 bytes, and parse_pid
 * accepts only UTF-8 text that is decimal digits once trimmed.
 */
#include "link/pidfile.h"

#include <charconv>
#include <string>

#include "common/text.h"
#include "platform/file.h"

namespace qor::link {
namespace {

// A pid is ten digits at most; room for white space around it.
constexpr size_t kPidFileMaxBytes = 256;

}  // namespace

std::optional<uint32_t> parse_pid(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    // Only ASCII digits pass, so signs, inner spaces and hex forms are refused before conversion.
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Values above 4294967295 fail from_chars as out of range and give no pid; "0" parses to 0.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> read_pid_file(const std::filesystem::path& file) {
  IoResult<std::string> text = platform::read_file(file, kPidFileMaxBytes);
  // Any read failure, a missing file included, gives no pid.
  if (!text) return std::nullopt;
  return parse_pid(*text);
}

}  // namespace qor::link
