// qor-test-sleeper SECONDS: a process that stays up for SECONDS (default
// 300) and then exits 0, for tests that need a live process to look at or
// end (testutil::sleeper_program()).
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 300;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
