#include "store/shellinfo.h"

#include <algorithm>
#include <system_error>

#include "common/fatal.h"
#include "common/json.h"
#include "common/json_record.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/file.h"
#include "store/atomic.h"
#include "store/home_folder.h"
#include "store/perch.h"

namespace qor::shellinfo {
namespace fs = std::filesystem;

namespace {

// nlohmann's error id for a string that is not valid UTF-8.
constexpr int kInvalidUtf8 = 316;

// A record holds four names and a status. Its alias comes from a command
// line (at most 128 KiB of one argument on Linux, 32 Ki characters on
// Windows), which JSON escaping can make six times longer.
constexpr size_t kRecordMaxBytes = 1 << 20;

const JsonRecord<ShellInfo>& shell_info_record() {
  static const auto& record = *new JsonRecord<ShellInfo>{
      "struct ShellInfo",
      {json_required_key("type", &ShellInfo::type, json_string),
       json_required_key("owner", &ShellInfo::owner, json_string),
       json_required_key("adapter_name", &ShellInfo::adapter_name, json_string),
       json_required_key("status", &ShellInfo::status, json_string),
       json_optional_key("alias", &ShellInfo::alias, json_string)}};
  return record;
}

}  // namespace

ShellInfoError ShellInfoError::alias_taken(std::string alias) {
  ShellInfoError e;
  e.kind = Kind::kAliasTaken;
  e.text = std::move(alias);
  return e;
}

ShellInfoError ShellInfoError::not_found(std::string key) {
  ShellInfoError e;
  e.kind = Kind::kNotFound;
  e.text = std::move(key);
  return e;
}

ShellInfoError ShellInfoError::io_error(IoError io) {
  ShellInfoError e;
  e.kind = Kind::kIo;
  e.io = std::move(io);
  return e;
}

std::string ShellInfoError::debug_text() const {
  switch (kind) {
    case Kind::kAliasTaken: return "AliasTaken(" + debug_quote(text) + ")";
    case Kind::kNotFound: return "NotFound(" + debug_quote(text) + ")";
    case Kind::kIo:
      return "Io(IoError { kind: " + std::string(io_kind_name(io.kind)) +
             ", code: " + std::to_string(io.code) + ", message: " + debug_quote(io.message) + " })";
  }
  return "";
}

namespace {

IoResult<std::optional<ShellInfo>> no_record() { return std::optional<ShellInfo>(); }

// The record in `shell_dir`; nothing when it is missing or damaged; the read
// error when its file is there but could not be read.
IoResult<std::optional<ShellInfo>> read_record(const fs::path& shell_dir) {
  IoResult<std::string> text = platform::read_file(perch::info_path(shell_dir), kRecordMaxBytes);
  if (!text) {
    const IoKind kind = text.error().kind;
    if (kind == IoKind::kNotFound || kind == IoKind::kInvalidData) return no_record();
    return err(std::move(text).error());
  }
  if (!is_valid_utf8(*text)) return no_record();
  Result<Json, std::string> json = parse_json(*text, RepeatedKeys::kReject);
  if (!json) return no_record();
  Result<ShellInfo, std::string> info = shell_info_record().read(*json);
  if (!info) return no_record();
  if (info->type != "Shell") return no_record();
  return std::optional(std::move(info).value());
}

}  // namespace

std::optional<ShellInfo> load(const fs::path& shell_dir) {
  IoResult<std::optional<ShellInfo>> info = read_record(shell_dir);
  if (!info) return std::nullopt;
  return std::move(info).value();
}

IoResult<std::optional<ShellInfo>> load_checked(const fs::path& base, const fs::path& shell_dir) {
  IoResult<std::optional<ShellInfo>> info = read_record(shell_dir);
  if (info) return info;
  if (std::optional<IoError> blocked = perch::unenterable_folder(base, shell_dir)) {
    return err(std::move(*blocked));
  }
  // Every folder may be entered: the file itself could not be read, unless
  // a file in place of a folder on the way means it is not there at all.
  std::error_code ec;
  const fs::path record = perch::info_path(shell_dir);
  (void)fs::status(record, ec);
  if (perch::is_missing(record, ec)) return no_record();
  IoError e = std::move(info).error();
  return err(IoError(e.kind, "the shell record cannot be read: " + e.message, e.code));
}

IoResult<std::string> to_text(const ShellInfo& info) {
  try {
    return shell_info_record().write(info).dump(2);
  } catch (const Json::exception& e) {
    // A text that is not valid UTF-8 is the one way a record of texts fails.
    if (e.id == kInvalidUtf8) {
      return err(IoError(IoKind::kInvalidData, "shell record text is not valid UTF-8"));
    }
    throw Fatal("ShellInfo serializes");
  }
}

IoResult<void> save(const fs::path& shell_dir, const ShellInfo& info) {
  IoResult<std::string> text = to_text(info);
  if (!text) return err(std::move(text).error());
  IoResult<void> made = platform::create_dirs(shell_dir);
  if (!made) return made;
  return atomic::atomic_write(perch::info_path(shell_dir), *text);
}

ShellScan scan_shells(const fs::path& base, std::string_view owl) {
  ShellScan out;
  const std::optional<fs::path> shells = perch::shells_dir(base, owl);
  if (!shells) return out;
  std::error_code ec;
  fs::directory_iterator it(*shells, ec);
  if (ec) {
    if (!perch::is_missing(*shells, ec))
      out.unreadable = perch::unlistable_folder(base, *shells, ec);
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec || st.type() != fs::file_type::directory) continue;
    IoResult<std::optional<ShellInfo>> info = load_checked(base, it->path());
    if (!info) {
      if (!out.unreadable) out.unreadable = std::move(info).error();
      continue;
    }
    if (!*info) continue;
    out.shells.push_back(ShellEntry{path_text(it->path().filename()), std::move(**info)});
  }
  if (ec && !out.unreadable) out.unreadable = perch::unlistable_folder(base, *shells, ec);
  std::stable_sort(out.shells.begin(), out.shells.end(),
                   [](const ShellEntry& a, const ShellEntry& b) { return a.id < b.id; });
  return out;
}

