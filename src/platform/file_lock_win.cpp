#include "platform/file_lock.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "platform/win32.h"

namespace qor::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A file whose last holder is removing it refuses to open (access denied)
// for the moment until its last handle closes; an open that keeps failing
// that long is a real refusal.
constexpr auto kDeletePendingWait = std::chrono::seconds(5);
constexpr auto kDeletePendingPause = std::chrono::milliseconds(1);

std::string path_text(const std::filesystem::path& path) { return win32::narrow(path.native()); }

struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Whether `path` still names the file open on `held`.
bool still_named(HANDLE held, const std::filesystem::path& path) {
  win32::Handle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  if (!named.valid()) return false;  // gone, or being removed
  const std::optional<FileId> a = id_of(held);
  return a.has_value() && a == id_of(named.get());
}

}  // namespace

IoResult<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  auto refused_since = std::chrono::steady_clock::time_point();
  for (;;) {
    // DELETE: the holder removes the file through this handle as it lets go.
    win32::Handle h(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
      const DWORD code = ::GetLastError();
      const auto now = std::chrono::steady_clock::now();
      if (refused_since == std::chrono::steady_clock::time_point()) refused_since = now;
      if (code != ERROR_ACCESS_DENIED || now - refused_since > kDeletePendingWait) {
        return err(win32::error(code, "create lock " + path_text(path)));
      }
      std::this_thread::sleep_for(kDeletePendingPause);
      continue;
    }
    refused_since = std::chrono::steady_clock::time_point();
    OVERLAPPED whole{};
    if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
      return err(win32::last_error("lock " + path_text(path)));
    }
    // The holder before us removed the file as it let go: a lock on a file
    // that no longer has this name keeps nobody out. Open the name again.
    if (still_named(h.get(), path)) {
      return FileLock(path, reinterpret_cast<std::intptr_t>(h.release()));
    }
  }
}

void FileLock::release() {
  if (handle_ == -1) return;
  const auto h = reinterpret_cast<HANDLE>(handle_);
  // Marked for removal while still held: the name goes with our handle, so
  // it never leads to a file that a waiter could lock after we let go.
  FILE_DISPOSITION_INFO remove{TRUE};
  (void)::SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
  ::CloseHandle(h);
  handle_ = -1;
}

}  // namespace qor::platform
