/*
 * Hands out shares of one process-wide answer budget: answers up to the uncounted size get an
 * empty share at once, larger ones line up and wait a bounded time, and a refusal becomes a
 * kNoRoom error.
 */
#include "hub/answer_budget.h"

#include <string>

#include "common/deadline.h"
#include "wire/codec.h"

namespace qor::answers {

codec::FrameBudget& daemon_answer_budget() {
  static codec::FrameBudget& budget = *new codec::FrameBudget(kAnswerBytes, kAnswerKeptBytes);
  return budget;
}

std::optional<codec::FrameBudget::Share> share_for(codec::FrameBudget& budget, size_t bytes,
                                                   std::chrono::milliseconds wait) {
  // No budget call is made here, so small answers never queue behind large ones.
  if (bytes <= codec::kUncountedBytes) return codec::FrameBudget::Share();
  codec::FrameBudget::Place place = budget.line_up(bytes);
  return budget.take_within(place, wait);
}

IoError no_room(size_t bytes) {
  return IoError(IoKind::kNoRoom, "no room for an answer of " + std::to_string(bytes) +
                                      " bytes within " + duration_text(kAnswerShareWait));
}

}  // namespace qor::answers
