// The hand-over between the broker client's reader thread and its owner:
// read results (an envelope or a read error) in the order they were read,
// from one sender to one receiver. Unbounded; thread-safe.
#ifndef QOR_BROKER_BRAIN_CHANNEL_H_
#define QOR_BROKER_BRAIN_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "common/io_error.h"
#include "wire/frame.h"

namespace qor::brain {

class BrainChannel {
 public:
  using Item = IoResult<frame::Envelope>;
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  enum class Wait { kItem, kClosed, kTimedOut };

  // Sender: queues `item`. False when the receiver is gone (the item is
  // dropped and the sender should stop).
  bool push(Item item);
  // Sender: no more items will come.
  void close_sender();

  // Receiver: takes the next item into `out` (kItem). An item already queued
  // is taken even when the deadline has passed. Without items: kClosed once
  // the sender has closed, kTimedOut once the deadline has passed; without a
  // deadline it waits for one or the other.
  Wait recv(const Deadline& deadline, std::optional<Item>& out);
  // Receiver: nothing more will be taken.
  void close_receiver();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace qor::brain

#endif  // QOR_BROKER_BRAIN_CHANNEL_H_
