/*
 * Helpers for the Windows side of the program: text conversion between UTF-8 and wide strings,
 * error messages and kinds for Windows error codes, reading the user SID of a process, an
 * owner-and-system-only security descriptor, and starting, waiting for and ending child processes.
 * start_process builds on wide, error and the file-local HandleList and start lock, and
 * wait_or_end builds on wait_ms. OwnerOnlySecurity keeps raw pointers into its own buffers, so
 * link must run again after every construction or move.
 */
#include "platform/win32.h"

#include <sddl.h>

#include <algorithm>
#include <mutex>

#include "common/deadline.h"
#include "common/utf16.h"

namespace qor::platform::win32 {

// Converts through WTF-8 rather than strict UTF-8, so a lone surrogate in a Windows string
// survives a trip through narrow and back.
std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf16_from_wtf8(utf8);
  return std::wstring(units.begin(), units.end());
}

// The cast relies on wchar_t being 16 bits on Windows, so each unit maps one to one onto a
// char16_t.
std::string narrow(std::wstring_view text) {
  return wtf8_from_utf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// Asks the system for its message text; with FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer is
// allocated by the call and must be released with LocalFree.
std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n > 0 && buf != nullptr ? std::wstring(buf, n) : std::wstring();
  if (buf != nullptr) ::LocalFree(buf);
  // System messages end in a line break, which is trimmed so the code can follow on the same line,
  // as in "Access is denied. (os error 5)".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  // An unknown code gives no message, hence the bare "Windows error N" instead.
  if (text.empty()) return "Windows error " + std::to_string(code);
  return narrow(text) + " (os error " + std::to_string(code) + ")";
}

// Every code not named here falls into kOther, so callers can test the kind without listing codes
// themselves.
IoKind error_kind(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return IoKind::kNotFound;
    case ERROR_ACCESS_DENIED: return IoKind::kPermissionDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return IoKind::kAlreadyExists;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return IoKind::kBrokenPipe;
    case ERROR_SEM_TIMEOUT:
    // WAIT_TIMEOUT is a wait result rather than an error code, but it is mapped too so a failed
    // wait reports a timeout.
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT: return IoKind::kTimedOut;
    case ERROR_HANDLE_EOF: return IoKind::kUnexpectedEof;
    default: return IoKind::kOther;
  }
}

// The text reads "what: message (os error N)", and the raw code is kept as the third argument.
IoError error(DWORD code, std::string_view what) {
  return IoError(error_kind(code), std::string(what) + ": " + error_text(code),
                 static_cast<int>(code));
}

// The first call only reports the needed size, and its failure is expected; a size of zero means
// the token could not be read at all.
std::optional<Sid> token_user(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return std::nullopt;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  if (!::IsValidSid(sid)) return std::nullopt;
  // The SID lies inside buf, which is freed on return, so its bytes are copied out to the length
  // GetLengthSid reports.
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return Sid(bytes, bytes + ::GetLengthSid(sid));
}

std::optional<Sid> current_user() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  // Owns the token so it is closed on every return path, including a failed token_user.
  Handle owned(token);
  return token_user(token);
}

std::optional<Sid> process_user(DWORD pid) {
  // PROCESS_QUERY_LIMITED_INFORMATION is the least access that still permits opening the process
  // token.
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return std::nullopt;
  Handle owned(token);
  return token_user(token);
}

bool is_system(const Sid& sid) {
  // An empty Sid yields false before any pointer is handed to the API.
  return !sid.empty() && ::IsWellKnownSid(as_psid(sid), WinLocalSystemSid);
}

std::string sid_text(const Sid& sid) {
  wchar_t* text = nullptr;
  // Both an empty Sid and a failed conversion yield the same placeholder text rather than an
  // error.
  if (sid.empty() || !::ConvertSidToStringSidW(as_psid(sid), &text)) return "<invalid SID>";
  std::string out = narrow(text);
  ::LocalFree(text);
  return out;
}

