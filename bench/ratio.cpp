#include "bench/ratio.h"

#include <cstdio>
#include <map>

#include <benchmark/benchmark.h>

namespace qor::bench {
namespace {

// Keeps the median of each benchmark; shows nothing.
class MedianCollector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred) {
        medians[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> medians;  // in each benchmark's time unit
};

}  // namespace

int run_and_print_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  // Defaults that the command line may override: many short runs, shuffled,
  // so that a burst of load elsewhere on the machine falls on few of them.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=15";
  std::string min_time = "--benchmark_min_time=0.2";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions.data(), min_time.data(), interleave.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  for (const Ratio& r : ratios) {
    auto a = collector.medians.find(r.numerator);
    auto b = collector.medians.find(r.denominator);
    if (a == collector.medians.end() || b == collector.medians.end()) continue;
    std::printf("%-58s %6.2f (%s %.4g / %s %.4g)%s%s\n", r.label.c_str(), a->second / b->second,
                r.numerator.c_str(), a->second, r.denominator.c_str(), b->second,
                r.target.empty() ? "" : "  target ", r.target.c_str());
  }
  return 0;
}

}  // namespace qor::bench
