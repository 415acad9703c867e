#include "platform/thread.h"

#include "platform/win32.h"

// Kernel32 exports them since Windows 10 1607; the toolchain's headers may
// predate them.
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR name);
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* name);

namespace qor::platform {

void set_current_thread_name(std::string_view name) {
  // Cut as on POSIX, so that a name reads the same on every system.
  const std::wstring cut = win32::wide(name.substr(0, kThreadNameMax));
  (void)::SetThreadDescription(::GetCurrentThread(), cut.c_str());
}

std::string current_thread_name() {
  wchar_t* name = nullptr;
  if (FAILED(::GetThreadDescription(::GetCurrentThread(), &name)) || name == nullptr) return {};
  std::string out = win32::narrow(name);
  ::LocalFree(name);
  return out;
}

}  // namespace qor::platform
