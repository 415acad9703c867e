// Helpers that the Windows implementations of src/platform share: text
// conversion for the wide-character interfaces, Windows error codes as
// IoError, handle ownership, the user a token or process runs as, the
// security descriptor of objects only the current user may open, the
// start of a child process with chosen standard handles, and bounded waits
// for one.
//
// Windows only; nothing outside src/platform includes it. Every call is
// safe from any thread.
#ifndef QOR_PLATFORM_WIN32_H_
#define QOR_PLATFORM_WIN32_H_

#ifndef _WIN32
#error "platform/win32.h is for Windows builds only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/io_error.h"

namespace qor::platform::win32 {

// Text as the W interfaces take it. Text from them comes back as WTF-8, so
// that a value that is not valid Unicode survives a round trip and reads as
// ill-formed UTF-8 (common/utf16.h).
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

// The system's message for a Windows error code, without its line break.
std::string error_text(DWORD code);

// The IoError kind of a Windows error code (2 and 3: not found, 5: permission
// denied, 183: already exists, 109 and 232: broken pipe, ...).
IoKind error_kind(DWORD code);

// "<what>: <system message>" with the code's kind; IoError::code holds it.
IoError error(DWORD code, std::string_view what);
inline IoError last_error(std::string_view what) { return error(::GetLastError(), what); }

// Owns one handle; closes it when destroyed. Both null and
// INVALID_HANDLE_VALUE count as no handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A security identifier, copied out of the structure that held it.
using Sid = std::vector<unsigned char>;

inline PSID as_psid(const Sid& sid) { return const_cast<unsigned char*>(sid.data()); }

// The user a token runs as; nothing when the token cannot be queried.
std::optional<Sid> token_user(HANDLE token);
// The user of the calling process.
std::optional<Sid> current_user();
// The user the process `pid` runs as: nothing when the process cannot be
// opened or its token not read (gone, or another user's and we may not).
std::optional<Sid> process_user(DWORD pid);
// Whether `sid` is the local system account (LocalSystem, S-1-5-18).
bool is_system(const Sid& sid);
// The text form (S-1-5-...), for messages and tests.
std::string sid_text(const Sid& sid);

// A security descriptor whose DACL lets the current user and the system
// account, and nobody else, open the object; entries of the folder above are
// not inherited. For a folder, kToContents passes the same two entries on to
// everything made inside it (Windows does not check the folders on the way
// to a file, so a folder alone protects nothing). Must outlive the creation
// calls that use attributes().
class OwnerOnlySecurity {
 public:
  enum class Inherit { kNo, kToContents };
  static IoResult<OwnerOnlySecurity> create(Inherit inherit = Inherit::kNo);
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  OwnerOnlySecurity(OwnerOnlySecurity&& o) noexcept;
  OwnerOnlySecurity& operator=(OwnerOnlySecurity&&) = delete;

 private:
  OwnerOnlySecurity() = default;
  void link();
  Sid user_;
  Sid system_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The environment block of CreateProcessW (CREATE_UNICODE_ENVIRONMENT): each
// NAME=VALUE ended by a zero, then one more zero.
std::wstring environment_block(const std::vector<std::string>& entries);

// What start_process hands the child. Null handles leave that stream as the
// creation flags make it; the given ones are inherited by the child alone.
struct StdHandles {
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

struct Started {
  Handle process;
  DWORD pid = 0;
};

// CreateProcessW with no application name (the program is the first word of
// `command_line`, found by the usual search), the caller's folder, `flags`,
// and `env` (a block from environment_block) or the caller's environment.
// When any standard handle is given, exactly those handles are inherited;
// they are made inheritable only while the child is created, under a lock
// that all starts share, so that no other start's child gets them.
IoResult<Started> start_process(const std::string& command_line, DWORD flags,
                                const std::wstring* env, const StdHandles& stdio);

// `d` as a wait's timeout: whole milliseconds, 0 when not positive, never
// INFINITE.
DWORD wait_ms(std::chrono::milliseconds d);
// The time left until `deadline` as a wait's timeout, as above.
DWORD wait_ms(std::chrono::steady_clock::time_point deadline);

// Waits for `process` to exit until `deadline`; true when it has. One that
// still runs then is ended (TerminateProcess) and waited for once more, at
// most `grace`, so that it is gone when this returns; the result is then
// false.
bool wait_or_end(HANDLE process, std::chrono::steady_clock::time_point deadline,
                 std::chrono::milliseconds grace);

// A handle on the null device, readable and writable, inheritable only
// through start_process.
IoResult<Handle> open_null_device();

}  // namespace qor::platform::win32

#endif  // QOR_PLATFORM_WIN32_H_
