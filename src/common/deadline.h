// Bounded waits: the time left until a deadline, and a bound as diagnostics
// name it. Pure functions of the steady clock; safe from any thread.
#ifndef QOR_COMMON_DEADLINE_H_
#define QOR_COMMON_DEADLINE_H_

#include <chrono>
#include <string>

namespace qor {

// What is left of a wait that ends at `deadline`, rounded up to a whole
// millisecond so that a wait of that long reaches it (one rounded down would
// wake early and only go round again); zero once it has passed.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline);

// time_left as the int count of milliseconds that a system call's time-out
// takes (poll): at most INT_MAX, about 24 days.
int millis_left(std::chrono::steady_clock::time_point deadline);

// Whether `deadline` has passed.
bool past(std::chrono::steady_clock::time_point deadline);

// "20 s", or "250 ms" for a bound below a second or not of whole seconds.
std::string duration_text(std::chrono::milliseconds d);

}  // namespace qor

#endif  // QOR_COMMON_DEADLINE_H_
