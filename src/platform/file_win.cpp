#include "platform/file.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_fault.h"
#include "platform/win32.h"

namespace qor::platform {

int fault::os_code(fault::Kind kind) {
  constexpr int kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED; mingw's headers lack it
  switch (kind) {
    case fault::Kind::kNoSpace: return ERROR_DISK_FULL;
    case fault::Kind::kIo: return ERROR_IO_DEVICE;
    case fault::Kind::kAccess: return ERROR_ACCESS_DENIED;
    case fault::Kind::kQuota: return kDiskQuotaExceeded;
  }
  return ERROR_IO_DEVICE;
}

namespace {

std::string path_text(const std::filesystem::path& path) { return win32::narrow(path.native()); }

IoError last_error(std::string_view what, const std::filesystem::path& path) {
  const DWORD code = ::GetLastError();
  return win32::error(code, std::string(what) + " " + path_text(path));
}

// The file calls ask this first, so that a test can make any of them fail
// (platform/file_fault.h): an armed fault sets the last error.
bool faulted(fault::Call call, const std::filesystem::path& path) {
  const std::optional<fault::Kind> kind = fault::take(call, path);
  if (!kind) return false;
  ::SetLastError(static_cast<DWORD>(fault::os_code(*kind)));
  return true;
}

// Readers and writers never lock others out, as on POSIX; sharing deletion
// lets a rename replace a file that we have open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

namespace {

IoError not_regular(const std::filesystem::path& path, const char* what) {
  return IoError(IoKind::kInvalidData,
                 "read " + path_text(path) + ": not a regular file but " + what);
}

IoError too_large(const std::filesystem::path& path, size_t max_bytes) {
  return IoError(IoKind::kInvalidData, "read " + path_text(path) + ": larger than " +
                                           std::to_string(max_bytes) +
                                           " bytes, more than such a file holds");
}

}  // namespace

IoResult<std::string> read_file(const std::filesystem::path& path, size_t max_bytes) {
  // A folder cannot be opened as a file at all: say what it is.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return err(last_error("open", path));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return err(not_regular(path, "a folder"));
  win32::Handle f(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return err(last_error("open", path));
  // A pipe or a device under a file's name is refused before any read
  // could wait on it.
  if (::GetFileType(f.get()) != FILE_TYPE_DISK) return err(not_regular(path, "a device or pipe"));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f.get(), &size)) return err(last_error("read", path));
  if (static_cast<uint64_t>(size.QuadPart) > max_bytes) return err(too_large(path, max_bytes));
  std::string out;
  out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[8192];
  // Files may hold secrets (node.key): leave no copy behind on a failure,
  // nor on the stack.
  auto fail = [&](IoError e) -> IoResult<std::string> {
    ::SecureZeroMemory(buf, sizeof buf);
    ::SecureZeroMemory(out.data(), out.size());
    return err(std::move(e));
  };
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return fail(last_error("read", path));
    if (n == 0) break;
    // A file that grows while it is read is held to the cap all the same.
    if (n > max_bytes - out.size()) return fail(too_large(path, max_bytes));
    out.append(buf, n);
  }
  ::SecureZeroMemory(buf, sizeof buf);
  return out;
}

namespace {

// Creates (`disposition`) the file for writing, with the access asked for.
IoResult<win32::Handle> create_for_write(const std::filesystem::path& path, FileAccess access,
                                         DWORD disposition) {
  std::optional<win32::OwnerOnlySecurity> security;
  if (access == FileAccess::kOwnerOnly) {
    auto made = win32::OwnerOnlySecurity::create();
    if (!made) return err(std::move(made).error());
    security.emplace(std::move(made).value());
  }
  if (faulted(fault::Call::kCreate, path)) return err(last_error("create", path));
  win32::Handle f(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll,
                                security ? security->attributes() : nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return err(last_error("create", path));
  return f;
}

IoResult<void> close_written(win32::Handle f, const std::filesystem::path& path) {
  const HANDLE h = f.release();
  if (faulted(fault::Call::kFlush, path)) {
    IoError e = last_error("close", path);
    ::CloseHandle(h);
    return err(std::move(e));
  }
  if (!::CloseHandle(h)) return err(last_error("close", path));
  return {};
}

}  // namespace

namespace {

bool is_refused_name_code(DWORD code) {
  switch (code) {
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return true;
    default: return false;
  }
}

}  // namespace

// std::filesystem reports most errors as the C runtime's errno, which maps
// ERROR_FILENAME_EXCED_RANGE and ERROR_BAD_PATHNAME to ENOENT (missing
// already) and ERROR_INVALID_NAME and ERROR_DIRECTORY, like every code it
// does not know, to EINVAL; some calls give the system's code itself. (Wine
// reports all of these as ENOENT.)
bool is_impossible_name(const std::filesystem::path& path, const std::error_code& ec) {
  if (ec.category() == std::system_category()) {
    return is_refused_name_code(static_cast<DWORD>(ec.value()));
  }
  if (ec == std::errc::filename_too_long) return true;
  if (ec != std::errc::invalid_argument) return false;
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  return is_refused_name_code(::GetLastError());
}

IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                          FileAccess access) {
  IoResult<win32::Handle> f = create_for_write(path, access, CREATE_ALWAYS);
  if (!f) return err(std::move(f).error());
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (faulted(fault::Call::kWrite, path) ||
        !::WriteFile(f->get(), bytes.data(), chunk, &n, nullptr)) {
      return err(last_error("write", path));
    }
    bytes.remove_prefix(n);
  }
  return close_written(std::move(f).value(), path);
}

