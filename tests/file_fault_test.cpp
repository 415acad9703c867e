// The file system failing under the store: each write the system makes, with
// the file layer's calls (and SQLite's) failing at a write, a flush, a
// rename or a link, as a full disk, a failing device, a refusal or a spent
// quota makes them fail. Whatever fails, the earlier file is intact, nothing
// is left beside it, the error names the file and the fault, and a qor
// command that failed exits 1 with one diagnostic line saying so.
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_testutil.h"
#include "hub/in_process_daemon_testutil.h"
#include "platform/file_fault.h"
#include "platform/noop.h"
#include "platform/os_error.h"
#include "qor/cli_main.h"
#include "qor/console.h"
#include "registry/registry.h"
#include "sqlite_fault_vfs.h"
#include "store/atomic.h"
#include "store/nodeid.h"
#include "store/perch.h"
#include "store/spool.h"
#include "testutil/files.h"
#include "testutil/mock_manifest.h"

namespace qor::e2e {
namespace {

namespace fault = platform::fault;
using Args = std::vector<std::string>;

// How one operation ended: its error text, and a command's exit status.
struct Outcome {
  bool ok = false;
  std::string error;
  std::optional<int> exit;
};

Outcome ended(bool ok, std::string error) { return {ok, std::move(error), std::nullopt}; }
Outcome from_io(const IoResult<void>& r) { return ended(r.ok(), r.ok() ? "" : r.error().message); }

Outcome command(const Args& args) {
  cli::CapturingConsole console;
  const int status = cli::run(args, console);
  return {status == 0, console.stderr_text(), status};
}

// A home with the owner ferrin and the mock shell adapter, its hub served
// here; shells spawned in it run a program that ends at once.
struct Scene {
  Home home;
  testutil::InProcessDaemon daemon{home.path()};
  Scene() {
    home.install_adapter(
        "mock-shell", testutil::shell_manifest("mock-shell", std::string(platform::kNoopCommand)));
  }
  fs::path shell() const { return home.shell_dir("ferrin", "mock-shell-0"); }
  std::string token() const { return testutil::read_file(shell() / "link.token"); }
  void spawn(const std::string& alias = "Lookout") {
    Outcome r = command({"shell", "spawn", "mock-shell", "--alias", alias, "--owner", "ferrin"});
    ASSERT_TRUE(r.ok) << r.error;
  }
};

// The pending rows of the spool in the scene's shell folder, as text.
std::string pending(const Scene& s) {
  auto rows = spool::take_pending(s.shell());
  if (!rows.ok()) return "error: " + rows.error().text();
  std::string out;
  for (const spool::SpoolMessage& m : *rows) out += std::to_string(m.id) + "=" + m.body + ";";
  return out;
}

struct Operation {
  std::string name;
  std::string file;  // what it writes; the faults are armed on this name
  std::function<void(Scene&)> prepare;
  std::function<Outcome(Scene&)> run;
  std::function<fs::path(const Scene&)> folder;  // where `file` lies
  // The earlier state that a failure must keep: by default `file`'s bytes.
  std::function<std::string(const Scene&)> state;
};

// Shown by its name in test names and failures.
void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }

std::vector<Operation> operations() {
  const auto in_shell = [](const Scene& s) { return s.shell(); };
  const auto nothing = [](Scene&) {};
  return {
      {"atomic write of a record",
       "record.json",
       [](Scene& s) { testutil::write_file(s.home.path() / "record.json", "{\"old\":1}"); },
       [](Scene& s) { return from_io(atomic::atomic_write(s.home.path() / "record.json", "{}")); },
       [](const Scene& s) { return s.home.path(); },
       {}},
      {"node key creation",
       "node.key",
       [](Scene& s) {
         ASSERT_TRUE(platform::create_dirs(perch::identity_dir(s.home.perch_home())).ok());
       },
       [](Scene& s) {
         auto key = nodeid::load_or_create_at(perch::node_key_path(s.home.perch_home()));
         return ended(key.ok(), key.ok() ? "" : key.error().text);
       },
       [](const Scene& s) { return perch::identity_dir(s.home.perch_home()); },
       {}},
      {"link token of a spawn",
       "link.token",
       nothing,
       [](Scene&) {
         return command({"shell", "spawn", "mock-shell", "--alias", "A", "--owner", "ferrin"});
       },
       [](const Scene& s) { return *perch::owl_dir(s.home.perch_home(), "ferrin"); },
       {}},
      {"link token of a relink",
       "link.token",
       [](Scene& s) { s.spawn(); },
       [](Scene&) {
         return command({"shell", "relink", "Lookout", "--owner", "ferrin"});
       },
       in_shell,
       {}},
      {"shell record of a bind",
       "info.json",
       [](Scene& s) { s.spawn(); },
       [](Scene& s) {
         return command({"api", "--adapter", "mock-shell", "bind-shell", "--link", s.token()});
       },
       in_shell,
       {}},
      {"registry record",
       "record.toml",
       nothing,
       [](Scene& s) {
         auto r = registry::register_adapter(perch::adapters_dir(s.home.perch_home()),
                                             s.home.path() / "srcs" / "mock-shell", 2000);
         return ended(r.ok(), r.ok() ? "" : r.error().debug_text());
       },
       [](const Scene& s) { return perch::adapters_dir(s.home.perch_home()) / "mock-shell"; },
       {}},
      {"spool enqueue", "spool.db",
       [](Scene& s) { ASSERT_TRUE(spool::enqueue(s.shell(), "", "first").ok()); },
       [](Scene& s) {
         auto r = spool::enqueue(s.shell(), "", "second");
         return ended(r.ok(), r.ok() ? "" : r.error().text());
       },
       in_shell, pending},
      {"spool mark delivered", "spool.db",
       [](Scene& s) {
         for (const char* body : {"first", "second"}) {
           ASSERT_TRUE(spool::enqueue(s.shell(), "", body).ok());
         }
       },
       [](Scene& s) {
         auto r = spool::mark_delivered(s.shell(), {1, 2});
         return ended(r.ok(), r.ok() ? "" : r.error().text());
       },
       in_shell, pending},
      {"daemon.pid",
       "daemon.pid",
       [](Scene& s) { testutil::write_file(s.home.path() / "daemon.pid", "4242"); },
       // What qor daemon run writes as it starts to serve.
       [](Scene& s) { return from_io(atomic::atomic_write(s.home.path() / "daemon.pid", "7")); },
       [](const Scene& s) { return s.home.path(); },
       {}},
  };
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& [name, bytes] : testutil::snapshot(folder)) out.insert(name);
  return out;
}

