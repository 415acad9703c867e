// Children of the load program: the same executable started again in one of
// its child roles, talking to its parent through pipes.
#ifndef QOR_TESTS_LOAD_CHILD_H_
#define QOR_TESTS_LOAD_CHILD_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace qor::load {

// A running child: its standard input and output are pipes to us.
struct Child {
  pid_t pid = -1;
  int to_child = -1;    // its standard input
  int from_child = -1;  // its standard output
};

// Starts this executable with `args`; standard error stays ours. Throws
// std::runtime_error when it cannot be started.
Child spawn_self(const std::vector<std::string>& args);

// Reads one line (without its line feed) from `fd`; false at end of stream.
bool read_line(int fd, std::string& line);

// Writes all of `text` to `fd`, ignoring failures (a child that has gone).
void write_text(int fd, const std::string& text);

// Waits for the child and closes its pipes; its exit status as the shell
// shows it (128 + the signal when a signal ended it).
int wait_child(Child& child);

}  // namespace qor::load

#endif  // QOR_TESTS_LOAD_CHILD_H_
