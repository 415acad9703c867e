/*
 * Starts a detached daemon by trying launch rungs in order until one gives a pid: a PowerShell
 * script calling WMI's Win32_Process Create, a one-off scheduled task, then CreateProcess with and
 * without job breakaway. The WMI and task rungs run a cmd.exe line from detached_command_line,
 * which refuses characters cmd would expand and forwards QOR_ variables with set. launch_detached
 * picks the ladder, where QOR_FORCE_LAUNCH_RUNG can pin one rung, logs which rung worked and may
 * record it in a marker file.
 */
#include "launch/ladder.h"

#include <charconv>
#include <fstream>

#include "common/base64.h"
#include "common/cmdline.h"
#include "common/text.h"
#include "common/utf16.h"
#include "platform/env.h"

namespace qor::daemon {
namespace {

// The escaped command line goes between head and tail inside a single-quoted PowerShell string;
// the script prints ReturnValue and ProcessId separated by a space, which read_wmi_result parses.
constexpr std::string_view kScriptHead =
    "$ProgressPreference='SilentlyContinue'; $si = New-CimInstance -ClassName "
    "Win32_ProcessStartup -ClientOnly -Property @{CreateFlags=[uint32]8; "
    "ShowWindow=[uint16]0}; $r = Invoke-CimMethod -ClassName Win32_Process -MethodName "
    "Create -Arguments @{CommandLine='";
constexpr std::string_view kScriptTail =
    "'; ProcessStartupInformation=$si}; Write-Output \"$($r.ReturnValue) $($r.ProcessId)\"";
// Pins both lengths, so any edit to either piece must also update this check.
static_assert(kScriptHead.size() == 256 && kScriptTail.size() == 83);

// Characters that cmd.exe reads as syntax even inside double quotes.
bool has_cmd_expansion(std::string_view s) {
  return s.find_first_of("\"%!\r\n") != std::string_view::npos;
}

// Characters that cmd.exe reads as syntax outside double quotes.
bool has_cmd_operator(std::string_view s) {
  return s.find_first_of("&|<>^") != std::string_view::npos;
}

// Accepts "QOR_" (case-sensitive) followed by ASCII letters, digits or underscores only: QOR_HOME
// passes, qor_home and QOR-X fail, and "QOR_" alone passes.
bool is_forwarded_name(std::string_view name) {
  if (name.substr(0, 4) != "QOR_") return false;
  for (char c : name.substr(4)) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Appends a program or argument to a line that cmd.exe will read.
void append_cmd_arg(std::string& line, std::string_view arg) {
  // An argument with a cmd operator that needs_quoting would leave bare is forced into quotes, so
  // cmd reads the operator as text; everything else follows the usual quoting rules.
  if (has_cmd_operator(arg) && !needs_quoting(arg)) {
    append_in_quotes(line, arg);
  } else {
    append_quoted_arg(line, arg);
  }
}

// Splits valid UTF-8 at Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length and its payload bits; each continuation byte adds
    // six bits, and the inner loop stops at the string's end, so a cut-off sequence never reads
    // past it.
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if (is_unicode_white_space(cp)) {
      // The i > start check drops the empty pieces a run of white space would make.
      if (i > start) pieces.push_back(s.substr(start, i - start));
      start = i + n;
    }
    i += n;
  }
  if (start < s.size()) pieces.push_back(s.substr(start));
  return pieces;
}

// A decimal number with an optional sign ("+" always, "-" when signed),
// nothing else, within the type's range.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
  // from_chars takes no "+", so it is stripped here; "+-5" and a lone "-" are refused, and a "-"
  // for an unsigned type is refused before parsing. Trailing characters or an out-of-range value
  // give nothing: "+42" gives 42, "4x" nothing.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  if (s.front() == '-' && (!std::is_signed_v<T> || s.size() == 1)) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string output_text(const std::string& bytes) { return lossy_utf8(bytes); }

// The output as the unparseable-result message quotes it: debug_quote's
// form, except that NUL is written as \u{0} like every other control
// character but line feed, carriage return and tab.
std::string quoted_output(std::string_view out) {
  std::string quoted = "\"";
  for (size_t start = 0;;) {
    const size_t nul = out.find('\0', start);
    const std::string piece =
        debug_quote(out.substr(start, nul == std::string_view::npos ? nul : nul - start));
    quoted.append(piece, 1, piece.size() - 2);
    if (nul == std::string_view::npos) break;
    quoted += "\\u{0}";
    start = nul + 1;
  }
  quoted += '"';
  return quoted;
}

std::string trimmed_err(const platform::CapturedRun& run) {
  return std::string(trim_white_space(lossy_utf8(run.err)));
}

// Rust's Debug form of an Option<i32>: "Some(3)" or "None".
std::string debug_exit_code(const std::optional<int>& code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

bool exited_zero(const platform::CapturedRun& run) { return run.exit_code && *run.exit_code == 0; }

}  // namespace

// The label names the rung in diagnostic lines and in the marker file; rung_force_text gives the
// lower-case word that QOR_FORCE_LAUNCH_RUNG must match.
std::string_view rung_label(LaunchRung rung) {
  switch (rung) {
    case LaunchRung::Wmi: return "WMI";
    case LaunchRung::Schtasks: return "SCHTASKS";
    case LaunchRung::Breakaway: return "BREAKAWAY";
    case LaunchRung::InJob: return "IN_JOB";
  }
  return "";
}

std::string_view rung_force_text(LaunchRung rung) {
  switch (rung) {
    case LaunchRung::Wmi: return "wmi";
    case LaunchRung::Schtasks: return "schtasks";
    case LaunchRung::Breakaway: return "breakaway";
    case LaunchRung::InJob: return "injob";
  }
  return "";
}

// An exact match fills all four slots with that rung, so only it runs, tried up to four times
// until one succeeds; unknown text gives the default ladder.
Ladder ladder_for(const std::optional<std::string>& forced) {
  if (forced) {
    for (LaunchRung rung : DEFAULT_LADDER) {
      if (*forced == rung_force_text(rung)) return {rung, rung, rung, rung};
    }
  }
  return DEFAULT_LADDER;
}

IoResult<uint32_t> launch_detached(const Host& host, const std::string& program,
                                   const std::vector<std::string>& args) {
  // Read on each launch, so tests can force a rung through the environment.
  const Ladder ladder = ladder_for(platform::get_env("QOR_FORCE_LAUNCH_RUNG"));
  IoResult<LaunchResult> launched = run_launch_ladder(host, ladder, program, args);
  if (!launched.ok()) return err(std::move(launched).error());
  const auto [rung, pid] = *launched;
  host.diag("DAEMON_LAUNCH_VIA_" + std::string(rung_label(rung)) + ": pid " + std::to_string(pid));
  const std::optional<std::string> marker = platform::get_env("QOR_LAUNCH_RUNG_MARKER");
  // The marker is written only to a valid UTF-8 path, truncating it and writing the label alone.
  if (marker && is_valid_utf8(*marker)) {
    // The marker only tells tests which rung ran; failing to write it
    // does not undo the launch.
    std::ofstream out(*marker, std::ios::binary | std::ios::trunc);
    out << rung_label(rung);
  }
  // Warns when only the in-job rung worked, as the daemon then shares the terminal's job.
  if (rung == LaunchRung::InJob) {
    host.diag(
        "DETACH_IN_JOB: daemon launched IN the terminal's Job Object (may be reaped if the "
        "launching terminal/tab closes)");
  }
  return pid;
}

IoResult<LaunchResult> run_launch_ladder(const Host& host, const Ladder& ladder,
                                         const std::string& program,
                                         const std::vector<std::string>& args) {
  // Only the last rung's error survives; the errors of earlier rungs are dropped.
  std::optional<IoError> last;
  for (LaunchRung rung : ladder) {
    IoResult<uint32_t> pid = launch_rung(host, rung, program, args);
    if (pid.ok()) return LaunchResult{rung, *pid};
    last = std::move(pid).error();
  }
  if (!last) return err(IoError(IoKind::kOther, "empty launch ladder"));
  return err(std::move(*last));
}

IoResult<uint32_t> launch_rung(const Host& host, LaunchRung rung, const std::string& program,
                               const std::vector<std::string>& args) {
  switch (rung) {
    case LaunchRung::Wmi: return launch_via_wmi(host, program, args);
    case LaunchRung::Schtasks: return launch_via_schtasks(host, program, args);
    case LaunchRung::Breakaway:
      return launch_via_create_process(host, program, args, platform::kCreateBreakawayFromJob);
    case LaunchRung::InJob: return launch_via_create_process(host, program, args, 0);
  }
  return err(IoError(IoKind::kOther, "unknown launch rung"));
}

IoResult<uint32_t> launch_via_wmi(const Host& host, const std::string& program,
                                  const std::vector<std::string>& args) {
  // A rejected command line ends the rung before PowerShell runs.
  IoResult<std::string> line = detached_command_line(program, args);
  if (!line.ok()) return err(std::move(line).error());
  // Quotes are doubled before embedding, so the line cannot close the script's single-quoted
  // string.
  const std::string script = wmi_launch_script(powershell_single_quote_escape(*line));
  IoResult<platform::CapturedRun> run = host.runner->run_tool(
      kPowerShellPath,
      {"-NoProfile", "-NonInteractive", "-EncodedCommand", encoded_command(script)});
  if (!run.ok()) return err(std::move(run).error());
  return read_wmi_result(*run);
}

IoResult<uint32_t> launch_via_schtasks(const Host& host, const std::string& program,
                                       const std::vector<std::string>& args) {
  IoResult<std::string> line = detached_command_line(program, args);
  if (!line.ok()) return err(std::move(line).error());
  // The name carries this process's pid, so launchers in different processes use different tasks;
  // /f replaces a leftover one of the same name.
  const std::string task = schtasks_task_name(host.current_pid());

  // The /run below starts the task at once; the schedule given here only lets /create accept it.
  IoResult<platform::CapturedRun> created = run_schtasks(
      host, {"/create", "/f", "/sc", "once", "/tn", task, "/tr", *line, "/st", "23:59"});
  if (!created.ok()) return err(std::move(created).error());
  if (!exited_zero(*created)) {
    return err(IoError(IoKind::kOther, "schtasks /create failed: " + trimmed_err(*created)));
  }
  IoResult<platform::CapturedRun> ran = run_schtasks(host, {"/run", "/tn", task});
  // The task exists now: remove it whatever the run gave.
  (void)run_schtasks(host, {"/delete", "/f", "/tn", task});
  if (!ran.ok()) return err(std::move(ran).error());
  if (!exited_zero(*ran)) {
    return err(IoError(IoKind::kOther, "schtasks /run failed: " + trimmed_err(*ran)));
  }
  // No pid is read back from schtasks, so this rung gives 0.
  return 0u;
}

IoResult<uint32_t> launch_via_create_process(const Host& host, const std::string& program,
                                             const std::vector<std::string>& args,
                                             uint32_t extra_flags) {
  // The rung's extra flag is combined with the flags for no window, a new process group and a
  // detached process.
  const uint32_t flags = extra_flags | platform::kCreateNoWindow |
                         platform::kCreateNewProcessGroup | platform::kDetachedProcess;
  return host.runner->create_process(command_line(program, args), program, args, flags);
}

IoResult<platform::CapturedRun> run_schtasks(const Host& host,
                                             const std::vector<std::string>& args) {
  return host.runner->run_tool("schtasks", args);
}

IoResult<std::string> detached_command_line(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const EnvVars& env) {
  // Characters cmd expands even inside quotes cannot be protected, so a program or argument
  // holding one fails the rung, while an environment value holding one is just skipped.
  if (has_cmd_expansion(program)) {
    return err(IoError(IoKind::kInvalidData,
                       "program path not safe for cmd.exe: " + debug_quote(program)));
  }
  for (const std::string& a : args) {
    if (has_cmd_expansion(a)) {
      return err(IoError(IoKind::kInvalidData, "argument not safe for cmd.exe: " + debug_quote(a)));
    }
  }
  // For example, with QOR_HOME=/h in env the line begins cmd.exe /c set "QOR_HOME=/h" & start ""
  // /b before the program; the empty "" is start's window title, so a quoted program is not taken
  // as the title.
  std::string line = "cmd.exe /c ";
  // Only QOR_ variables with valid UTF-8 values are forwarded; others are dropped.
  for (const auto& [name, value] : env) {
    if (!is_forwarded_name(name) || !is_valid_utf8(value) || has_cmd_expansion(value)) continue;
    line += "set \"" + name + "=" + value + "\" & ";
  }
  line += "start \"\" /b ";
  append_cmd_arg(line, program);
  for (const std::string& a : args) {
    line += ' ';
    append_cmd_arg(line, a);
  }
  return line;
}

IoResult<std::string> detached_command_line(const std::string& program,
                                            const std::vector<std::string>& args) {
  return detached_command_line(program, args, platform::env_vars());
}

std::string powershell_single_quote_escape(std::string_view text) {
  // Each of the five quote forms is doubled, so "it's" becomes "it''s".
  static constexpr std::string_view kQuotes[] = {
      "'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B",  // ' U+2018..U+201B
  };
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    bool doubled = false;
    for (std::string_view q : kQuotes) {
      if (text.substr(i, q.size()) == q) {
        out += q;
        out += q;
        i += q.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) out += text[i++];
  }
  return out;
}

std::string wmi_launch_script(std::string_view escaped_command_line) {
  std::string script(kScriptHead);
  script += escaped_command_line;
  script += kScriptTail;
  return script;
}

std::string encoded_command(std::string_view script) {
  // -EncodedCommand takes base64 of UTF-16LE, so each code unit is written low byte first: 'A'
  // becomes 0x41, 0x00.
  const std::u16string units = utf16_from_utf8(script);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return base64_encode(bytes);
}

// Order of checks: a non-zero or missing exit code, then an unparseable first word, then a
// non-zero ReturnValue, then a missing pid. Output "0 1234" gives 1234, "9 0" gives ReturnValue=9,
// and "0" alone gives the no-ProcessId error.
IoResult<uint32_t> read_wmi_result(const platform::CapturedRun& run) {
  if (!exited_zero(run)) {
    return err(IoError(IoKind::kOther, "WMI launch: powershell exited " +
                                           debug_exit_code(run.exit_code) + ": " +
                                           trimmed_err(run)));
  }
  const std::string out = output_text(run.out);
  const std::vector<std::string_view> pieces = split_white_space(out);
  const std::optional<int64_t> rv =
      pieces.empty() ? std::nullopt : parse_decimal<int64_t>(pieces[0]);
  if (!rv) {
    return err(IoError(IoKind::kOther, "WMI launch: unparseable result " + quoted_output(out)));
  }
  // A missing or unparseable second word becomes 0, which the pid check below turns into an error.
  const uint32_t pid = pieces.size() > 1 ? parse_decimal<uint32_t>(pieces[1]).value_or(0) : 0;
  if (*rv != 0) {
    return err(IoError(IoKind::kOther,
                       "WMI launch: Win32_Process.Create ReturnValue=" + std::to_string(*rv)));
  }
  if (pid == 0)
    return err(IoError(IoKind::kOther, "WMI launch: ReturnValue=0 but no ProcessId parsed"));
  return pid;
}

std::string schtasks_task_name(uint64_t pid) { return "qor-daemon-launch-" + std::to_string(pid); }

}  // namespace qor::daemon