// One operation of the table per test, each with every fault at every call.
class FileFaults : public ::testing::TestWithParam<Operation> {};

TEST_P(FileFaults, FailWholeAndSayWhere) {
  install_sqlite_fault_vfs();
  const Operation& op = GetParam();
  const std::pair<fault::Call, const char*> calls[] = {{fault::Call::kWrite, "write"},
                                                       {fault::Call::kFlush, "flush"},
                                                       {fault::Call::kRename, "rename"},
                                                       {fault::Call::kLink, "link"}};
  const fault::Kind kinds[] = {fault::Kind::kNoSpace, fault::Kind::kIo, fault::Kind::kAccess,
                               fault::Kind::kQuota};
  int failed_cases = 0;
  for (const auto& [call, call_name] : calls) {
    for (const fault::Kind kind : kinds) {
      const std::string reason = platform::os_error_text(fault::os_code(kind));
      SCOPED_TRACE(op.name + ", fault at " + call_name + ": " + reason);
      Scene scene;
      ASSERT_NO_FATAL_FAILURE(op.prepare(scene));
      const fs::path folder = op.folder(scene);
      auto state = [&] {
        if (op.state) return op.state(scene);
        const fs::path file = folder / op.file;
        return fs::exists(file) ? testutil::read_file(file) : std::string("<none>");
      };
      const std::string before = state();
      const std::set<std::string> names_before = names_in(folder);

      Outcome r;
      int fired = 0;
      {
        fault::Scoped armed({call, kind, op.file});
        r = op.run(scene);
        fired = fault::failed_calls();
      }
      if (fired == 0) {  // the operation makes no such call
        EXPECT_TRUE(r.ok) << r.error;
        continue;
      }
      ++failed_cases;
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.error.find(op.file), std::string::npos) << r.error;
      // SQLite (the operations with a state of their own are the spool's)
      // keeps no system error for a failed commit: it names the fault in
      // its own words, a full disk only when a write said so.
      const bool full = call == fault::Call::kWrite &&
                        (kind == fault::Kind::kNoSpace || kind == fault::Kind::kQuota);
      const std::string sqlite_words = full ? "database or disk is full" : "disk I/O error";
      EXPECT_TRUE(r.error.find(reason) != std::string::npos ||
                  (op.state && r.error.find(sqlite_words) != std::string::npos))
          << r.error;
      if (r.exit) {
        EXPECT_EQ(*r.exit, 1) << r.error;
        EXPECT_EQ(line_count(r.error), 1u) << r.error;
      }
      EXPECT_EQ(state(), before);
      std::set<std::string> left;
      for (const std::string& name : names_in(folder)) {
        if (!names_before.count(name)) left.insert(name);
      }
      EXPECT_TRUE(left.empty()) << *left.begin();
    }
  }
  EXPECT_GT(failed_cases, 0) << op.name << ": no fault reached it";
}

INSTANTIATE_TEST_SUITE_P(Table, FileFaults, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name;  // "spool enqueue" -> SpoolEnqueue
                           bool word_start = true;
                           for (char c : info.param.name) {
                             const auto u = static_cast<unsigned char>(c);
                             if (!std::isalnum(u)) {
                               word_start = true;
                               continue;
                             }
                             name += word_start ? static_cast<char>(std::toupper(u)) : c;
                             word_start = false;
                           }
                           return name;
                         });

}  // namespace
}  // namespace qor::e2e
