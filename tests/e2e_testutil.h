// Helpers of the end-to-end tests that run the built qor executable: a home
// folder with an owner and registered adapters, the drive hub and seed map
// served by the test itself, and runs of qor with captured output.
#ifndef QOR_TESTS_E2E_TESTUTIL_H_
#define QOR_TESTS_E2E_TESTUTIL_H_

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/drivehub.h"
#include "testutil/temp_home.h"

namespace qor::e2e {

namespace fs = std::filesystem;

// What one run of qor gave back.
struct QorRun {
  int status = -1;  // exit code; -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs the built qor with `args` (it inherits QOR_HOME from this process).
QorRun run_qor(const std::vector<std::string>& args);

// The number of lines in `text` (a last line without line feed counts).
size_t line_count(const std::string& text);

// A fresh home folder set as QOR_HOME of this process (restored afterwards),
// with the owl record of `owner` and adapters registered from manifests.
class Home {
 public:
  explicit Home(const std::string& owner = "ferrin");
  const fs::path& path() const { return home_.path(); }
  // Writes the owl record of `owner` (in its nested folder for a nested name).
  void add_owner(const std::string& owner);
  // Writes srcs/<name>/manifest.toml and registers it.
  void install_adapter(const std::string& name, const std::string& manifest_text);
  fs::path shell_dir(const std::string& owner, const std::string& id) const;

 private:
  testutil::TempHome home_{"qor-e2e-"};
};

// The mock shell adapter's manifest with `spawn` as its spawn template and
// "stick" as its one drive type.
std::string shell_manifest(const std::string& name, const std::string& spawn);

// The drive hub and the seed map of the current home folder, served on
// threads of this process until the object goes. The hub can be looked at
// directly.
class InProcessDaemon {
 public:
  InProcessDaemon();
  ~InProcessDaemon();
  InProcessDaemon(const InProcessDaemon&) = delete;
  InProcessDaemon& operator=(const InProcessDaemon&) = delete;

  drivehub::DriveHub& hub() { return *hub_; }

 private:
  struct Service;
  std::shared_ptr<drivehub::DriveHub> hub_;
  std::unique_ptr<Service> drive_;
  std::unique_ptr<Service> seed_;
};

}  // namespace qor::e2e

#endif  // QOR_TESTS_E2E_TESTUTIL_H_
