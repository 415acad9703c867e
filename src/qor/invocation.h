// Invocation: one parsed qor command line, the command it names and the
// values its arguments gave. The command table (command_table.h) says which
// argument fills which field.
#ifndef QOR_QOR_INVOCATION_H_
#define QOR_QOR_INVOCATION_H_

#include <string>

namespace qor::cli {

struct CommandEntry;

struct Invocation {
  const CommandEntry* command = nullptr;  // null: a help request
  std::string help;                       // a help request: the text to print

  std::string adapter;
  std::string alias;
  std::string owner;
  std::string key;
  std::string type;
  std::string payload;
  std::string shell_id;
  std::string link;
  bool detached = false;
};

}  // namespace qor::cli

#endif  // QOR_QOR_INVOCATION_H_
