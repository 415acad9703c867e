/*
 * Windows token services on the token API: elevation is read from TokenElevation, the desktop
 * user's token is taken from the process owning the shell window and duplicated as a primary
 * token, the user's environment block comes from CreateEnvironmentBlock, and a start goes through
 * CreateProcessWithTokenW with a hidden window. Token wraps the handle in a shared_ptr, so copies
 * share one handle that the last copy closes.
 */
#include "platform/token.h"

#include <string>

#include "platform/win32.h"
// After windows.h, which it needs.
#include <userenv.h>

namespace qor::platform {

// A shared_ptr made from a null handle still calls its deleter, so the deleter skips null and
// INVALID_HANDLE_VALUE.
Token::Token(void* handle)
    : handle_(handle, [](void* h) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
      }) {}

namespace {

// TOKEN_ASSIGN_PRIMARY, TOKEN_DUPLICATE, TOKEN_QUERY, TOKEN_ADJUST_DEFAULT
// and TOKEN_ADJUST_SESSIONID: what a token start needs of the duplicate.
constexpr DWORD kPrimaryTokenAccess = 0x018B;

// TokenElevation of `token`; nothing when the query fails.
std::optional<bool> elevation_of(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
    return std::nullopt;
  }
  return elevation.TokenIsElevated != 0;
}

class WindowsTokenServices : public TokenServices {
 public:
  bool is_elevated() override {
    HANDLE token = nullptr;
    // A process whose token cannot be opened or queried counts as not elevated.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    win32::Handle owned(token);
    return elevation_of(token).value_or(false);
  }

  // The token of the process that owns the desktop shell's window.
  IoResult<std::optional<Token>> shell_token() override {
    const HWND shell = ::GetShellWindow();
    // No shell window, or no process behind it, means no desktop user, which is not an error.
    if (shell == nullptr) return std::optional<Token>();
    DWORD pid = 0;
    ::GetWindowThreadProcessId(shell, &pid);
    if (pid == 0) return std::optional<Token>();
    win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return err(win32::last_error("open the shell's process"));
    HANDLE first = nullptr;
    const BOOL opened = ::OpenProcessToken(process.get(), TOKEN_DUPLICATE, &first);
    // The error is read before reset, since closing a handle may change the thread's last error;
    // dup_error below is kept for the same reason.
    const DWORD open_error = ::GetLastError();
    process.reset();
    if (!opened) return err(win32::error(open_error, "open the shell's token"));
    win32::Handle first_owned(first);
    HANDLE primary = nullptr;
    const BOOL duplicated = ::DuplicateTokenEx(first, kPrimaryTokenAccess, nullptr,
                                               SecurityImpersonation, TokenPrimary, &primary);
    const DWORD dup_error = ::GetLastError();
    first_owned.reset();
    if (!duplicated) return err(win32::error(dup_error, "duplicate the shell's token"));
    // The duplicate's handle now belongs to the Token; the first token's handle is already closed.
    return std::optional<Token>(Token(primary));
  }

  // A token whose elevation cannot be read counts as elevated: never used.
  bool token_is_elevated(const Token& token) override {
    return elevation_of(token.handle()).value_or(true);
  }

  std::optional<std::u16string> environment_block(const Token& token) override {
    void* env = nullptr;
    if (!::CreateEnvironmentBlock(&env, token.handle(), FALSE) || env == nullptr) {
      return std::nullopt;
    }
    // Up to and including the two zeros that end the block.
    const auto* units = static_cast<const char16_t*>(env);
    // Stops at the first pair of zero units. Example: "A=1\0\0" stops at n = 3, and the copy of n
    // + 2 = 5 units keeps both zeros; the copy is made before the block is destroyed.
    size_t n = 0;
    while (units[n] != 0 || units[n + 1] != 0) ++n;
    std::u16string block(units, n + 2);
    ::DestroyEnvironmentBlock(env);
    return block;
  }

  TokenLaunchOutcome launch_with_token(const Token& token, const TokenLaunch& launch,
                                       uint32_t flags) override {
    std::wstring line = win32::wide(launch.command_line);
    line.push_back(L'\0');  // the call may write to the buffer
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    void* env = launch.env_block ? const_cast<char16_t*>(launch.env_block->c_str()) : nullptr;
    const BOOL ok = ::CreateProcessWithTokenW(token.handle(), LOGON_WITH_PROFILE, nullptr,
                                              line.data(), flags, env, nullptr, &si, &pi);
    // Read right after the call, before the handles are closed below, so the code belongs to this
    // attempt.
    const DWORD code = ::GetLastError();
    if (!ok) {
      return TokenLaunchOutcome{err(win32::error(code, "start " + launch.command_line)),
                                static_cast<int>(code)};
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    // Both handles are closed, so only the pid leaves this call; the caller cannot wait on the
    // child through it.
    return TokenLaunchOutcome{static_cast<uint32_t>(pi.dwProcessId), 0};
  }
};

}  // namespace

TokenServices& system_token_services() {
  static WindowsTokenServices services;
  return services;
}

}  // namespace qor::platform