IoResult<OwnerOnlySecurity> OwnerOnlySecurity::create(Inherit inherit) {
  OwnerOnlySecurity s;
  std::optional<Sid> user = current_user();
  if (!user) return err(last_error("read the current user"));
  s.user_ = std::move(*user);
  // The buffer is sized for the largest possible SID, then shrunk to the length actually written.
  DWORD size = SECURITY_MAX_SID_SIZE;
  s.system_.resize(size);
  if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, s.system_.data(), &size)) {
    return err(last_error("make the system account's SID"));
  }
  s.system_.resize(size);

  // The list holds exactly two allow entries, one for the current user and one for the system
  // account, each with full file access; the size covers the ACL header, both entry headers and
  // both SIDs.
  const DWORD acl_size = sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) +
                         static_cast<DWORD>(s.user_.size() + s.system_.size());
  s.acl_.resize(acl_size);
  auto* acl = reinterpret_cast<ACL*>(s.acl_.data());
  // With kToContents, files and subfolders created inside inherit both entries; otherwise the
  // entries apply to the object alone.
  const DWORD flags =
      inherit == Inherit::kToContents ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, flags, FILE_ALL_ACCESS, as_psid(s.user_)) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, flags, FILE_ALL_ACCESS, as_psid(s.system_))) {
    return err(last_error("build an access list"));
  }
  // Pointers are set only once acl_ has its final contents and size, since the descriptor refers
  // to acl_'s buffer.
  s.link();
  return s;
}

OwnerOnlySecurity::OwnerOnlySecurity(OwnerOnlySecurity&& o) noexcept
    : user_(std::move(o.user_)), system_(std::move(o.system_)), acl_(std::move(o.acl_)) {
  // attributes_ points at this object's own descriptor_, so the copy taken from the source object
  // would refer to the source.
  link();
}

// The descriptor points into acl_, so it is rebuilt wherever the object lives.
void OwnerOnlySecurity::link() {
  ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<ACL*>(acl_.data()), FALSE);
  // Protected: entries of the folder or namespace above are not merged in.
  ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

// Each entry ends with a NUL and the block with one more, so {"A=1"} becomes "A=1\0\0"; an empty
// list gets two NULs, the shortest valid block.
std::wstring environment_block(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& e : entries) {
    block += wide(e);
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

namespace {

// Every start that hands handles to its child holds this while they are
// inheritable, so that no concurrent start's child picks them up (Wine
// ignores the handle list that keeps them apart on Windows).
std::mutex& start_lock() {
  static std::mutex m;
  return m;
}

// The attribute list that names the only handles a child inherits.
class HandleList {
 public:
  // The first call only reports the buffer size; if initialization then fails, initialized_ stays
  // false so the destructor does not delete an uninitialized list.
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    // The attribute refers to the storage of handles_, which is why the vector is kept as a member
    // for the list's whole life.
    ok_ = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
  }
  ~HandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(list());
  }
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> buf_;
  bool initialized_ = false;
  bool ok_ = false;
};

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

constexpr int kStartAttempts = 4;

}  // namespace

