/*
 * Reads a process id from a pid file: the whole file is read, then parsed as one decimal number
 * after trimming white space.
 */
#include "daemon/pidfile.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "common/text.h"

namespace qor::pidfile {

std::optional<uint32_t> parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  // Only digits may remain, so signs and inner spaces fail; " 1234\n" gives 1234.
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Values above 4294967295 fail here as out of range.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse(text.str());
}

}  // namespace qor::pidfile
