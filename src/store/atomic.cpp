#include "store/atomic.h"

#include <algorithm>
#include <string>

#include "common/path_text.h"
#include "platform/os_error.h"

namespace qor::atomic {

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  // "a/b/" names the folder b: look at its last real component.
  if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  const std::filesystem::path name = p.filename();
  const bool no_name = name.empty() || name == "." || name == "..";
  if (no_name) return target / "epoch.tmp";
  // A name without a Unicode form (bytes that are not UTF-8, an unpaired
  // UTF-16 unit) does not survive the trip through text.
  const bool unicode = path_from_utf8(path_text(name)) == name;
  std::filesystem::path file = unicode ? name : std::filesystem::path("epoch");
  file += ".tmp";
  return p.parent_path() / file;
}

bool is_transient(const IoError& e) {
  if (e.code != 0) return platform::is_file_in_use(e.code);
  return e.kind == IoKind::kPermissionDenied;
}

std::chrono::milliseconds backoff(uint32_t failures) {
  return std::chrono::milliseconds(std::min<uint64_t>(2ull * failures, 50));
}

IoResult<void> retry(uint32_t attempts, const std::function<IoResult<void>()>& op,
                     platform::Clock& clock) {
  uint32_t failures = 0;
  for (;;) {
    IoResult<void> r = op();
    if (r.ok()) return r;
    ++failures;
    if (failures >= attempts || !is_transient(r.error())) return r;
    clock.sleep_for(backoff(failures));
  }
}

IoResult<void> rename_with_retry(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  return retry(kRenameAttempts, [&] { return platform::rename_file(from, to); });
}

namespace {

// The folder that holds `path`, for its lock.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Writes `bytes` to `tmp`. The caller holds the folder's lock, so a file
// already there was left by a writer that died: it goes. Where the file
// system allows, `tmp` gets its name only once it holds every byte, so such a
// leftover is rare and always whole. A failed write leaves nothing.
IoResult<void> write_temp(const std::filesystem::path& tmp, std::string_view bytes,
                          platform::FileAccess access) {
  IoResult<bool> made = platform::create_whole_file(tmp, bytes, access);
  if (!made && made.error().kind == IoKind::kAlreadyExists) {
    (void)platform::remove_file(tmp);
    made = platform::create_whole_file(tmp, bytes, access);
  }
  if (!made) return err(std::move(made).error());
  if (*made) return {};
  // No unnamed files here: write under the name. Remove a leftover first
  // rather than truncate it, since it may be another name of a live file.
  (void)platform::remove_file(tmp);
  IoResult<void> written = platform::write_file(tmp, bytes, access);
  if (!written) (void)platform::remove_file(tmp);
  return written;
}

}  // namespace

IoResult<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                            platform::FileAccess access) {
  const std::filesystem::path tmp = temp_path_for(target);
  IoResult<platform::FolderLock> lock = platform::FolderLock::acquire(folder_of(tmp));
  if (!lock) return err(std::move(lock).error());
  if (IoResult<void> w = write_temp(tmp, bytes, access); !w) return w;
  IoResult<void> renamed = rename_with_retry(tmp, target);
  if (!renamed) (void)platform::remove_file(tmp);
  return renamed;
}

IoResult<void> atomic_create(const std::filesystem::path& target, std::string_view bytes,
                             platform::FileAccess access) {
  // One step where the file system allows: no temporary name, so nothing to
  // leave behind and no second link to the file, whenever the writer dies.
  IoResult<bool> made = platform::create_whole_file(target, bytes, access);
  if (!made) return err(std::move(made).error());
  if (*made) return {};
  const std::filesystem::path tmp = temp_path_for(target);
  IoResult<platform::FolderLock> lock = platform::FolderLock::acquire(folder_of(tmp));
  if (!lock) return err(std::move(lock).error());
  if (IoResult<void> w = write_temp(tmp, bytes, access); !w) return w;
  IoResult<void> linked = platform::link_file(tmp, target);
  (void)platform::remove_file(tmp);
  return linked;
}

}  // namespace qor::atomic
