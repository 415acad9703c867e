// Thread names: the name the system shows for a thread (ps, top, debuggers;
// on Windows the thread description), so that a thread doing one named job
// can be told apart from the others.
// Safe from any thread; each call concerns the calling thread only.
#ifndef QOR_PLATFORM_THREAD_H_
#define QOR_PLATFORM_THREAD_H_

#include <string>
#include <string_view>

namespace qor::platform {

// The most bytes of a name the system keeps; longer names are cut there.
// (Linux's limit; Windows keeps longer names but is given them cut the same
// way, so that a name reads alike everywhere.)
inline constexpr size_t kThreadNameMax = 15;

// Names the calling thread `name`, cut to kThreadNameMax bytes. A name the
// system refuses leaves the old one: the name only helps a reader.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system holds it; empty when it cannot
// be read.
std::string current_thread_name();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_THREAD_H_
