/*
 * Builds the home folder and the paths under it without touching the disk. home_dir reads QOR_HOME
 * and falls back to default_home_dir, which tries a data-folder variable and then a user-folder
 * variable; each must be set and valid UTF-8. owl_kind sorts owl names into plain, psyche and
 * worker. Psyche and worker names sit in a "nested" subfolder of their parent's folder, where the
 * parent is given or derived by parent_owl_name. Every name joined as one folder first passes
 * is_plain_component, and any failed check yields nullopt instead of a path.
 */
#include "store/perch.h"

#include "common/fatal.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/env.h"

namespace qor::perch {
namespace {

constexpr std::string_view kPsycheSuffix = "-psyche";

// A variable that is set and valid UTF-8; `why` says which test failed.
std::optional<std::string> unicode_var(const std::string& name, std::string* why) {
  std::optional<std::string> v = platform::get_env(name);
  if (!v) {
    if (why) *why = "environment variable not found";
    return std::nullopt;
  }
  // Callers treat a set but undecodable variable like an unset one; only the reason text differs.
  if (!is_valid_utf8(*v)) {
    if (why) *why = "environment variable was not valid unicode";
    return std::nullopt;
  }
  return v;
}

}  // namespace

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length of 4 keeps the NUL in the set; a plain literal would end at it.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Home home_dir() {
  std::optional<std::string> home = unicode_var(std::string(kHomeVar), nullptr);
  // An empty QOR_HOME counts as unset; any other value is used as given, without trimming or being
  // made absolute.
  if (home && !home->empty()) return Home{path_from_utf8(*home), true};
  return Home{default_home_dir(), false};
}

Path default_home_dir() {
#ifdef _WIN32
  const std::string data_var = "LOCALAPPDATA", user_var = "USERPROFILE";
  const Path under_user = Path("AppData") / "Local";
  const std::string fatal = "LOCALAPPDATA or USERPROFILE must be set on Windows: ";
#else
  const std::string data_var = "XDG_DATA_HOME", user_var = "HOME";
  const Path under_user = Path(".local") / "share";
  const std::string fatal = "XDG_DATA_HOME or HOME must be set: ";
#endif
  std::optional<std::string> data = unicode_var(data_var, nullptr);
  // An empty data variable falls through to the user variable, but an empty user variable is kept
  // below.
  if (data && !data->empty()) return path_from_utf8(*data) / "qor-core";
  std::string why;
  // Only the user variable's failure reason reaches the Fatal text, since it is the last option
  // tried.
  std::optional<std::string> user = unicode_var(user_var, &why);
  if (!user) throw Fatal(fatal + why);
  // An empty user folder is accepted and gives a relative folder.
  return path_from_utf8(*user) / under_user / "qor-core";
}

Path owlery_dir(const Home& home) { return home.dir / "owlery"; }
Path adapters_dir(const Home& home) { return home.dir / "adapters"; }
Path identity_dir(const Home& home) { return home.dir / "identity"; }
Path node_key_path(const Home& home) { return identity_dir(home) / "node.key"; }

std::optional<Path> owl_dir(const Home& home, std::string_view name,
                            std::optional<std::string_view> parent) {
  return owl_dir_in(owlery_dir(home), name, parent);
}

std::optional<Path> owl_dir_in(const Path& base, std::string_view name,
                               std::optional<std::string_view> parent) {
  if (!is_plain_component(name)) return std::nullopt;
  const OwlKind kind = owl_kind(name);
  // A plain name ignores any given parent.
  if (kind == OwlKind::kPlain) return base / path_from_utf8(name);
  std::string parent_name;
  // A given parent overrides the derived one: x-psyche with parent y goes under y.
  if (parent) {
    parent_name = std::string(*parent);
  } else {
    std::optional<std::string> derived = parent_owl_name(name, kind);
    if (!derived) return std::nullopt;
    parent_name = std::move(*derived);
  }
  // This check also applies to a derived parent: "..-psyche" derives "..", which must not be
  // joined.
  if (!is_plain_component(parent_name)) return std::nullopt;
  return base / path_from_utf8(parent_name) / "nested" / path_from_utf8(name);
}

bool is_worker_name(std::string_view name) {
  // Only the first "-w" counts, so a-wb-w2 is not a worker, because the text after it, "b-w2",
  // holds non-digits.
  const size_t at = name.find("-w");
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view digits = name.substr(at + 2);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

OwlKind owl_kind(std::string_view name) {
  // Worker is checked first, so a name matching both rules counts as a worker; x-w1-psyche is
  // psyche because "1-psyche" is not all digits.
  if (is_worker_name(name)) return OwlKind::kWorker;
  // The name must be longer than the suffix, so "-psyche" alone is plain.
  if (name.size() > kPsycheSuffix.size() &&
      name.substr(name.size() - kPsycheSuffix.size()) == kPsycheSuffix) {
    return OwlKind::kPsyche;
  }
  return OwlKind::kPlain;
}

std::optional<std::string> parent_owl_name(std::string_view name, OwlKind kind) {
  switch (kind) {
    case OwlKind::kPlain: return std::nullopt;
    case OwlKind::kPsyche:
      // The suffix is checked again because the caller's kind may not match the name.
      if (name.size() <= kPsycheSuffix.size() ||
          name.substr(name.size() - kPsycheSuffix.size()) != kPsycheSuffix) {
        return std::nullopt;
      }
      return std::string(name.substr(0, name.size() - kPsycheSuffix.size()));
    case OwlKind::kWorker:
      if (!is_worker_name(name)) return std::nullopt;
      // For example, ferrin-w12 gives the parent ferrin.
      return std::string(name.substr(0, name.find("-w")));
  }
  // Reached only for a value outside the enum's three kinds.
  return std::nullopt;
}

std::optional<Path> shells_dir(const Path& base, std::string_view owl) {
  // The owl name is joined as it is; shell folders do not follow owl_dir_in's nested layout.
  if (!is_plain_component(owl)) return std::nullopt;
  return base / path_from_utf8(owl) / "shells";
}

std::optional<Path> shell_dir(const Path& base, std::string_view owl, std::string_view shell_id) {
  // The shell id is checked here, and the owl name is checked in shells_dir.
  if (!is_plain_component(shell_id)) return std::nullopt;
  std::optional<Path> shells = shells_dir(base, owl);
  if (!shells) return std::nullopt;
  return *shells / path_from_utf8(shell_id);
}

std::optional<ShellFolder> shell_folder(const Path& base, std::string_view owl,
                                        std::string_view shell_id) {
  std::optional<Path> dir = shell_dir(base, owl, shell_id);
  if (!dir) return std::nullopt;
  return ShellFolder{std::string(owl), std::string(shell_id), std::move(*dir)};
}

Path info_path(const Path& folder) { return folder / "info.json"; }

}  // namespace qor::perch