std::vector<ShellEntry> list_shells(const fs::path& base, std::string_view owl) {
  return scan_shells(base, owl).shells;
}

std::optional<ShellEntry> resolve(const fs::path& base, std::string_view owl,
                                  std::string_view key) {
  if (std::optional<fs::path> dir = perch::shell_dir(base, owl, key)) {
    if (std::optional<ShellInfo> info = load(*dir)) return ShellEntry{std::string(key), *info};
  }
  for (ShellEntry& e : list_shells(base, owl)) {
    if (e.info.alias && *e.info.alias == key) return std::move(e);
  }
  return std::nullopt;
}

IoResult<std::optional<ShellEntry>> resolve_checked(const fs::path& base, std::string_view owl,
                                                    std::string_view key) {
  if (std::optional<fs::path> dir = perch::shell_dir(base, owl, key)) {
    IoResult<std::optional<ShellInfo>> info = load_checked(base, *dir);
    if (!info) return err(std::move(info).error());
    if (*info) return std::optional(ShellEntry{std::string(key), std::move(**info)});
  }
  ShellScan scan = scan_shells(base, owl);
  for (ShellEntry& e : scan.shells) {
    if (e.info.alias && *e.info.alias == key) return std::optional(std::move(e));
  }
  if (scan.unreadable) return err(std::move(*scan.unreadable));
  return std::optional<ShellEntry>();
}

IoResult<platform::FolderLock> lock_owner(const fs::path& base, std::string_view owl,
                                          std::chrono::milliseconds within) {
  const std::optional<fs::path> dir = perch::owl_dir_in(base, owl);
  if (!dir) {
    return err(
        IoError(IoKind::kInvalidData, "lock owner " + debug_quote(owl) + ": not a plain name"));
  }
  return platform::FolderLock::acquire(*dir, within);
}

namespace {

// The owner's lock for a removal. An owl without a folder has no spawn to
// keep out (a spawn needs that folder for its record and its lock), so the
// removal goes on without it.
Result<std::optional<platform::FolderLock>, ShellInfoError> lock_for_removal(
    const fs::path& base, std::string_view owl, std::chrono::milliseconds within) {
  if (!perch::owl_dir_in(base, owl)) return std::optional<platform::FolderLock>();
  IoResult<platform::FolderLock> lock = lock_owner(base, owl, within);
  if (lock.ok()) return std::optional<platform::FolderLock>(std::move(lock).value());
  if (lock.error().kind == IoKind::kNotFound) return std::optional<platform::FolderLock>();
  return err(ShellInfoError::io_error(std::move(lock).error()));
}

// Deletes the shell folder `dir` of id `id`, which must hold a record; runs
// under the owner's lock.
Result<void, ShellInfoError> delete_shell(const fs::path& dir, std::string_view id) {
  if (!load(dir)) return err(ShellInfoError::not_found(std::string(id)));
  std::error_code ec;
  const std::uintmax_t removed = fs::remove_all(dir, ec);
  if (ec) {
    return err(ShellInfoError::io_error(IoError(IoError::kind_of_errno(ec.value()),
                                                "remove " + dir.string() + ": " + ec.message(),
                                                ec.value())));
  }
  if (removed == 0) return err(ShellInfoError::not_found(std::string(id)));
  return {};
}

}  // namespace

Result<std::string, ShellInfoError> remove(const fs::path& base, std::string_view owl,
                                           std::string_view key,
                                           std::chrono::milliseconds lock_within) {
  auto lock = lock_for_removal(base, owl, lock_within);
  if (!lock.ok()) return err(std::move(lock).error());
  // Resolved under the lock: no spawn gives the key to another shell
  // between the look-up and the deletion.
  std::optional<ShellEntry> found = resolve(base, owl, key);
  if (!found) return err(ShellInfoError::not_found(std::string(key)));
  const std::optional<fs::path> dir = perch::shell_dir(base, owl, found->id);
  if (!dir) return err(ShellInfoError::not_found(std::string(key)));
  // A listed id that is not the folder's exact name (a name that is not
  // valid UTF-8 lists with U+FFFD) names no folder: nothing is removed.
  Result<void, ShellInfoError> deleted = delete_shell(*dir, found->id);
  if (!deleted.ok()) {
    if (deleted.error().kind == ShellInfoError::Kind::kNotFound) {
      return err(ShellInfoError::not_found(std::string(key)));
    }
    return err(std::move(deleted).error());
  }
  return std::move(found->id);
}

Result<void, ShellInfoError> remove_by_id(const fs::path& base, std::string_view owl,
                                          std::string_view id,
                                          std::chrono::milliseconds lock_within) {
  const std::optional<fs::path> dir = perch::shell_dir(base, owl, id);
  if (!dir) return err(ShellInfoError::not_found(std::string(id)));
  auto lock = lock_for_removal(base, owl, lock_within);
  if (!lock.ok()) return err(std::move(lock).error());
  return delete_shell(*dir, id);
}

}  // namespace qor::shellinfo
