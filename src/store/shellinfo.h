// The shell record: info.json in a shell folder (owlery/<owl>/shells/<id>),
// who owns the shell, which adapter runs it, its status and optional alias.
//
// Stateless: every call reads the disk afresh; writes go through atomic
// replacement, so readers never see half a record. A missing or damaged
// record makes a shell invisible to load, list and resolve. Only removal
// takes a lock: the owner's (lock_owner), which spawns hold too.
#ifndef QOR_STORE_SHELLINFO_H_
#define QOR_STORE_SHELLINFO_H_

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "common/result.h"
#include "platform/file.h"

namespace qor::shellinfo {

// Whether a shell's link is up: online while bound, offline after the link
// is broken or before the first bind.
enum class ShellStatus { kOnline, kOffline };

// The status's one text form, stored as it is.
constexpr std::string_view status_text(ShellStatus status) {
  return status == ShellStatus::kOnline ? "online" : "offline";
}

struct ShellInfo {
  std::string type = "Shell";  // a record counts only when this is exactly "Shell"
  std::string owner;
  std::string adapter_name;
  // status_text of a ShellStatus; a record written elsewhere may hold any text.
  std::string status;
  std::optional<std::string> alias;

  void set_status(ShellStatus s) { status = status_text(s); }
  bool has_status(ShellStatus s) const { return status == status_text(s); }

  bool operator==(const ShellInfo&) const = default;
};

// The error of remove.
struct ShellInfoError {
  enum class Kind { kAliasTaken, kNotFound, kIo };
  Kind kind = Kind::kNotFound;
  std::string text;  // the alias (kAliasTaken) or the key (kNotFound)
  IoError io;        // kIo

  static ShellInfoError alias_taken(std::string alias);
  static ShellInfoError not_found(std::string key);
  static ShellInfoError io_error(IoError e);

  // AliasTaken("a"), NotFound("k") or Io(IoError { kind: .., code: .., message: ".." }).
  std::string debug_text() const;
};

// One shell of a listing: its id (the folder's name) and its record.
struct ShellEntry {
  std::string id;
  ShellInfo info;

  bool operator==(const ShellEntry&) const = default;
};

// The record in `shell_dir`/info.json, or nothing when it is missing,
// unreadable, not valid UTF-8, malformed (a repeated key, a byte-order mark,
// a wrong type, trailing junk) or its type is not "Shell".
std::optional<ShellInfo> load(const std::filesystem::path& shell_dir);

// The record in its indented form: two-space indentation, keys in field
// order, the alias line only when there is an alias, no final line break.
// Fails with kInvalidData when a text is not valid UTF-8.
IoResult<std::string> to_text(const ShellInfo& info);

// Creates `shell_dir` (and the folders above it) when missing, then replaces
// its info.json with to_text(info). On failure the old record is unchanged.
IoResult<void> save(const std::filesystem::path& shell_dir, const ShellInfo& info);

// The shells of `owl` under `base` (the owlery), sorted by the bytes of their
// ids. Only real folders (no links) with a record count. Never fails: a
// shells folder that cannot be listed gives an empty list.
std::vector<ShellEntry> list_shells(const std::filesystem::path& base, std::string_view owl);

// The shell whose id is `key`, else the first listed shell whose alias is
// exactly `key`, else nothing.
std::optional<ShellEntry> resolve(const std::filesystem::path& base, std::string_view owl,
                                  std::string_view key);

// The checked forms below serve the commands that look a shell up by its
// name or its link token, and a spawn that checks an alias: they give what
// load, list_shells and resolve give, except that a shell that could not be
// looked at is not taken for one that is not there. A folder from `base`
// down that is there but cannot be entered (perch::unenterable_folder) or
// listed, or a record file that is there but cannot be read, is an error
// naming it and why. A missing or damaged record is still nothing.

// load of `shell_dir`, a folder under `base`.
IoResult<std::optional<ShellInfo>> load_checked(const std::filesystem::path& base,
                                                const std::filesystem::path& shell_dir);

// list_shells, and the first error of a folder or record that was left out
// because it could not be looked at (any such shell might have been listed).
struct ShellScan {
  std::vector<ShellEntry> shells;
  std::optional<IoError> unreadable;
};
ShellScan scan_shells(const std::filesystem::path& base, std::string_view owl);

// resolve. When the folder that `key` would name as an id cannot be looked
// at, that error (an id wins over any alias); when no readable shell has the
// alias and one could not be looked at, that shell's error.
IoResult<std::optional<ShellEntry>> resolve_checked(const std::filesystem::path& base,
                                                    std::string_view owl, std::string_view key);

// The owner's lock: an exclusive platform::FolderLock on the folder of `owl`
// under `base` (perch::owl_dir_in). A spawn holds it throughout, and may
// take over a shell folder that has no record; a removal holds it while it
// deletes a shell folder, so that no spawn takes over a folder that a
// removal is still emptying. Waits while another holds it, at most
// `within` (tests pass a shorter bound): a holder that is stopped fails the
// wait as timed out, the error naming the folder and, where the system
// tells, the holder (platform::FolderLock). kNotFound when the owl has no
// folder, kInvalidData for an owl name that is not plain.
IoResult<platform::FolderLock> lock_owner(
    const std::filesystem::path& base, std::string_view owl,
    std::chrono::milliseconds within = platform::kFolderLockWithin);

// Deletes the folder of the shell that `key` resolves to, under the owner's
// lock (waited for at most `lock_within`), and returns its id; kNotFound
// when the key names no shell, kIo when the lock or the deletion fails
// (what was deleted stays deleted).
Result<std::string, ShellInfoError> remove(
    const std::filesystem::path& base, std::string_view owl, std::string_view key,
    std::chrono::milliseconds lock_within = platform::kFolderLockWithin);

// Deletes the folder of the shell whose id is `id` (no alias is looked up:
// another shell's alias may equal it), under the owner's lock; kNotFound
// when that folder holds no record, kIo as remove.
Result<void, ShellInfoError> remove_by_id(
    const std::filesystem::path& base, std::string_view owl, std::string_view id,
    std::chrono::milliseconds lock_within = platform::kFolderLockWithin);

}  // namespace qor::shellinfo

#endif  // QOR_STORE_SHELLINFO_H_
