/*
 * Checks the string pointers in a manifest table; a pointer is a table with the single key file
 * holding a string. walk recurses through nested tables and stops at the first failure. check_one
 * refuses a pointer whose text could escape lexically, that names a missing file, or that lands
 * outside the strings folder after links are followed. The first failure's message is returned, or
 * nullopt when every pointer passes.
 */
#include "registry/registry_pointers.h"

#include <system_error>

#include "common/path_text.h"
#include "registry/registry_files.h"

namespace qor::registry {
namespace fs = std::filesystem;

namespace {

std::string refusal(std::string_view pointer) {
  return "pointer '" + std::string(pointer) +
         "' must be a relative path inside the strings/ dir (no absolute paths, no `..` "
         "traversal)";
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the pointer text could leave the folder it is joined onto, read with
// the separators of either platform.
bool escapes_lexically(std::string_view p) {
  // An empty pointer, or one that starts with / or \, is refused as rooted on either platform.
  if (p.empty() || is_separator(p[0])) return true;
  // A drive prefix such as "C:x" or "c:/y" is refused even without a separator after it.
  if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':') return true;  // drive prefix
  if (p.find('\0') != std::string_view::npos) return true;  // would name another path
  size_t start = 0;
  // The <= lets the last segment be checked too: for "a/..", start moves to 2, end reaches 4, and
  // the segment ".." is found. A trailing separator only adds an empty segment.
  while (start <= p.size()) {
    size_t end = start;
    while (end < p.size() && !is_separator(p[end])) ++end;
    if (p.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Checks one pointer; a failure goes into `failure`.
void check_one(const fs::path& strings_dir, const std::string& pointer,
               std::optional<std::string>& failure) {
  auto resolved = resolve_string_pointer(strings_dir, pointer);
  if (!resolved) {
    failure = resolved.error();
    return;
  }
  std::error_code ec;
  // exists follows links, so a dangling link is reported here as a missing file.
  if (!fs::exists(*resolved, ec)) {
    failure =
        "pointer '" + pointer + "' names a file that does not exist at " + path_text(*resolved);
    return;
  }
  // Catches a link inside the strings folder that leads out of it, which the lexical check cannot
  // see.
  if (!stays_inside(strings_dir, *resolved)) failure = refusal(pointer);
}

void walk(const toml::table& table, const fs::path& strings_dir,
          std::optional<std::string>& failure) {
  for (const auto& [key, value] : table) {
    // Tested before each entry, so the first failure is kept and the walk stops.
    if (failure) return;
    // A pointer table is checked as a pointer and not recursed into; any other table is walked.
    if (auto pointer = as_string_pointer(value)) {
      check_one(strings_dir, *pointer, failure);
    } else if (const toml::table* inner = value.as_table()) {
      walk(*inner, strings_dir, failure);
    }
  }
}

}  // namespace

std::optional<std::string> as_string_pointer(const toml::node& value) {
  const toml::table* t = value.as_table();
  // Exactly one key is required: {file = "x", extra = 1} is not a pointer and gets walked as an
  // ordinary table.
  if (t == nullptr || t->size() != 1) return std::nullopt;
  const toml::node* file = t->get("file");
  if (file == nullptr || !file->is_string()) return std::nullopt;
  return file->as_string()->get();
}

Result<fs::path, std::string> resolve_string_pointer(const fs::path& strings_dir,
                                                     std::string_view pointer) {
  if (escapes_lexically(pointer)) return err(refusal(pointer));
  return strings_dir / fs::path(pointer);
}

std::optional<std::string> check_string_pointers(const toml::table& table,
                                                 const fs::path& strings_dir) {
  std::optional<std::string> failure;
  walk(table, strings_dir, failure);
  return failure;
}

}  // namespace qor::registry
