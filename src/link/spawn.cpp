#include "link/spawn.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "common/path_text.h"
#include "common/text.h"
#include "link/link_token.h"
#include "link/names.h"
#include "link/shell_lookup.h"
#include "link/shell_program.h"
#include "platform/file.h"
#include "store/perch.h"
#include "store/shellinfo.h"

namespace qor::link {
namespace {

namespace fs = std::filesystem;

// More shells of one adapter than any owner runs; the claim gives up there.
constexpr int kMaxShellNumber = 100000;

// Whether `dir` is a shell folder that a spawn killed before it wrote the
// record left behind (a link.token.tmp, a link.token): no command sees it,
// and its id would stay taken for ever. A spawn in progress and a removal
// hold the owner's lock, as the caller does, so this is never one of theirs.
bool abandoned(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status record = fs::symlink_status(perch::info_path(dir), ec);
  return record.type() == fs::file_type::not_found;
}

// Claims the lowest free id "<adapter>-<n>" by creating its folder: the
// creation either makes a new folder or finds one there, so two spawns can
// never claim the same id. A folder without a record is taken over: emptied
// and claimed anew. Returns the id, or the error that stopped it. Runs under
// the owner's spawn lock.
IoResult<std::string> claim_shell_id(const fs::path& shells, std::string_view adapter) {
  for (int n = 0; n < kMaxShellNumber; ++n) {
    std::string id = std::string(adapter) + "-" + std::to_string(n);
    const fs::path dir = shells / id;
    IoResult<bool> created = platform::create_dir(dir);
    if (!created.ok()) return err(std::move(created).error());
    if (!*created && abandoned(dir)) {
      std::error_code ec;
      fs::remove_all(dir, ec);
      if (ec)
        return err(IoError(IoKind::kOther, "take over " + path_text(dir) + ": " + ec.message()));
      created = platform::create_dir(dir);
      if (!created.ok()) return err(std::move(created).error());
    }
    if (*created) return id;
  }
  return err(IoError(IoKind::kOther, "no free shell id below " + std::to_string(kMaxShellNumber)));
}

// Nothing when `alias` is free among the owner's shells; else why not:
// kAliasTaken, or kStoreFailed when a shell could not be looked at (it may
// hold the alias, and would answer to it once it can be read again). An
// alias equal to a shell's id could never name its own shell.
std::optional<LinkError> alias_taken(const fs::path& owlery, std::string_view owner,
                                     std::string_view alias) {
  shellinfo::ShellScan scan = shellinfo::scan_shells(owlery, owner);
  for (const shellinfo::ShellEntry& e : scan.shells) {
    if (e.id == alias) {
      return LinkError{ErrorKind::kAliasTaken, "owner " + debug_quote(owner) +
                                                   " has a shell with id " + debug_quote(alias)};
    }
    if (e.info.alias && *e.info.alias == alias) {
      return LinkError{
          ErrorKind::kAliasTaken,
          "owner " + debug_quote(owner) + " already has a shell with alias " + debug_quote(alias)};
    }
  }
  if (scan.unreadable) {
    return LinkError{
        ErrorKind::kStoreFailed,
        "alias " + debug_quote(alias) + " cannot be checked: " + scan.unreadable->message};
  }
  return std::nullopt;
}

// The folders from `dir` upwards that do not exist yet, deepest first.
std::vector<fs::path> missing_folders(fs::path dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  while (!dir.empty() && !fs::exists(dir, ec) && !ec) {
    out.push_back(dir);
    dir = dir.parent_path();
  }
  return out;
}

LinkError store_failed(const IoError& e) { return LinkError{ErrorKind::kStoreFailed, e.message}; }

}  // namespace

LinkResult<std::string> spawn_shell(const perch::Home& home, std::string_view owner,
                                    std::string_view alias, std::string_view adapter) {
  for (const auto& [what, name] :
       {std::pair{"owner", owner}, std::pair{"alias", alias}, std::pair{"adapter", adapter}}) {
    if (auto why = refuse_name(what, name)) return err(LinkError{ErrorKind::kInvalidName, *why});
  }
  if (std::optional<LinkError> refused = refuse_unknown_owner(home, owner)) {
    return err(std::move(*refused));
  }
  LinkResult<manifest::Shell> table = load_shell_table(home, adapter);
  if (!table.ok()) return err(std::move(table).error());
  LinkResult<std::vector<std::string>> words = spawn_words(table->spawn, adapter);
  if (!words.ok()) return err(std::move(words).error());
  if (std::optional<LinkError> refused = refuse_id_like_alias(home, alias)) {
    return err(std::move(*refused));
  }
  Result<std::string, std::string> token = new_link_token();
  if (!token.ok()) return err(LinkError{ErrorKind::kSpawnFailed, token.error()});

  // One spawn per owner at a time, so that no other spawn takes the alias
  // between the check and the record that claims it, and none while a
  // removal empties a folder it could take over. The lock is on the owl's
  // folder itself: a refused spawn leaves no trace there.
  const fs::path owlery = perch::owlery_dir(home);
  IoResult<platform::FolderLock> lock = shellinfo::lock_owner(owlery, owner);
  if (!lock.ok()) return err(store_failed(lock.error()));
  if (std::optional<LinkError> taken = alias_taken(owlery, owner, alias)) {
    return err(std::move(*taken));
  }
  // A failed spawn changes nothing on disk: it removes its shell folder and
  // the folders it made to hold it (empty ones only; the lock keeps other
  // spawns of this owner out of them meanwhile).
  const fs::path shells = *perch::shells_dir(owlery, owner);
  const std::vector<fs::path> made = missing_folders(shells);
  std::optional<fs::path> claimed;
  auto fail = [&](LinkError e) -> LinkResult<std::string> {
    std::error_code ignored;
    if (claimed) fs::remove_all(*claimed, ignored);
    for (const fs::path& folder : made) fs::remove(folder, ignored);
    return err(std::move(e));
  };
  if (IoResult<void> w = platform::create_dirs(shells); !w.ok()) {
    return fail(store_failed(w.error()));
  }
  IoResult<std::string> id = claim_shell_id(shells, adapter);
  if (!id.ok()) return fail(store_failed(id.error()));
  const fs::path dir = shells / *id;
  claimed = dir;
  if (IoResult<void> w = write_link_token(dir, *token); !w.ok()) {
    return fail(store_failed(w.error()));
  }
  shellinfo::ShellInfo info;
  info.type = "Shell";
  info.owner = owner;
  info.adapter_name = adapter;
  info.set_status(shellinfo::ShellStatus::kOffline);
  info.alias = alias;
  if (IoResult<void> w = shellinfo::save(dir, info); !w.ok()) {
    return fail(store_failed(w.error()));
  }
  if (LinkResult<void> started = start_program(*words, *token, *id, dir, adapter); !started.ok()) {
    return fail(std::move(started).error());
  }
  return std::move(*id);
}

}  // namespace qor::link
