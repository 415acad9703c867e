/*
 * Applies the store layer's plain-name rule to command arguments and checks that an owner's record
 * exists on disk.
 */
#include "qor/names.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "store/perch.h"

namespace qor::cli {

std::optional<std::string> refuse_name(std::string_view what, std::string_view name) {
  if (perch::is_plain_component(name)) return std::nullopt;
  return std::string(what) + " " + debug_quote(name) +
         " is not a plain name (empty, \".\", \"..\", or holds a slash, backslash, colon or NUL)";
}

bool owner_known(std::string_view owner) {
  const std::optional<perch::Path> dir = perch::owl_dir(owner);
  if (!dir) return false;
  std::error_code ec;
  // The error_code overload does not throw, so a missing or unreadable info file counts as an
  // unknown owner.
  return std::filesystem::is_regular_file(perch::info_path(*dir), ec);
}

}  // namespace qor::cli
