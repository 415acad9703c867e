/*
 * Tests run_harness from end to end. Its report and error streams go to temporary files, which are
 * read back after each run. The fixture records which scenario bodies ran in a mutex-guarded set,
 * because bodies run on the harness's threads. Most tests use three(): one scenario that passes,
 * one that fails after printing through several routes, and one marked ignored.
 */
#include "scenario/harness.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "scenario/failure.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "testutil/wait.h"

namespace qor::scenario {
namespace {

// A temporary file standing in for a stream the harness writes to.
class Sink {
 public:
  // dir_ is declared before f_, so the temporary directory already exists when fopen runs in the
  // initializer. The destructor body closes f_ before dir_ is destroyed. The harness writes
  // through a duplicate of fd(), and text() reads the file back by its path.
  Sink() : f_(std::fopen((dir_.path() / "sink").string().c_str(), "w+b")) {}
  ~Sink() { std::fclose(f_); }
  int fd() const { return ::fileno(f_); }
  std::string text() const { return testutil::read_file(dir_.path() / "sink"); }

 private:
  testutil::TempDir dir_;
  std::FILE* f_;
};

struct Outcome {
  int status;
  std::string report;
  std::string errors;
};

class HarnessTest : public ::testing::Test {
 public:
  // Called from scenario threads, hence the lock.
  void ran(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    ran_.insert(name);
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    ran_.clear();
  }
  std::set<std::string> ran_names() {
    std::lock_guard<std::mutex> lock(mu_);
    return ran_;
  }

  // alpha prints through std::cout. beta prints through stdout, through stderr on a second thread
  // and through a child process, then fails with a text holding a lone 0xFF byte, which is never
  // valid UTF-8. gamma is marked ignored, so it runs only under --ignored or --include-ignored.
  std::vector<Scenario> three() {
    return {
        {"alpha_pass",
         [this] {
           ran("alpha_pass");
           std::cout << "alpha says hi" << std::endl;
         }},
        {"beta_fail",
         [this] {
           ran("beta_fail");
           std::printf("beta on stdout\n");
           std::thread([] { std::fprintf(stderr, "beta from another thread\n"); }).join();
           // A failed shell call becomes a scenario failure with its own text, not a crash.
           if (std::system("echo beta from a child") != 0) fail("no shell");
           fail("check broke: \xff!");
         }},
        {"gamma_ignored", [this] { ran("gamma_ignored"); }, /*ignored=*/true},
    };
  }

  // The sinks live until their text has been read after run_harness returns.
  Outcome run(const std::vector<Scenario>& scenarios, std::vector<std::string> args) {
    Sink report, errors;
    const int status = run_harness(scenarios, args, "harness-test", {report.fd(), errors.fd()});
    return {status, report.text(), errors.text()};
  }