// The child inherits only the given standard handles, which are made inheritable just for the
// duration of the call and under the start lock, and then returned to their previous state.
IoResult<Started> start_process(const std::string& command_line, DWORD flags,
                                const std::wstring* env, const StdHandles& stdio) {
  std::wstring line = wide(command_line);
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(L'\0');  // CreateProcessW may write to the buffer

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  std::vector<HANDLE> inherited;
  const bool with_stdio = stdio.in != nullptr || stdio.out != nullptr || stdio.err != nullptr;
  if (with_stdio) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = stdio.in;
    si.StartupInfo.hStdOutput = stdio.out;
    si.StartupInfo.hStdError = stdio.err;
    // The same handle may serve as both output and error; it is listed once.
    for (HANDLE h : {stdio.in, stdio.out, stdio.err}) {
      if (usable(h) && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
        inherited.push_back(h);
      }
    }
  }
  if (env != nullptr) flags |= CREATE_UNICODE_ENVIRONMENT;

  PROCESS_INFORMATION pi{};
  DWORD code = 0;
  BOOL ok;
  {
    std::lock_guard<std::mutex> lock(start_lock());
    // Each handle's previous flags are recorded so the inherit bit can be put back exactly as it
    // was after the start.
    std::vector<DWORD> saved(inherited.size(), 0);
    std::vector<HANDLE> listed;
    for (size_t i = 0; i < inherited.size(); ++i) {
      ::GetHandleInformation(inherited[i], &saved[i]);
      // Only handles whose inherit bit could be set are put in the list.
      if (::SetHandleInformation(inherited[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        listed.push_back(inherited[i]);
      }
    }
    HandleList list(listed);
    DWORD create_flags = flags;
    // If the list could not be built, the start goes ahead without it, and the child then inherits
    // every handle that is inheritable at that moment.
    if (!listed.empty() && list.ok()) {
      si.lpAttributeList = list.list();
      create_flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    // Wine reports a new process whose loader did not come up (seen on a
    // busy two-core machine) as ERROR_INTERNAL_ERROR; nothing of the program
    // ran, so the start is tried again, a few times.
    for (int attempt = 1;; ++attempt) {
      std::copy(line.begin(), line.end(), buf.begin());  // the call may have written to it
      // Inheritance is requested only when at least one handle is listed.
      ok = ::CreateProcessW(nullptr, buf.data(), nullptr, nullptr, !listed.empty(), create_flags,
                            env != nullptr ? const_cast<wchar_t*>(env->c_str()) : nullptr, nullptr,
                            &si.StartupInfo, &pi);
      // The error is read right after the call so the retry sleep cannot overwrite it.
      code = ::GetLastError();
      // Only ERROR_INTERNAL_ERROR is retried, up to kStartAttempts tries 50 ms apart; any other
      // failure returns at once.
      if (ok || code != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) break;
      ::Sleep(50);
    }
    // Runs whether or not the start succeeded, so no handle stays inheritable for a later start.
    for (size_t i = 0; i < inherited.size(); ++i) {
      ::SetHandleInformation(inherited[i], HANDLE_FLAG_INHERIT, saved[i] & HANDLE_FLAG_INHERIT);
    }
  }
  // The reported code is the one from the last attempt.
  if (!ok) return err(error(code, "start " + command_line));
  ::CloseHandle(pi.hThread);
  Started started;
  started.process.reset(pi.hProcess);
  started.pid = pi.dwProcessId;
  return started;
}

// Negative durations become 0, and long ones stop at INFINITE - 1, so a far deadline never turns
// into an endless wait.
DWORD wait_ms(std::chrono::milliseconds d) {
  return static_cast<DWORD>(std::clamp<int64_t>(d.count(), 0, INFINITE - 1));
}

DWORD wait_ms(std::chrono::steady_clock::time_point deadline) {
  return wait_ms(time_left(deadline));
}

// Returns true only if the process ended by the deadline; otherwise it is terminated with exit
// code 1 and given up to `grace` to finish, and the result is false either way.
bool wait_or_end(HANDLE process, std::chrono::steady_clock::time_point deadline,
                 std::chrono::milliseconds grace) {
  if (::WaitForSingleObject(process, wait_ms(deadline)) == WAIT_OBJECT_0) return true;
  ::TerminateProcess(process, 1);
  (void)::WaitForSingleObject(process, wait_ms(grace));
  return false;
}

IoResult<Handle> open_null_device() {
  // "NUL" is the Windows null device; shared read and write let it serve as any of a child's
  // standard handles.
  Handle h(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.valid()) return err(last_error("open the null device"));
  return h;
}

}  // namespace qor::platform::win32
