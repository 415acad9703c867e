#include "wire/phase.h"

#include <array>
#include <string>

#include "common/deadline.h"

namespace qor::codec {
namespace {

using Clock = Progress::Clock;
constexpr Clock::time_point kNever = Clock::time_point::max();

std::chrono::milliseconds at_rate(size_t bytes, size_t bytes_per_second) {
  return std::chrono::milliseconds(bytes * 1000 / bytes_per_second);
}

// One bound: when it passes, and what the connection is then told.
struct Bound {
  Clock::time_point (*at)(const Progress& p, const ReadBounds& b);
  std::string (*reason)(const Progress& p, const ReadBounds& b);
};

const Bound kIdle{[](const Progress& p, const ReadBounds& b) { return p.idle_since + b.idle; },
                  [](const Progress&, const ReadBounds& b) {
                    return "the connection was idle for " + duration_text(b.idle);
                  }};

const Bound kStall{[](const Progress& p, const ReadBounds& b) { return p.last_bytes + b.stall; },
                   [](const Progress&, const ReadBounds& b) {
                     return "the frame made no progress for " + duration_text(b.stall);
                   }};

// The frame's first due_bytes body bytes within the stall bound and what
// they take at the minimum rate, from its first byte.
const Bound kDeadline{
    [](const Progress& p, const ReadBounds& b) {
      if (b.min_bytes_per_second == 0) return kNever;
      return p.frame_start + b.stall + at_rate(p.due_bytes, b.min_bytes_per_second);
    },
    [](const Progress& p, const ReadBounds& b) {
      return std::to_string(p.due_bytes) + " bytes of the frame's body did not come within " +
             duration_text(b.stall + at_rate(p.due_bytes, b.min_bytes_per_second));
    }};

const Bound kShareWait{
    [](const Progress& p, const ReadBounds& b) { return p.lined_up + b.share_wait; },
    [](const Progress&, const ReadBounds& b) {
      return "the frame waited " + duration_text(b.share_wait) +
             " for its share of the frame budget";
    }};

// Counted from the grant: the client was held in its write while the frame
// waited, and goes on at once.
const Bound kPace{
    [](const Progress& p, const ReadBounds& b) {
      if (b.min_bytes_per_second == 0 || b.share_slack.count() == 0) return kNever;
      return p.granted + b.share_slack + at_rate(p.since_grant, b.min_bytes_per_second);
    },
    [](const Progress&, const ReadBounds& b) {
      return "the frame's body fell " + duration_text(b.share_slack) + " behind " +
             rate_text(b.min_bytes_per_second) + " while it held a share of the frame budget";
    }};

const Bound kCrowdedIdle{
    [](const Progress& p, const ReadBounds& b) { return p.idle_since + b.crowded_idle; },
    [](const Progress&, const ReadBounds&) -> std::string {
      return "the connection was idle while the service was full";
    }};

const Bound kCrowdedStall{
    [](const Progress& p, const ReadBounds& b) { return p.last_bytes + b.crowded_idle; },
    [](const Progress&, const ReadBounds&) -> std::string {
      return "the frame made no progress while the service was full";
    }};

// A frame whose share is more than a round away leaves: it would hold a
// place that a small request needs for longer than the shares before it
// take.
const Bound kCrowdedShareWait{
    [](const Progress& p, const ReadBounds& b) {
      return p.share_within_a_round ? kNever : p.lined_up + b.crowded_share_wait;
    },
    [](const Progress&, const ReadBounds&) -> std::string {
      return "the frame waited for its share of the frame budget while the service was full";
    }};

// A served connection gives up its place at the cap: after an answer at
// once, after a one-way request once its client had the time to close.
const Bound kCrowdedServed{[](const Progress& p, const ReadBounds& b) {
                             return p.answered ? p.idle_since : p.idle_since + b.crowded_idle;
                           },
                           [](const Progress&, const ReadBounds&) -> std::string {
                             return "the request was served while the service was full";
                           }};

struct Rule {
  Phase phase;
  std::array<const Bound*, 3> bounds;  // the phase's own; unused ones null
  const Bound* at_cap;                 // null: the cap does not shorten it
  bool ends_at_cap = false;            // at the cap it reads no further request
};

// The table, in the order of Phase.
constexpr std::array<Rule, 5> kRules = {{
    {Phase::kBetweenRequests, {&kIdle}, &kCrowdedIdle},
    {Phase::kFirstPart, {&kStall, &kDeadline}, &kCrowdedStall},
    {Phase::kShareWait, {&kShareWait}, &kCrowdedShareWait},
    {Phase::kBody, {&kStall, &kDeadline, &kPace}, nullptr},
    {Phase::kServed, {&kIdle}, &kCrowdedServed, true},
}};
static_assert(kRules[static_cast<size_t>(Phase::kServed)].phase == Phase::kServed);

}  // namespace

Limit limit_of(Phase phase, const Progress& progress, const ReadBounds& bounds, bool crowded) {
  const Rule& rule = kRules[static_cast<size_t>(phase)];
  const Bound* first = nullptr;
  Clock::time_point first_at = kNever;
  auto consider = [&](const Bound* bound) {
    if (bound == nullptr) return;
    const Clock::time_point at = bound->at(progress, bounds);
    if (first == nullptr || at < first_at) {
      first = bound;
      first_at = at;
    }
  };
  for (const Bound* bound : rule.bounds) consider(bound);
  if (crowded) consider(rule.at_cap);
  return Limit{first_at, first->reason};
}

bool ends_at_cap(Phase phase) { return kRules[static_cast<size_t>(phase)].ends_at_cap; }

std::string rate_text(size_t bytes_per_second) {
  constexpr size_t kKiB = 1024;
  constexpr size_t kMiB = kKiB * 1024;
  if (bytes_per_second % kMiB == 0) return std::to_string(bytes_per_second / kMiB) + " MiB/s";
  if (bytes_per_second % kKiB == 0) return std::to_string(bytes_per_second / kKiB) + " KiB/s";
  return std::to_string(bytes_per_second) + " bytes/s";
}

}  // namespace qor::codec
