#include "store/atomic.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "common/text.h"
#include "platform/process.h"

namespace qor::atomic {
namespace {

std::atomic<uint64_t> g_temp_counter{0};

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  // "a/b/" names the folder b: look at its last real component.
  if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  const std::string name = p.filename().string();
  const bool no_name = name.empty() || name == "." || name == "..";
  const std::string suffix = ".tmp." + std::to_string(platform::current_pid()) + "." +
                             std::to_string(g_temp_counter.fetch_add(1));
  if (no_name) return target / ("epoch" + suffix);
  const std::string base = is_valid_utf8(name) ? name : std::string("epoch");
  return p.parent_path() / (base + suffix);
}

bool is_transient(const IoError& e) {
  if (e.code != 0) return e.code == EACCES || e.code == EPERM || e.code == EBUSY;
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

// Writes `bytes` to a fresh temporary sibling of `target` and returns its
// path. A failed write deletes the partial file: the name is ours alone, so
// nobody would ever reuse it.
IoResult<std::filesystem::path> write_temp(const std::filesystem::path& target,
                                           std::string_view bytes, platform::FileAccess access) {
  std::filesystem::path tmp = temp_path_for(target);
  IoResult<void> written = platform::write_file(tmp, bytes, access);
  if (!written) {
    (void)platform::remove_file(tmp);
    return err(std::move(written).error());
  }
  return tmp;
}

}  // namespace

IoResult<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                            platform::FileAccess access) {
  IoResult<std::filesystem::path> tmp = write_temp(target, bytes, access);
  if (!tmp) return err(std::move(tmp).error());
  IoResult<void> renamed = rename_with_retry(*tmp, target);
  if (!renamed) (void)platform::remove_file(*tmp);
  return renamed;
}

IoResult<void> atomic_create(const std::filesystem::path& target, std::string_view bytes,
                             platform::FileAccess access) {
  IoResult<std::filesystem::path> tmp = write_temp(target, bytes, access);
  if (!tmp) return err(std::move(tmp).error());
  IoResult<void> linked = platform::link_file(*tmp, target);
  (void)platform::remove_file(*tmp);
  return linked;
}

}  // namespace qor::atomic
