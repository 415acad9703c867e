/*
 * Runs jobs on detached threads that stay after each job to take the next: serve() either queues a
 * job for a waiting thread or starts a new one, and each thread loops through work() and next(),
 * sharing idle_, threads_ and the handed_ queue with serve() under mu_.
 */
#include "wire/crew.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace qor::service {

void Crew::serve(const std::shared_ptr<Crew>& crew, std::unique_ptr<Job> job) {
  {
    std::lock_guard<std::mutex> lock(crew->mu_);
    // Each queued job is already promised to one waiter, so only waiters beyond the queue are
    // free: idle_ 2 with one job queued queues this one too; idle_ 1 with one queued starts a
    // thread.
    if (crew->idle_ > crew->handed_.size()) {
      crew->handed_.push_back(std::move(job));
      crew->handed_one_.notify_one();
      return;
    }
    ++crew->threads_;
    crew->most_threads_ = std::max(crew->most_threads_, crew->threads_);
  }
  try {
    std::thread([crew, first = std::move(job)]() mutable {
      work(crew, std::move(first));
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(crew->mu_);
    --crew->threads_;
    throw;
  }
}

void Crew::work(const std::shared_ptr<Crew>& crew, std::unique_ptr<Job> job) {
  do {
    job->run();
  } while (crew->next(job));
}

bool Crew::next(std::unique_ptr<Job>& job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++idle_;
  }
  job.reset();
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is asked once more after the time-out, under the lock: a
  // job handed while the wait was ending is this thread's all the same.
  const bool handed = handed_one_.wait_for(lock, keep_idle_, [this] { return !handed_.empty(); });
  --idle_;
  if (!handed) {
    // The thread leaves the count under the same lock that ended its wait.
    --threads_;
    return false;
  }
  job = std::move(handed_.front());
  handed_.pop_front();
  return true;
}

size_t Crew::threads() {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

size_t Crew::most_threads() {
  std::lock_guard<std::mutex> lock(mu_);
  return most_threads_;
}

}  // namespace qor::service