IoResult<void> create_empty_file(const std::filesystem::path& path, FileAccess access) {
  IoResult<win32::Handle> f = create_for_write(path, access, CREATE_NEW);
  if (!f) {
    if (f.error().code == ERROR_FILE_EXISTS) return {};
    return err(std::move(f).error());
  }
  return close_written(std::move(f).value(), path);
}

// Windows has no files without a name to give one later.
IoResult<bool> create_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                 FileAccess access) {
  return false;
}

IoResult<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (faulted(fault::Call::kRename, to) ||
      !::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return err(last_error("rename", from));
  }
  return {};
}

IoResult<void> link_file(const std::filesystem::path& existing,
                         const std::filesystem::path& added) {
  if (faulted(fault::Call::kLink, added) ||
      !::CreateHardLinkW(added.c_str(), existing.c_str(), nullptr)) {
    return err(last_error("link", added));
  }
  return {};
}

IoResult<void> remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return err(last_error("remove", path));
  return {};
}

namespace {

bool is_folder(const std::filesystem::path& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

IoError not_a_folder(const std::filesystem::path& path) {
  return win32::error(ERROR_DIRECTORY, "create folder " + path_text(path));
}

}  // namespace

namespace {

IoResult<void> make_folder(const std::filesystem::path& path, FileAccess access) {
  std::optional<win32::OwnerOnlySecurity> security;
  if (access == FileAccess::kOwnerOnly) {
    auto made = win32::OwnerOnlySecurity::create(win32::OwnerOnlySecurity::Inherit::kToContents);
    if (!made) return err(std::move(made).error());
    security.emplace(std::move(made).value());
  }
  if (!::CreateDirectoryW(path.c_str(), security ? security->attributes() : nullptr)) {
    return err(last_error("create folder", path));
  }
  return {};
}

}  // namespace

IoResult<bool> create_dir(const std::filesystem::path& path, FileAccess access) {
  IoResult<void> made = make_folder(path, access);
  if (made) return true;
  if (made.error().code != ERROR_ALREADY_EXISTS) return err(std::move(made).error());
  if (!is_folder(path)) return err(not_a_folder(path));
  return false;
}

IoResult<void> create_dirs(const std::filesystem::path& path, FileAccess access) {
  if (path.empty()) return {};
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return err(not_a_folder(path));
  }
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    IoResult<void> up = create_dirs(parent, FileAccess::kShared);
    if (!up) return up;
  }
  IoResult<void> made = make_folder(path, access);
  if (!made && made.error().code != ERROR_ALREADY_EXISTS) return made;
  if (!is_folder(path)) return err(not_a_folder(path));
  return {};
}

namespace {

// The mutex name of a folder's lock: the folder's full path with letters
// upper-cased (Windows paths ignore case), hashed, since a name may hold no
// backslash and few characters. FNV-1a over the UTF-16 units.
std::wstring lock_name(const std::wstring& full) {
  uint64_t h = 1469598103934665603ull;
  for (wchar_t c : full) {
    h ^= static_cast<uint16_t>(::towupper(c));
    h *= 1099511628211ull;
  }
  wchar_t hex[17];
  ::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(h));
  return L"Local\\qor-folder-lock-" + std::wstring(hex);
}

}  // namespace

IoResult<FolderLock> FolderLock::acquire(const std::filesystem::path& folder,
                                         std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return err(last_error("lock folder", folder));
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  if (!is_folder(folder)) {
    return err(win32::error(ERROR_PATH_NOT_FOUND, "lock folder " + path_text(folder)));
  }
  win32::Handle mutex(::CreateMutexW(nullptr, FALSE, lock_name(full).c_str()));
  if (!mutex.valid()) return err(last_error("lock folder", folder));
  // An abandoned mutex (its holder died) is taken over as it is. A mutex
  // does not tell who holds it.
  const DWORD r = ::WaitForSingleObject(mutex.get(), win32::wait_ms(deadline));
  if (r == WAIT_TIMEOUT) return err(held_too_long(folder, within, "another"));
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return err(last_error("lock folder", folder));
  return FolderLock(reinterpret_cast<std::intptr_t>(mutex.release()));
}

void FolderLock::release() {
  if (handle_ == -1) return;
  const auto mutex = reinterpret_cast<HANDLE>(handle_);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
  handle_ = -1;
}

}  // namespace qor::platform
