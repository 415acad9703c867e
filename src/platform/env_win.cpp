#include "platform/env_os.h"

#include "platform/win32.h"

namespace qor::platform::env_os {

// Values go through the W interfaces as WTF-8 (platform/win32.h), so a value
// that is not valid Unicode reads back as ill-formed UTF-8, never repaired.
// The C runtime's copy of the environment is neither read nor written: child
// processes inherit the process environment that these calls change.

std::optional<std::string> get(const std::string& name) {
  const std::wstring wname = win32::wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(0);
    const DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // 0 is also the length of an empty value.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win32::narrow(value);
    }
    value.resize(n);  // n counts the terminating zero when the buffer is short
  }
}

void set(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str());
}

void unset(const std::string& name) {
  ::SetEnvironmentVariableW(win32::wide(name).c_str(), nullptr);
}

std::vector<std::pair<std::string, std::string>> all() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* e = block; *e != L'\0';) {
    const std::wstring_view entry(e);
    // Names of the per-drive folders begin with '=' ("=C:=C:\x"): the name
    // ends at the first '=' after its first character.
    const size_t eq = entry.find(L'=', 1);
    if (eq != std::wstring_view::npos) {
      out.emplace_back(win32::narrow(entry.substr(0, eq)), win32::narrow(entry.substr(eq + 1)));
    }
    e += entry.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace qor::platform::env_os