 private:
  std::mutex mu_;
  std::set<std::string> ran_;
};

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// With one thread, only one scenario runs at a time. alpha passed without --show-output, so its
// output must not appear anywhere.
TEST_F(HarnessTest, ReportsEachScenarioAndShowsCapturedOutputOnlyOnFailure) {
  const Outcome r = run(three(), {"--test-threads", "1"});
  EXPECT_EQ(r.status, 101) << r.report;
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(has(r.report, "running 3 scenarios\n"));
  EXPECT_TRUE(has(r.report, "scenario alpha_pass ... ok\n"));
  EXPECT_TRUE(has(r.report, "scenario beta_fail ... FAILED\n"));
  EXPECT_TRUE(has(r.report, "scenario gamma_ignored ... ignored\n"));
  // The failure shows what the process printed meanwhile: the body, another
  // thread and a child process; the failure text is decoded lossily.
  EXPECT_TRUE(has(r.report, "---- beta_fail output ----\n")) << r.report;
  EXPECT_TRUE(has(r.report, "beta on stdout\n"));  // still in stdio's buffer when the child ran
  EXPECT_TRUE(has(r.report, "beta from another thread\n"));
  EXPECT_TRUE(has(r.report, "beta from a child"));  // cmd ends its line with \r\n
  EXPECT_TRUE(has(r.report, "---- beta_fail failed ----\ncheck broke: \xEF\xBF\xBD!\n"));
  EXPECT_TRUE(has(r.report, "\nfailures:\n    beta_fail\n"));
  EXPECT_FALSE(has(r.report, "alpha says hi"));
  EXPECT_TRUE(has(
      r.report,
      "\nscenario result: FAILED. 1 passed; 1 failed; 1 ignored; 0 filtered out; finished in "));
  EXPECT_EQ(r.report.back(), '\n');
  // gamma is ignored by default, so its body never runs.
  EXPECT_EQ(ran_names(), (std::set<std::string>{"alpha_pass", "beta_fail"}));
}

TEST_F(HarnessTest, ShowOutputShowsWhatPassingScenariosPrinted) {
  // The filter "alpha" leaves beta and gamma out, which the summary counts as 2 filtered out.
  const Outcome r = run(three(), {"alpha", "--show-output"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.report, "\nsuccesses:\n\n---- alpha_pass output ----\nalpha says hi\n"));
  EXPECT_TRUE(has(r.report, "scenario result: ok. 1 passed; 0 failed; 0 ignored; 2 filtered out;"));
}

// Each row gives the arguments, the set of bodies that ran, and the status. Some rows: "--exact
// alpha" matches no whole name, so nothing runs and the status is 0. The filter "_" matches all
// three, "--skip a_pass" removes alpha, and gamma stays ignored, so only beta runs.
// "--test-threads 0" is refused before anything runs.
TEST_F(HarnessTest, SelectsByFilterSkipExactAndIgnored) {
  const struct {
    std::vector<std::string> args;
    std::set<std::string> run;
    int status;
  } cases[] = {
      {{}, {"alpha_pass", "beta_fail"}, 101},
      {{"alpha"}, {"alpha_pass"}, 0},
      {{"_pa", "_ig"}, {"alpha_pass"}, 0},  // gamma matches but stays ignored
      {{"nothing-matches"}, {}, 0},
      {{"--exact", "alpha"}, {}, 0},
      {{"--exact", "alpha_pass"}, {"alpha_pass"}, 0},
      {{"--skip", "beta"}, {"alpha_pass"}, 0},
      {{"--exact", "--skip", "beta"}, {"alpha_pass", "beta_fail"}, 101},
      {{"_", "--skip", "a_pass"}, {"beta_fail"}, 101},
      {{"--ignored"}, {"gamma_ignored"}, 0},
      {{"--include-ignored", "--skip", "beta"}, {"alpha_pass", "gamma_ignored"}, 0},
      {{"--list"}, {}, 0},
      {{"--help"}, {}, 0},
      {{"--test-threads", "0"}, {}, 101},
      {{"--no-such-option"}, {}, 101},
  };
  for (const auto& c : cases) {
    // The fixture's set is shared by every row, so it is cleared before each one.
    reset();
    const Outcome r = run(three(), c.args);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.status, c.status) << label << "\n" << r.report << r.errors;
    EXPECT_EQ(ran_names(), c.run) << label;
  }
}

TEST_F(HarnessTest, NothingSelectedIsASuccessWithASummary) {
  // No filter matches, so all three count as filtered out and the run still succeeds.
  const Outcome r = run(three(), {"nothing-matches"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.report, "running 0 scenarios\n"));
  EXPECT_TRUE(has(r.report, "scenario result: ok. 0 passed; 0 failed; 0 ignored; 3 filtered out;"));
}

TEST_F(HarnessTest, ListNamesTheSelectedScenarios) {
  EXPECT_EQ(run(three(), {"--list"}).report,
            "alpha_pass: scenario\nbeta_fail: scenario\ngamma_ignored: scenario\n\n3 scenarios\n");
  EXPECT_EQ(run(three(), {"--list", "--ignored", "-q"}).report, "gamma_ignored: scenario\n");
  // Every name contains "a", so "--skip a" leaves nothing to list and only the count line remains.
  EXPECT_EQ(run(three(), {"--list", "--skip", "a"}).report, "\n0 scenarios\n");
}

TEST_F(HarnessTest, BadOptionsSayWhyOnTheErrorStream) {
  const Outcome bad_threads = run(three(), {"--test-threads", "0"});
  EXPECT_EQ(bad_threads.status, 101);
  // Invalid options leave the report stream empty; everything goes to the error stream.
  EXPECT_EQ(bad_threads.report, "");
  EXPECT_TRUE(has(bad_threads.errors, "error: option --test-threads needs a number"));
  const Outcome unknown = run(three(), {"--frob"});
  EXPECT_EQ(unknown.errors, "error: unknown option --frob (see --help)\n");

  const Outcome help = run(three(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(has(help.report, "Usage: harness-test [OPTIONS] [FILTER...]\n"));
}

TEST_F(HarnessTest, TerseFormatPrintsOneCharacterPerScenario) {
  const Outcome r = run(three(), {"--format", "terse", "--test-threads", "1"});
  EXPECT_EQ(r.status, 101);
  // One thread keeps the characters in order: '.' for alpha, 'F' for beta, 'i' for gamma. The
  // newline comes after the last one.
  EXPECT_TRUE(has(r.report, "running 3 scenarios\n.Fi\n"));
  EXPECT_FALSE(has(r.report, "scenario alpha_pass ..."));
  EXPECT_TRUE(has(r.report, "scenario result: FAILED. 1 passed; 1 failed; 1 ignored;"));
}

TEST_F(HarnessTest, NocaptureLetsOutputThrough) {
  Sink terminal;
  // Buffered output is flushed before descriptors 1 and 2 are swapped and again before they are
  // restored, so it lands in the right file.
  std::cout.flush();
  std::fflush(nullptr);
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ASSERT_GE(saved_out, 0);
  ASSERT_GE(saved_err, 0);
  ::dup2(terminal.fd(), 1);
  ::dup2(terminal.fd(), 2);
  const Outcome r = run(three(), {"beta", "--nocapture"});
  std::cout.flush();
  std::fflush(nullptr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);

  EXPECT_EQ(r.status, 101);
  EXPECT_FALSE(has(r.report, "beta on stdout"));
  // Without capture, beta's output goes to the terminal sink instead of the report, but the
  // failure text still appears in the report.
  EXPECT_TRUE(has(r.report, "---- beta_fail failed ----\ncheck broke: \xEF\xBF\xBD!\n"));
  EXPECT_TRUE(has(terminal.text(), "beta on stdout\n"));
  EXPECT_TRUE(has(terminal.text(), "beta from another thread\n"));
}

TEST_F(HarnessTest, RunsEachScenarioOnItsOwnThreadAndSeveralAtOnce) {
  // Each body waits until the other has started: this only passes when the
  // two run at the same time. The wait is bounded so a fault fails, not hangs.
  std::atomic<int> started{0};
  std::atomic<bool> on_caller_thread{false};
  // The caller's thread id lets the test check that no body ran on the thread that called
  // run_harness.
  const auto caller = std::this_thread::get_id();
  auto meet = [&] {
    if (std::this_thread::get_id() == caller) on_caller_thread = true;
    ++started;
    if (!testutil::eventually([&] { return started.load() >= 2; }, std::chrono::seconds(20),
                              std::chrono::milliseconds(1))) {
      fail("the other scenario never started");
    }
  };
  const Outcome r = run({{"one", meet}, {"two", meet}}, {"--test-threads", "2"});
  EXPECT_EQ(r.status, 0) << r.report;
  EXPECT_FALSE(on_caller_thread.load());
}

TEST_F(HarnessTest, NamesEachScenarioThreadAfterItsScenario) {
  std::mutex mu;
  std::set<std::string> seen;
  auto record = [&] {
    std::lock_guard<std::mutex> lock(mu);
    seen.insert(platform::current_thread_name());
  };
  // The platform keeps 15 bytes of a name: a longer one comes back cut.
  const Outcome r = run({{"short", record}, {"drive_channel_slot_through_the_real_socket", record}},
                        {"--test-threads", "2"});
  EXPECT_EQ(r.status, 0) << r.report;
  EXPECT_EQ(seen, (std::set<std::string>{"short", "drive_channel_s"}));
}

TEST_F(HarnessTest, AnythingThrownFailsTheScenarioNotTheProcess) {
  // A thrown int is not a std::exception, so it gets the harness's fixed message instead of
  // what().
  const Outcome r = run({{"odd_throw", [] { throw 42; }}}, {});
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(
      has(r.report,
          "---- odd_throw failed ----\nthe scenario threw something that is not an exception\n"));
}

}  // namespace
}  // namespace qor::scenario
