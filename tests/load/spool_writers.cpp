// Several processes enqueue into one spool at once. Each writer numbers its
// messages and reports every failed enqueue; the parent then reads the spool
// back and accounts for every number of every writer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "load.h"
#include "store/spool.h"
#include "testutil/temp_dir.h"

namespace qor::load {

// Runs in each writer process. It enqueues count bodies "writer:i" from "writer-N". It prints
// "failed i text" for each failed enqueue and ends with "done failures slowest_ms", which the
// parent parses. It returns 0 even when enqueues failed, because failures are reported row by row.
int child_spool_writer(const std::string& shell_dir, int writer, int count) {
  using clock = std::chrono::steady_clock;
  std::string line;
  (void)read_line(0, line);  // all writers start together
  double slowest_ms = 0;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const auto start = clock::now();
    auto r = spool::enqueue(shell_dir, "writer-" + std::to_string(writer),
                            std::to_string(writer) + ":" + std::to_string(i));
    slowest_ms = std::max(slowest_ms,
                          std::chrono::duration<double, std::milli>(clock::now() - start).count());
    if (!r) {
      ++failed;
      std::printf("failed %d %s\n", i, r.error().text().c_str());
    }
  }
  std::printf("done %d %.1f\n", failed, slowest_ms);
  return 0;
}

// Spawns every writer before sending any "go", so they start together. It then reads each writer's
// stdout to its end before waiting for that writer, and only then takes the spool back.
int run_spool_writers(int writers, int count) {
  testutil::TempDir dir("qor-load-spool-");
  const std::string shell = (dir.path() / "shell").string();
  std::vector<Child> kids;
  for (int w = 0; w < writers; ++w) {
    kids.push_back(spawn_self({"spool-writer", shell, std::to_string(w), std::to_string(count)}));
  }
  for (Child& k : kids) write_text(k.to_child, "go\n");

  int failures = 0;
  auto fail = [&](const std::string& what) {
    // Only the first 20 failures are printed, but all are counted, and any one of them makes the
    // exit status 1.
    if (++failures <= 20) std::printf("FAIL: %s\n", what.c_str());
  };
  // What each writer says about each of its numbers: reported failed or not.
  std::vector<std::vector<bool>> reported(writers, std::vector<bool>(count, false));
  int reported_total = 0;
  double slowest_ms = 0;
  std::map<std::string, int> error_texts;
  for (int w = 0; w < writers; ++w) {
    std::string line;
    bool done = false;
    while (read_line(kids[w].from_child, line)) {
      int i = 0, n = 0;
      double ms = 0;
      // %n records where the error text starts, so error_texts groups failures by their text. A
      // failed index out of range is ignored rather than recorded.
      if (std::sscanf(line.c_str(), "failed %d %n", &i, &n) == 1 && i >= 0 && i < count) {
        reported[w][i] = true;
        ++reported_total;
        ++error_texts[line.substr(n)];
      } else if (std::sscanf(line.c_str(), "done %d %lf", &i, &ms) == 2) {
        done = true;
        slowest_ms = std::max(slowest_ms, ms);
      }
    }
    // A writer that exits nonzero or never prints its done line counts as not finished.
    if (wait_child(kids[w]) != 0 || !done) fail("writer " + std::to_string(w) + " did not finish");
  }

  auto pending = spool::take_pending(shell);
  if (!pending) {
    std::printf("FAIL: cannot read the spool back: %s\n", pending.error().text().c_str());
    return 1;
  }
  // Rows come by ascending id: each writer's numbers must rise.
  std::vector<std::vector<int>> seen(writers, std::vector<int>(count, 0));
  std::vector<int> last(writers, -1);
  int doubled = 0, out_of_order = 0;
  for (const spool::SpoolMessage& m : *pending) {
    int w = -1, i = -1;
    // A row must parse as writer:index within range and carry that writer's from_id; for example,
    // body 3:17 must come from writer-3.
    if (std::sscanf(m.body.c_str(), "%d:%d", &w, &i) != 2 || w < 0 || w >= writers || i < 0 ||
        i >= count || m.from_id != "writer-" + std::to_string(w)) {
      fail("a row no writer wrote: " + m.body);
      continue;
    }
    if (++seen[w][i] > 1) {
      ++doubled;
      fail("row " + m.body + " is there twice");
    }
    // last keeps the highest index seen so far, so a duplicate also counts as out of order: 3:4
    // after 3:4 gives 4 <= 4.
    if (i <= last[w]) {
      ++out_of_order;
      fail("row " + m.body + " comes after " + std::to_string(w) + ":" + std::to_string(last[w]));
    }
    last[w] = std::max(last[w], i);
  }
  int lost = 0;
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < count; ++i) {
      const std::string row = std::to_string(w) + ":" + std::to_string(i);
      // Every number must be either in the spool or reported failed, never both and never neither.
      if (seen[w][i] == 0 && !reported[w][i]) {
        ++lost;
        fail("row " + row + " is missing and its failure was not reported");
      }
      if (seen[w][i] > 0 && reported[w][i]) {
        fail("row " + row + " was reported failed but is there");
      }
    }
  }

  std::printf("spool: %d writers x %d enqueues, %zu rows, %d lost, %d doubled, %d out of order\n",
              writers, count, pending->size(), lost, doubled, out_of_order);
  std::printf("failed enqueues (each reported): %d; slowest enqueue %.1f ms\n", reported_total,
              slowest_ms);
  for (const auto& [text, n] : error_texts) std::printf("  %d x %s\n", n, text.c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace qor::load
