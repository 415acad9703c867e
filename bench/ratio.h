// A main for the Google Benchmark programs of bench/: runs the registered
// benchmarks interleaved in random order and repeated, then prints one line
// per ratio of their median real times instead of the usual table. A ratio
// compares a benchmark with its baseline measured in the same run (a plain
// parse, a bare server, raw SQLite), so a busy machine slows both alike.
#ifndef QOR_BENCH_RATIO_H_
#define QOR_BENCH_RATIO_H_

#include <string>
#include <vector>

namespace qor::bench {

struct Ratio {
  std::string label;      // what the line says
  std::string numerator;  // benchmark names as registered, e.g. "Decode/65536"
  std::string denominator;
  std::string target;  // e.g. "<= 2", printed beside the ratio; may be empty
};

// Runs the benchmarks (command-line flags of Google Benchmark still apply)
// and prints the ratios. Returns the process's exit status.
int run_and_print_ratios(int argc, char** argv, const std::vector<Ratio>& ratios);

}  // namespace qor::bench

#endif  // QOR_BENCH_RATIO_H_
