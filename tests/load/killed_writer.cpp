// A writer that replaces one file again and again is killed at random
// moments; after each kill the file must hold one whole version. Each version
// names its own length and checksum in its first line, so a mixture or a
// cut shows.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "child.h"
#include "load.h"
#include "platform/file.h"
#include "store/atomic.h"
#include "testutil/temp_dir.h"

namespace qor::load {
namespace {

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Version `k`: a header line, then 4 KiB to 1 MiB of bytes that depend on k.
std::string version(uint64_t k) {
  std::mt19937_64 rng(k);
  std::string body(4096 + rng() % (1024 * 1024 - 4096), '\0');
  for (char& c : body) c = static_cast<char>('a' + rng() % 26);
  return "version " + std::to_string(k) + " " + std::to_string(body.size()) + " " +
         std::to_string(fnv1a(body)) + "\n" + body;
}

// More than any version holds: a header line and 1 MiB.
constexpr size_t kVersionMaxBytes = 2 << 20;

// Whether `content` is one whole version.
bool whole(const std::string& content) {
  const size_t nl = content.find('\n');
  if (nl == std::string::npos) return false;
  unsigned long long k = 0, size = 0, sum = 0;
  if (std::sscanf(content.substr(0, nl).c_str(), "version %llu %llu %llu", &k, &size, &sum) != 3) {
    return false;
  }
  const std::string body = content.substr(nl + 1);
  return body.size() == size && fnv1a(body) == sum;
}

}  // namespace

int child_atomic_writer(const std::string& target) {
  const uint64_t first = static_cast<uint64_t>(::getpid()) << 20;
  std::printf("ready\n");
  std::fflush(stdout);
  for (uint64_t k = first;; ++k) {
    if (!atomic::atomic_write(target, version(k))) return 1;
  }
}

int run_killed_writer(int rounds) {
  testutil::TempDir dir("qor-load-atomic-");
  const std::filesystem::path target = dir.path() / "info.json";
  if (!atomic::atomic_write(target, version(0))) {
    std::printf("FAIL: cannot write the first version\n");
    return 1;
  }
  std::mt19937 rng(std::random_device{}());
  int broken = 0, unstarted = 0;
  for (int round = 0; round < rounds; ++round) {
    Child writer = spawn_self({"atomic-writer", target.string()});
    std::string line;
    if (!read_line(writer.from_child, line) || line != "ready") ++unstarted;
    // The random moment of the kill: somewhere in the writer's loop.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(writer.pid, SIGKILL);
    const int status = wait_child(writer);
    if (status != 128 + SIGKILL) ++unstarted;
    auto content = platform::read_file(target, kVersionMaxBytes);
    if (!content || !whole(*content)) {
      ++broken;
      std::printf("FAIL: round %d left the target broken\n", round);
    }
  }
  auto others = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      n += entry.path() != target;
    return n;
  };
  // What the kills left may stay until the next write of the target, not after.
  const int left = others();
  const bool written = atomic::atomic_write(target, version(1)).ok();
  const int left_after = others();
  std::printf(
      "killed writer: %d kills, %d broken targets, %d files beside the target, %d after the next "
      "write\n",
      rounds, broken, left, left_after);
  if (unstarted != 0) std::printf("FAIL: %d writers did not run until killed\n", unstarted);
  if (!written || left_after != 0)
    std::printf("FAIL: the next write left files beside the target\n");
  return broken == 0 && unstarted == 0 && written && left_after == 0 ? 0 : 1;
}

}  // namespace qor::load
