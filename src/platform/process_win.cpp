#include "platform/process.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/deadline.h"
#include "platform/spawn.h"
#include "platform/win32.h"
// After windows.h, which it needs.
#include <tlhelp32.h>

namespace qor::platform {
namespace {

constexpr uint64_t kMaxPid = 0xFFFFFFFFu;

// The processes above this one: parent, its parent, and so on, as far as the
// parents still run. A parent id may meanwhile name another process; such a
// process is then refused too, which errs on the safe side.
std::set<DWORD> ancestors_of_self() {
  std::set<DWORD> out;
  win32::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return out;
  std::map<DWORD, DWORD> parent;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    parent[e.th32ProcessID] = e.th32ParentProcessID;
  }
  auto it = parent.find(::GetCurrentProcessId());
  while (it != parent.end() && it->second != 0 && out.insert(it->second).second) {
    it = parent.find(it->second);
  }
  return out;
}

IoError refusal(IoKind kind, uint64_t pid, const char* why) {
  return IoError(kind, "refusing to kill process " + std::to_string(pid) + ": " + why);
}

// The refusals that kill_process and kill_process_tree share; none when
// `pid` is a running process of our user other than us and our ancestors.
std::optional<IoError> refuse_kill(uint64_t pid) {
  if (pid <= 1) return refusal(IoKind::kInvalidData, pid, "not a process of ours");
  if (pid > kMaxPid) return refusal(IoKind::kInvalidData, pid, "not a process id");
  const DWORD p = static_cast<DWORD>(pid);
  if (p == ::GetCurrentProcessId()) {
    return refusal(IoKind::kPermissionDenied, pid, "it is this process");
  }
  if (ancestors_of_self().count(p) != 0) {
    return refusal(IoKind::kPermissionDenied, pid, "it is an ancestor of this process");
  }
  const IoError gone(IoKind::kNotFound, "no process " + std::to_string(pid),
                     ERROR_INVALID_PARAMETER);
  win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p));
  if (!process.valid()) {
    if (::GetLastError() == ERROR_INVALID_PARAMETER) return gone;
    return refusal(IoKind::kPermissionDenied, pid, "it cannot be opened");
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return gone;
  const std::optional<win32::Sid> owner = win32::process_user(p);
  const std::optional<win32::Sid> me = win32::current_user();
  if (!owner || !me || *owner != *me) {
    return refusal(IoKind::kPermissionDenied, pid, "it belongs to another user");
  }
  return std::nullopt;
}

// Runs `taskkill` with `args` without a console window, its output on the
// null device and our standard input, and waits for it as long as for any
// tool (kToolRunWithin); one that does not end by then is ended.
IoResult<void> run_taskkill(const std::string& args) {
  const std::string line = "taskkill " + args;
  auto null = win32::open_null_device();
  if (!null) return err(std::move(null).error());
  win32::StdHandles stdio;
  stdio.in = ::GetStdHandle(STD_INPUT_HANDLE);
  stdio.out = null->get();
  stdio.err = null->get();
  auto started = win32::start_process(line, CREATE_NO_WINDOW, nullptr, stdio);
  if (!started) return err(std::move(started).error());
  const auto deadline = std::chrono::steady_clock::now() + kToolRunWithin;
  if (!win32::wait_or_end(started->process.get(), deadline, kKilledExitWithin)) {
    return err(IoError(IoKind::kTimedOut,
                       line + ": did not finish within " + duration_text(kToolRunWithin)));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(started->process.get(), &code)) return err(win32::last_error(line));
  if (code != 0) return err(IoError(IoKind::kOther, line + " exited " + std::to_string(code)));
  return {};
}

}  // namespace

bool process_alive(uint64_t pid) {
  if (pid == 0 || pid > kMaxPid) return false;
  win32::Handle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return false;
  // A process that has exited but that some handle still holds opens too.
  DWORD code = 0;
  return !::GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE;
}

IoResult<void> kill_process(uint64_t pid) {
  if (auto refused = refuse_kill(pid)) return err(std::move(*refused));
  return run_taskkill("/PID " + std::to_string(pid) + " /F");
}

IoResult<void> kill_process_tree(uint64_t pid) {
  if (auto refused = refuse_kill(pid)) return err(std::move(*refused));
  return run_taskkill("/PID " + std::to_string(pid) + " /T /F");
}

uint64_t current_pid() { return ::GetCurrentProcessId(); }

}  // namespace qor::platform
