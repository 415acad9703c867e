/*
 * Validates names before the lifecycle builds paths from them. refuse_name rejects anything
 * perch::is_plain_component refuses. refuse_id_like_alias rejects aliases shaped like
 * "<adapter>-<digits>" when that adapter is registered. refuse_unknown_owner checks that the owl's
 * record is a regular file. When nothing is found, adapter_unreadable and
 * perch::unenterable_folder tell a truly absent record from one hidden behind a folder that cannot
 * be entered.
 */
#include "link/names.h"

#include <filesystem>
#include <system_error>

#include "common/path_text.h"
#include "common/text.h"
#include "registry/registry.h"
#include "store/home_folder.h"
#include "store/perch.h"

namespace qor::link {

namespace fs = std::filesystem;

std::optional<std::string> refuse_name(std::string_view what, std::string_view name) {
  if (perch::is_plain_component(name)) return std::nullopt;
  return std::string(what) + " " + debug_quote(name) +
         " is not a plain name (empty, \".\", \"..\", or holds a slash, backslash, colon or NUL)";
}

std::optional<LinkError> refuse_id_like_alias(const perch::Home& home, std::string_view alias) {
  // The last dash splits the alias: "a-b-12" gives adapter "a-b" and digits "12"; an alias with no
  // dash, or ending in one, passes.
  const size_t dash = alias.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == alias.size()) return std::nullopt;
  const std::string_view digits = alias.substr(dash + 1);
  // Only all-digit tails make it id-like, so "cat-1x" passes.
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::string_view adapter = alias.substr(0, dash);
  auto record = registry::load_record(perch::adapters_dir(home), adapter);
  // Any result but kNotRegistered refuses the alias, including a record that exists but failed to
  // load.
  if (!record.ok() && record.error().kind() == registry::RegistryError::Kind::kNotRegistered) {
    std::optional<IoError> hidden = adapter_unreadable(home, adapter);
    if (!hidden) return std::nullopt;
    return LinkError{ErrorKind::kAdapterUnreadable,
                     "alias " + debug_quote(alias) + " cannot be checked against adapter " +
                         debug_quote(adapter) + ": " + hidden->message};
  }
  return LinkError{ErrorKind::kAliasTaken,
                   "alias " + debug_quote(alias) + " has the form of a shell id of adapter " +
                       debug_quote(adapter) + "; a shell with that id would take the name"};
}

std::optional<LinkError> refuse_unknown_owner(const perch::Home& home, std::string_view owner) {
  const LinkError unknown{ErrorKind::kUnknownOwner,
                          "no owl " + debug_quote(owner) + " in the owlery"};
  const std::optional<perch::Path> dir = perch::owl_dir(home, owner);
  if (!dir) return unknown;
  const perch::Path record = perch::info_path(*dir);
  std::error_code ec;
  const fs::file_status st = fs::status(record, ec);
  // A status that was read settles it: only a regular file counts as the record, and a folder or
  // other kind in its place means an unknown owner.
  if (!ec) {
    if (fs::is_regular_file(st)) return std::nullopt;
    return unknown;
  }
  // The status failed. A missing record means an unknown owner; otherwise the first folder on the
  // way that cannot be entered is blamed, and the status error is the fallback.
  if (perch::is_missing(record, ec)) return unknown;
  if (std::optional<IoError> blocked = perch::unenterable_folder(perch::owlery_dir(home), *dir)) {
    return LinkError{ErrorKind::kStoreFailed, blocked->message};
  }
  return LinkError{ErrorKind::kStoreFailed, "the owl record " + debug_quote(path_text(record)) +
                                                " cannot be reached: " + ec.message()};
}

std::optional<IoError> adapter_unreadable(const perch::Home& home, std::string_view name) {
  if (!registry::is_registry_name(name)) return std::nullopt;
  const perch::Path root = perch::adapters_dir(home);
  return perch::unenterable_folder(root, registry::adapter_dir(root, name));
}

}  // namespace qor::link
