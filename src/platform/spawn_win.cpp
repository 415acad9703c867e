#include "platform/spawn.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "common/cmdline.h"
#include "common/deadline.h"
#include "common/utf16.h"
#include "platform/env.h"
#include "platform/win32.h"

namespace qor::platform {
namespace {

std::string ascii_upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The process environment with `env_set` put in place of the variables of
// the same names (Windows matches names without regard to case), or added.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& env_set) {
  std::vector<std::string> out;
  for (auto& [name, value] : env_vars()) {
    bool replaced = false;
    for (const auto& set : env_set)
      replaced = replaced || ascii_upper(set.first) == ascii_upper(name);
    if (!replaced) out.push_back(name + "=" + value);
  }
  for (const auto& [name, value] : env_set) out.push_back(name + "=" + value);
  return out;
}

// One output of a captured run: a pipe whose read end we wait on with
// overlapped reads, and whose write end the child gets.
struct OutputPipe {
  win32::Handle read;
  win32::Handle write;
  win32::Handle event;
  OVERLAPPED ov{};
  char buf[16384];
  std::string* sink = nullptr;
  bool open = true;

  // Starts the next read; its end is signalled on `event` either way.
  void issue() {
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    if (!::ReadFile(read.get(), buf, sizeof buf, nullptr, &ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      open = false;  // the child has already closed its end
    }
  }

  // Takes the result of the read that `event` signalled and starts the next.
  void complete() {
    DWORD n = 0;
    if (!::GetOverlappedResult(read.get(), &ov, &n, FALSE)) {
      open = false;  // ERROR_BROKEN_PIPE: every writer has gone
      return;
    }
    sink->append(buf, n);
    issue();
  }
};

IoResult<void> make_output_pipe(OutputPipe& p) {
  static std::atomic<uint64_t> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\qor-capture-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1));
  auto security = win32::OwnerOnlySecurity::create();
  if (!security) return err(std::move(security).error());
  p.read.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      security->attributes()));
  if (!p.read.valid()) return err(win32::last_error("create an output pipe"));
  p.write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!p.write.valid()) return err(win32::last_error("open an output pipe"));
  p.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!p.event.valid()) return err(win32::last_error("create an event"));
  return {};
}

}  // namespace

IoResult<uint32_t> spawn_detached(const DetachedSpawn& req, int* errnum) {
  if (errnum != nullptr) *errnum = 0;
  DWORD flags = kDetachedProcess | kCreateNewProcessGroup | kCreateNoWindow;
  if (req.mode == DetachMode::kBreakaway) flags |= kCreateBreakawayFromJob;
  std::wstring block;
  if (req.env) block = win32::environment_block(*req.env);
  auto started = win32::start_process(command_line(req.program, req.args), flags,
                                      req.env ? &block : nullptr, win32::StdHandles{});
  if (!started) {
    if (errnum != nullptr) *errnum = started.error().code;
    return err(std::move(started).error());
  }
  return static_cast<uint32_t>(started->pid);
}

IoResult<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::pair<std::string, std::string>>& env_set,
                                   std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  auto timed_out = [&] {
    return IoError(IoKind::kTimedOut,
                   "run " + program + ": did not finish within " + duration_text(within));
  };
  auto in = win32::open_null_device();
  if (!in) return err(std::move(in).error());
  OutputPipe pipes[2];
  CapturedRun run;
  pipes[0].sink = &run.out;
  pipes[1].sink = &run.err;
  for (OutputPipe& p : pipes) {
    IoResult<void> made = make_output_pipe(p);
    if (!made) return err(std::move(made).error());
  }
  std::wstring block;
  if (!env_set.empty()) block = win32::environment_block(environment_with(env_set));
  win32::StdHandles stdio{in->get(), pipes[0].write.get(), pipes[1].write.get()};
  auto started = win32::start_process(command_line(program, args), kCreateNoWindow,
                                      env_set.empty() ? nullptr : &block, stdio);
  // Only the child holds the write ends now: its exit ends both pipes.
  for (OutputPipe& p : pipes) p.write.reset();
  in->reset();
  if (!started) return err(std::move(started).error());

  // Drain both pipes together so that a child filling one of them never
  // blocks while we wait on the other, and wait for the child's exit
  // meanwhile: once it has exited, the drain goes on for at most
  // kDrainAfterExitWithin. A child that keeps writing does not move the
  // deadlines. Reads still pending when the drain ends are cancelled, and
  // their end awaited, before the buffers they write into go.
  auto cancel_reads = [&pipes] {
    for (OutputPipe& p : pipes) {
      if (p.open) ::CancelIoEx(p.read.get(), &p.ov);
    }
    for (OutputPipe& p : pipes) {
      DWORD n = 0;
      if (p.open) ::GetOverlappedResult(p.read.get(), &p.ov, &n, TRUE);
    }
  };
  for (OutputPipe& p : pipes) p.issue();
  bool exited = false;
  auto drain_until = deadline;
  for (;;) {
    // The child first: a wait reports the first of its handles that is
    // signalled, and output that keeps coming must not hide the exit.
    HANDLE events[3];
    OutputPipe* waiting[3] = {};
    DWORD count = 0;
    if (!exited) events[count++] = started->process.get();
    for (OutputPipe& p : pipes) {
      if (!p.open) continue;
      events[count] = p.event.get();
      waiting[count++] = &p;
    }
    if (count == (exited ? 0 : 1)) break;  // both outputs have ended
    const DWORD r = past(drain_until) ? WAIT_TIMEOUT
                                      : ::WaitForMultipleObjects(count, events, FALSE,
                                                                 win32::wait_ms(drain_until));
    if (r == WAIT_TIMEOUT) {
      cancel_reads();
      if (exited) break;  // what the child left behind holds the outputs on
      (void)win32::wait_or_end(started->process.get(), deadline, kKilledExitWithin);
      return err(timed_out());
    }
    if (r >= WAIT_OBJECT_0 + count) {
      const IoError e = win32::last_error("read the output of " + program);
      cancel_reads();
      (void)win32::wait_or_end(started->process.get(), std::chrono::steady_clock::now(),
                               kKilledExitWithin);
      return err(e);
    }
    if (waiting[r - WAIT_OBJECT_0] == nullptr) {
      exited = true;
      drain_until = std::min(deadline, std::chrono::steady_clock::now() + kDrainAfterExitWithin);
      continue;
    }
    waiting[r - WAIT_OBJECT_0]->complete();
  }

  if (!exited && !win32::wait_or_end(started->process.get(), deadline, kKilledExitWithin)) {
    return err(timed_out());
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(started->process.get(), &code)) {
    return err(win32::last_error("exit code of " + program));
  }
  run.exit_code = static_cast<int>(code);
  return run;
}

IoResult<std::string> current_exe_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return err(win32::last_error("current executable"));
    if (n < buf.size()) {
      buf.resize(n);
      // An unpaired surrogate becomes U+FFFD: the path is used as text.
      return utf8_from_utf16(std::u16string(buf.begin(), buf.end()));
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace qor::platform
