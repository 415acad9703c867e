// Parts of a test that must run in processes of their own, e.g. several
// processes racing on one file. The test binary starts itself with one
// child test selected. A child test is a disabled test (its name begins with
// DISABLED_, so it never runs on its own) that takes its arguments from
// child_arguments() and reports through files or its exit status.
#ifndef QOR_TESTUTIL_CHILD_H_
#define QOR_TESTUTIL_CHILD_H_

#include <string>
#include <vector>

#include "common/io_error.h"
#include "platform/spawn.h"

namespace qor::testutil {

// The arguments given to this process's child test; empty when it is not
// a child.
std::vector<std::string> child_arguments();

// Runs the test binary itself with only `test` ("Suite.DISABLED_Name")
// selected and `args` (each without a line feed) for it, and waits for it.
// Exit code 0 means the child test passed.
IoResult<platform::CapturedRun> run_child_test(const std::string& test,
                                               const std::vector<std::string>& args);

// Starts the same child test without waiting for it: a detached process
// (platform::spawn_detached, in a process group of its own, its outputs on
// the null device) that the caller ends. Its pid.
IoResult<uint32_t> start_child_test(const std::string& test, const std::vector<std::string>& args);

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_CHILD_H_
