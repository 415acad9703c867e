// Exit statuses of the qor executable.
#ifndef QOR_QOR_EXIT_CODES_H_
#define QOR_QOR_EXIT_CODES_H_

namespace qor::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // refused or failed
constexpr int kExitUsage = 2;   // the command line itself is wrong

}  // namespace qor::cli

#endif  // QOR_QOR_EXIT_CODES_H_
