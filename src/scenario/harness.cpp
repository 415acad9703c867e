/*
 * Runs a list of scenarios as a small command-line test runner. run_harness parses the options and
 * picks scenarios by name filters and by the ignored mode, then starts capture unless --nocapture
 * is given. It runs each picked scenario on a thread of its own, with at most `limit` running at
 * once. The calling thread waits on a condition variable for indices of finished scenarios, joins
 * each one and reports it. Once all are done it stops capture, prints the failure blocks (and
 * success blocks with --show-output) and a summary line, and returns 0 or 101.
 */
#include "scenario/harness.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "platform/stdio_capture.h"
#include "platform/thread.h"
#include "scenario/options.h"

namespace qor::scenario {
namespace {

enum class Verdict { kPassed, kFailed, kIgnored };

// One per selected scenario, at the same index as in `selected`. A scenario thread writes it under
// `mu` before queuing its index; the calling thread reads it only after popping that index.
struct Outcome {
  Verdict verdict = Verdict::kPassed;
  std::string output;   // what the process printed while it ran
  std::string message;  // the failure text
};

// For example, plural(1) gives "1 scenario" and plural(0) gives "0 scenarios".
std::string plural(size_t n) { return std::to_string(n) + (n == 1 ? " scenario" : " scenarios"); }

// In substring mode an empty filter matches every name, because find("") returns 0.
bool matches(const std::string& name, const std::string& filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string::npos;
}

// When filters are given, a name must match at least one of them. It must match no --skip entry,
// under the same exact or substring rule. With --exact, "--skip beta" does not match "beta_fail",
// so that scenario still runs.
bool selected_by_name(const Scenario& s, const HarnessOptions& o) {
  if (!o.filters.empty()) {
    bool any = false;
    for (const auto& f : o.filters) any = any || matches(s.name, f, o.exact);
    if (!any) return false;
  }
  for (const auto& f : o.skip) {
    if (matches(s.name, f, o.exact)) return false;
  }
  return true;
}

// Runs one body, catching everything: a scenario never ends the process.
Outcome run_body(const Scenario& s, platform::StdioCapture* capture) {
  Outcome out;
  const size_t from = capture ? capture->mark() : 0;
  try {
    s.body();
  } catch (const std::exception& e) {
    out.verdict = Verdict::kFailed;
    out.message = e.what();
  } catch (...) {
    out.verdict = Verdict::kFailed;
    out.message = "the scenario threw something that is not an exception";
  }
  if (capture) out.output = capture->text(from, capture->mark());
  return out;
}

std::string with_final_newline(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// Pretty format writes one line per result. Terse writes a single character with no newline, so
// run_harness ends that line itself. Write failures are ignored.
class Reporter {
 public:
  Reporter(platform::OutputHandle out, Format format) : out_(std::move(out)), format_(format) {}

  void write(std::string_view text) { (void)out_.write_all(text); }

  void result(const std::string& name, Verdict v) {
    if (format_ == Format::kTerse) {
      write(v == Verdict::kPassed ? "." : v == Verdict::kFailed ? "F" : "i");
      return;
    }
    const char* word = v == Verdict::kPassed ? "ok" : v == Verdict::kFailed ? "FAILED" : "ignored";
    write("scenario " + name + " ... " + word + "\n");
  }

  Format format() const { return format_; }

 private:
  platform::OutputHandle out_;
  Format format_;
};

}  // namespace

// The returned status is 101 for a stream that cannot be duplicated, invalid options, failed
// capture or a failed scenario, and 0 otherwise, including --help, --list and an empty selection.
int run_harness(const std::vector<Scenario>& scenarios, const std::vector<std::string>& args,
                const std::string& program, HarnessStreams streams) {
  // The streams are duplicated before capture redirects descriptors 1 and 2, so the report still
  // reaches the caller's streams. If duplication fails, the harness has nowhere to explain why and
  // simply returns 101.
  auto report_fd = platform::OutputHandle::duplicate(streams.report_fd);
  auto error_fd = platform::OutputHandle::duplicate(streams.error_fd);
  if (!report_fd.ok() || !error_fd.ok()) return 101;
  auto complain = [&](const std::string& text) {
    (void)error_fd->write_all("error: " + text + "\n");
  };

  auto parsed = parse_options(args);
  if (!parsed.ok()) {
    complain(parsed.error() + " (see --help)");
    return 101;
  }
  const HarnessOptions& opt = parsed.value();
  Reporter report(std::move(report_fd.value()), opt.format);
  if (opt.help) {
    report.write(usage_text(program));
    return 0;
  }

  // Under --ignored, a scenario that is not ignored counts as filtered out. Under the default
  // mode, ignored scenarios stay selected and are reported as ignored later without running.
  std::vector<const Scenario*> selected;
  size_t filtered_out = 0;
  for (const auto& s : scenarios) {
    if (!selected_by_name(s, opt) || (opt.run_ignored == RunIgnored::kOnly && !s.ignored)) {
      ++filtered_out;
      continue;
    }
    selected.push_back(&s);
  }

  // --list runs nothing. Only pretty format adds the blank line and the count, so "--list
  // --ignored -q" prints the names alone.
  if (opt.list) {
    for (const Scenario* s : selected) report.write(s->name + ": scenario\n");
    if (opt.format == Format::kPretty) report.write("\n" + plural(selected.size()) + "\n");
    return 0;
  }

  const auto started_at = std::chrono::steady_clock::now();
  report.write("running " + plural(selected.size()) + "\n");

  std::unique_ptr<platform::StdioCapture> capture;
  if (!opt.nocapture) {
    auto c = platform::StdioCapture::start();
    if (!c.ok()) {
      complain("cannot capture output: " + c.error().message);
      return 101;
    }
    capture = std::move(c.value());
  }

  // Up to `limit` scenario threads at once; each reports back through `done`.
  const unsigned hw = std::thread::hardware_concurrency();
  // --test-threads wins. Otherwise the limit is the processor count, or 1 when
  // hardware_concurrency reports 0.
  const size_t limit = opt.test_threads ? *opt.test_threads : (hw == 0 ? 1 : hw);
  std::vector<Outcome> outcomes(selected.size());
  // Slots for ignored scenarios, or for threads that could not start, keep a default std::thread
  // and are never joined.
  std::vector<std::thread> threads(selected.size());
  std::mutex mu;
  std::condition_variable cv;
  std::deque<size_t> done;
  // `next` is the next index to consider, `running` counts threads started but not yet joined, and
  // `finished` counts results already reported.
  size_t next = 0, running = 0, finished = 0;

  // Each pass starts threads up to the limit, then waits for one to finish. For example, with a
  // limit of 1 over pass, fail and ignored, the pass runs and is reported, then the fail, and the
  // ignored one is reported without a thread. Terse output therefore reads ".Fi".
  while (finished < selected.size()) {
    while (running < limit && next < selected.size()) {
      const size_t i = next++;
      const Scenario& s = *selected[i];
      if (s.ignored && opt.run_ignored == RunIgnored::kNo) {
        outcomes[i].verdict = Verdict::kIgnored;
        report.result(s.name, Verdict::kIgnored);
        ++finished;
        continue;
      }
      try {
        // The lambda captures this frame by reference. That holds only because every started
        // thread pushes its index exactly once and is joined before the loop can end.
        threads[i] = std::thread([&, i] {
          platform::set_current_thread_name(selected[i]->name);
          Outcome o = run_body(*selected[i], capture.get());
          // The outcome is stored and the index queued under one lock, so the outcome is complete
          // by the time the waiter pops the index.
          std::lock_guard<std::mutex> lock(mu);
          outcomes[i] = std::move(o);
          done.push_back(i);
          cv.notify_one();
        });
        ++running;
      } catch (const std::system_error& e) {
        outcomes[i].verdict = Verdict::kFailed;
        outcomes[i].message = std::string("could not start the scenario's thread: ") + e.what();
        report.result(s.name, Verdict::kFailed);
        ++finished;
      }
    }
    // Waiting here with no thread running would block forever, since nothing would ever push to
    // `done`.
    if (running == 0) continue;  // everything left was ignored or failed to start
    size_t i;
    {
      std::unique_lock<std::mutex> lock(mu);
      // The predicate covers both spurious wakeups and a notify that happened before the wait
      // began.
      cv.wait(lock, [&] { return !done.empty(); });
      i = done.front();
      done.pop_front();
    }
    threads[i].join();
    --running;
    ++finished;
    // Results are printed in the order the scenarios finish, not in the order they were selected.
    report.result(selected[i]->name, outcomes[i].verdict);
  }
  // Capture stops before the summary. The summary goes to the duplicated report descriptor either
  // way.
  if (capture) capture->stop();
  if (opt.format == Format::kTerse) report.write("\n");

  size_t passed = 0, failed = 0, ignored = 0;
  for (const auto& o : outcomes) {
    passed += o.verdict == Verdict::kPassed;
    failed += o.verdict == Verdict::kFailed;
    ignored += o.verdict == Verdict::kIgnored;
  }

  if (opt.show_output && passed > 0) {
    std::string names;
    report.write("\nsuccesses:\n");
    for (size_t i = 0; i < selected.size(); ++i) {
      if (outcomes[i].verdict != Verdict::kPassed) continue;
      names += "    " + selected[i]->name + "\n";
      if (outcomes[i].output.empty()) continue;
      report.write("\n---- " + selected[i]->name + " output ----\n" +
                   with_final_newline(lossy_utf8(outcomes[i].output)));
    }
    report.write("\nsuccesses:\n" + names);
  }
  // Each failure block holds the captured output when there is any, then the exception text. Both
  // pass through lossy_utf8, and the tests show a lone 0xFF byte coming out as EF BF BD.
  if (failed > 0) {
    std::string names;
    report.write("\nfailures:\n");
    for (size_t i = 0; i < selected.size(); ++i) {
      if (outcomes[i].verdict != Verdict::kFailed) continue;
      names += "    " + selected[i]->name + "\n";
      std::string block = "\n";
      if (!outcomes[i].output.empty()) {
        block += "---- " + selected[i]->name + " output ----\n" +
                 with_final_newline(lossy_utf8(outcomes[i].output));
      }
      block += "---- " + selected[i]->name + " failed ----\n" +
               with_final_newline(lossy_utf8(outcomes[i].message));
      report.write(block);
    }
    report.write("\nfailures:\n" + names);
  }

  // The time runs from before capture started. It is printed with two decimals, so 1.234 seconds
  // becomes "1.23s".
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2fs", secs);
  report.write("\nscenario result: " + std::string(failed == 0 ? "ok" : "FAILED") + ". " +
               std::to_string(passed) + " passed; " + std::to_string(failed) + " failed; " +
               std::to_string(ignored) + " ignored; " + std::to_string(filtered_out) +
               " filtered out; finished in " + elapsed + "\n");
  return failed == 0 ? 0 : 101;
}

// The program name is argv[0] cut after its last '/', so "/a/b/run" becomes "run". It falls back
// to "scenario" when argc is 0 or argv[0] is null.
int harness_main(int argc, char** argv, const std::vector<Scenario>& scenarios) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "scenario";
  if (const size_t slash = program.rfind('/'); slash != std::string::npos) {
    program = program.substr(slash + 1);
  }
  return run_harness(scenarios, args, program);
}

}  // namespace qor::scenario
