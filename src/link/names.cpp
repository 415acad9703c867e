#include "link/names.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "registry/registry.h"
#include "store/perch.h"

namespace qor::link {

std::optional<std::string> refuse_name(std::string_view what, std::string_view name) {
  if (perch::is_plain_component(name)) return std::nullopt;
  return std::string(what) + " " + debug_quote(name) +
         " is not a plain name (empty, \".\", \"..\", or holds a slash, backslash, colon or NUL)";
}

std::optional<std::string> refuse_id_like_alias(const perch::Home& home, std::string_view alias) {
  const size_t dash = alias.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == alias.size()) return std::nullopt;
  const std::string_view digits = alias.substr(dash + 1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::string_view adapter = alias.substr(0, dash);
  auto record = registry::load_record(perch::adapters_dir(home), adapter);
  if (!record.ok() && record.error().kind() == registry::RegistryError::Kind::kNotRegistered) {
    return std::nullopt;
  }
  return "alias " + debug_quote(alias) + " has the form of a shell id of adapter " +
         debug_quote(adapter) + "; a shell with that id would take the name";
}

bool owner_known(const perch::Home& home, std::string_view owner) {
  const std::optional<perch::Path> dir = perch::owl_dir(home, owner);
  if (!dir) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(perch::info_path(*dir), ec);
}

}  // namespace qor::link
