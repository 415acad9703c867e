// The bytes of answers the daemon holds at once, from the moment one is
// built until it is written: a client that asks and never reads holds its
// answer only within this budget, never beyond it. An answer of at most
// codec::kUncountedBytes (every ping, seed and small drive) needs no share,
// as a reader's own buffer needs none, so ordinary answers never wait.
//
// A larger answer waits for its share at most kAnswerShareWait; without it
// the request is not applied (a take leaves its frame, a put stores
// nothing) and the connection ends unanswered, so nothing is lost and the
// client sees its request fail.
//
// Threads: any; the budget is codec::FrameBudget's.
#ifndef QOR_HUB_ANSWER_BUDGET_H_
#define QOR_HUB_ANSWER_BUDGET_H_

#include <chrono>
#include <cstddef>
#include <optional>

#include "common/io_error.h"
#include "wire/frame_budget.h"

namespace qor::answers {

// Three answers of the largest frame, and 8 MiB kept for answers of at most
// that size (every drive `qor` sends), which never wait for larger ones.
inline constexpr size_t kAnswerBytes = size_t{48} << 20;
inline constexpr size_t kAnswerKeptBytes = size_t{8} << 20;
// A client reads its answer at once, so a share comes back within
// milliseconds unless clients that do not read hold the budget; their
// writes give up after the write's progress bound. Rather than wait as long,
// the request is refused after this: its client sees a failure it can try
// again, and its thread is free.
inline constexpr std::chrono::milliseconds kAnswerShareWait{2000};

// The budget of the daemon's answers. Made once, never destroyed (detached
// connection threads may still hold shares while the process exits).
codec::FrameBudget& daemon_answer_budget();

// A share of `budget` for an answer of `bytes`, waiting at most `wait`: an
// empty share for an answer of at most kUncountedBytes; nothing when the
// share did not come.
std::optional<codec::FrameBudget::Share> share_for(codec::FrameBudget& budget, size_t bytes,
                                                   std::chrono::milliseconds wait);

// The error (kNoRoom) of a request refused for want of a share for its
// answer of `bytes`, which ends its connection unanswered.
IoError no_room(size_t bytes);

}  // namespace qor::answers

#endif  // QOR_HUB_ANSWER_BUDGET_H_
