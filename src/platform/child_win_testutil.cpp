/*
 * Turns the test binary into its own child process. When QOR_PLATFORM_TEST_CHILD is set, a static
 * initializer runs the named mode and exits before main, so no tests run in the child. Each mode
 * leaves the parent something to observe: echoed arguments, heavy output on both pipes, a count of
 * stdin bytes, filtered environment, a report file, a long sleep, a grandchild, or closed std
 * handles. self gives the path to spawn, and child_of finds a grandchild by its parent's id.
 */
#include "platform/child_win_testutil.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "platform/spawn.h"
#include "platform/win32.h"
// After windows.h, which it needs.
#include <shellapi.h>
#include <tlhelp32.h>

namespace qor::platform::testchild {
namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  // 32768 wide characters fits the largest value Windows allows. A larger return is the size
  // needed, so it, like 0 (unset or empty), gives an empty string.
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

void put(DWORD which, const std::string& bytes) {
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

int run(const std::wstring& mode) {
  if (mode == L"args") {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::string out;
    // Bracketing each argument keeps empty ones and spaces visible: arguments a, b and "" print
    // [a][b][].
    for (int i = 1; i < argc; ++i) out += "[" + win32::narrow(argv[i]) + "]";
    ::LocalFree(argv);
    put(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (mode == L"flood") {
    // Far more is written to stderr before any stdout, and "done" comes last on stderr, so seeing
    // it means all of stderr arrived.
    put(STD_ERROR_HANDLE, std::string(300000, 'e'));
    put(STD_OUTPUT_HANDLE, std::string(200000, 'o'));
    put(STD_ERROR_HANDLE, "done");
    return 0;
  }
  if (mode == L"stdin") {
    char buf[4096];
    DWORD n = 0;
    size_t total = 0;
    // Reads until end of input or a failed read, so the total shows how many bytes the parent
    // wrote before closing.
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
      total += n;
    }
    put(STD_OUTPUT_HANDLE, "read " + std::to_string(total));
    return 0;
  }
  if (mode == L"env") {
    std::vector<std::string> lines;
    wchar_t* block = ::GetEnvironmentStringsW();
    // The block is a run of NUL-terminated entries ending in an empty one. Only QOR_SPAWN_TEST_
    // variables are kept, and they are sorted so the output does not depend on the inherited
    // environment.
    for (const wchar_t* e = block; *e != L'\0'; e += std::wstring_view(e).size() + 1) {
      const std::string entry = win32::narrow(e);
      if (entry.rfind("QOR_SPAWN_TEST_", 0) == 0) lines.push_back(entry + "\n");
    }
    ::FreeEnvironmentStringsW(block);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l;
    put(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (mode == L"report") {
    const std::string text =
        std::to_string(::GetCurrentProcessId()) + " " + win32::narrow(env(L"QOR_TEST_VALUE"));
    const std::wstring tmp = env(L"QOR_TEST_REPORT") + L".tmp";
    win32::Handle f(
        ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    ::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    f.reset();
    // Whole or not there: the test waits for the name.
    ::MoveFileExW(tmp.c_str(), env(L"QOR_TEST_REPORT").c_str(), MOVEFILE_REPLACE_EXISTING);
    return 0;
  }
  if (mode == L"wait") {
    ::Sleep(30000);
    return 0;
  }
  if (mode == L"hold") {
    ::SetEnvironmentVariableW(L"QOR_PLATFORM_TEST_CHILD", L"wait");
    auto started = win32::start_process(
        command_line(self(), {}), 0, nullptr,
        {nullptr, ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)});
    if (!started) return 1;
    const std::string pid = std::to_string(started->pid);
    win32::Handle f(::CreateFileW(env(L"QOR_TEST_REPORT").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    ::WriteFile(f.get(), pid.data(), static_cast<DWORD>(pid.size()), &n, nullptr);
    put(STD_OUTPUT_HANDLE, "held");
    return 0;
  }
  if (mode == L"quiet") {
    ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
    ::CloseHandle(::GetStdHandle(STD_ERROR_HANDLE));
    ::Sleep(30000);
    return 0;
  }
  // 7 marks an unknown mode.
  return 7;
}

// Runs before main, and so before any test, when the variable is set.
const bool kChildDone = [] {
  const std::wstring mode = env(L"QOR_PLATFORM_TEST_CHILD");
  // ExitProcess keeps main, and so every test, from running in the child.
  if (!mode.empty()) ::ExitProcess(static_cast<UINT>(run(mode)));
  return true;
}();

}  // namespace

std::string self() { return current_exe_path().value(); }

uint32_t child_of(uint32_t pid) {
  win32::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  // Returns the first process in the snapshot whose parent is `pid`, or 0 when there is none.
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    if (e.th32ParentProcessID == pid) return e.th32ProcessID;
  }
  return 0;
}

}  // namespace qor::platform::testchild
