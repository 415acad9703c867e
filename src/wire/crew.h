// A crew of detached threads that run the jobs handed to it, one job at a
// time each: the connection threads of an accept loop (wire/service.h).
//
// A thread runs the job it was started for, then each job handed to it
// while it waits idle, and ends once it has waited `keep_idle` with none
// handed. serve() hands a job to an idle thread and starts a thread only
// when none is idle, so a burst of short jobs costs one thread start, not
// one each.
//
// Ownership: serve() takes the job; the thread that runs it destroys it
// only once that thread is counted idle. What a job holds (a connection's
// place among the service's few) is so given back only when a thread is
// ready to take the next job: a caller that has at most N jobs alive at
// once never has more than N threads. A job handed to a thread whose wait
// is just ending is still run, by that thread.
//
// Threads: serve(), threads() and most_threads() from any thread. The
// threads are never joined; each holds the crew until it ends, so a crew
// outlives its owner's handle while a thread runs.
//
// Errors: serve() throws std::system_error when a thread cannot be started;
// the job is then destroyed unrun. A job must not throw: its run() catches
// what it can recover from (what escapes ends the process, as from any
// thread).
#ifndef QOR_WIRE_CREW_H_
#define QOR_WIRE_CREW_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace qor::service {

class Crew {
 public:
  // One piece of work; run once, on a crew thread.
  class Job {
   public:
    virtual ~Job() = default;
    virtual void run() = 0;
  };

  explicit Crew(std::chrono::milliseconds keep_idle) : keep_idle_(keep_idle) {}
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Hands `job` to an idle thread of `crew`, or starts one for it.
  static void serve(const std::shared_ptr<Crew>& crew, std::unique_ptr<Job> job);

  // Threads alive now, and the most ever alive at once; for tests.
  size_t threads();
  size_t most_threads();

 private:
  // Runs `job` and those handed to this thread after it; the thread's body.
  static void work(const std::shared_ptr<Crew>& crew, std::unique_ptr<Job> job);
  // Destroys `job` once this thread counts as idle, then waits up to
  // keep_idle_ for one handed to it: whether one came (now in `job`).
  bool next(std::unique_ptr<Job>& job);

  const std::chrono::milliseconds keep_idle_;
  std::mutex mu_;
  std::condition_variable handed_one_;
  std::deque<std::unique_ptr<Job>> handed_;  // guarded by mu_; never more than idle_
  size_t idle_ = 0;                          // guarded by mu_
  size_t threads_ = 0;                       // guarded by mu_
  size_t most_threads_ = 0;                  // guarded by mu_
};

}  // namespace qor::service

#endif  // QOR_WIRE_CREW_H_
