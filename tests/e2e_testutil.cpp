#include "e2e_testutil.h"

#include <gtest/gtest.h>

#include <functional>

#include "hub/seedmap.h"
#include "platform/spawn.h"
#include "registry/registry.h"
#include "store/info.h"
#include "store/perch.h"
#include "testutil/files.h"
#include "wire/endpoint.h"
#include "wire/service.h"
#include "wire/transport.h"

namespace qor::e2e {

QorRun run_qor(const std::vector<std::string>& args) {
  IoResult<platform::CapturedRun> r = platform::run_captured(QOR_EXE, args);
  if (!r.ok()) {
    ADD_FAILURE() << "qor did not start: " << r.error().message;
    return {};
  }
  return QorRun{r->exit_code.value_or(-1), r->out, r->err};
}

size_t line_count(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

Home::Home(const std::string& owner) { add_owner(owner); }

void Home::add_owner(const std::string& owner) {
  const fs::path owl = *perch::owl_dir(owner);
  fs::create_directories(owl);
  IoResult<void> w = info::write_info(owl, info::InfoJson(owner, "0", 1, "sid", "live_agent"));
  EXPECT_TRUE(w.ok()) << w.error().message;
}

void Home::install_adapter(const std::string& name, const std::string& manifest_text) {
  const fs::path src = path() / "srcs" / name;
  fs::create_directories(src);
  testutil::write_file(src / "manifest.toml", manifest_text);
  auto r = registry::register_adapter(perch::adapters_dir(), src, 1000);
  ASSERT_TRUE(r.ok()) << r.error().debug_text();
}

fs::path Home::shell_dir(const std::string& owner, const std::string& id) const {
  return *perch::shell_dir(perch::owlery_dir(), owner, id);
}

std::string shell_manifest(const std::string& name, const std::string& spawn) {
  return "[adapter]\n"
         "name = \"" +
         name +
         "\"\n"
         "kind = \"shell\"\n"
         "version = \"1\"\n"
         "min_qor_core_version = \"0\"\n"
         "\n"
         "[shell]\n"
         "spawn = '" +
         spawn +
         "'\n"
         "\n"
         "[shell.drive]\n"
         "types = [\"stick\"]\n";
}

// One socket service on a thread of its own; stopped by its flag (which a
// seed "stop" request sets too) and a wake-up connection.
struct InProcessDaemon::Service {
  using MakeBody = std::function<service::ConnBody(std::shared_ptr<std::atomic<bool>> stop)>;

  std::string name;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;

  Service(std::string n, const MakeBody& make_body) : name(std::move(n)) {
    IoResult<platform::LocalListener> listener = transport::bind(name);
    if (!listener.ok()) throw std::runtime_error("bind " + name + ": " + listener.error().message);
    thread = std::thread(
        [l = std::move(listener).value(), stop = stop, body = make_body(stop)]() mutable {
          try {
            (void)service::accept_loop(
                l, [stop] { return stop->load(); }, body);
          } catch (...) {
          }
        });
  }
  ~Service() {
    stop->store(true);
    (void)transport::connect(name);
    thread.join();
  }
};

InProcessDaemon::InProcessDaemon() : hub_(std::make_shared<drivehub::DriveHub>()) {
  auto hub = hub_;
  drive_ = std::make_unique<Service>(transport::drive_socket_name(), [hub](auto) {
    return [hub](platform::LocalStream s) { drivehub::conn_thread(std::move(s), hub); };
  });
  auto map = std::make_shared<seedmap::SeedMap>();
  const std::string seed_name = transport::seed_socket_name();
  seed_ = std::make_unique<Service>(seed_name,
                                    [map, seed_name](std::shared_ptr<std::atomic<bool>> stop) {
                                      return [map, stop, seed_name](platform::LocalStream s) {
                                        seedmap::conn_thread(std::move(s), map, stop, seed_name);
                                      };
                                    });
}

InProcessDaemon::~InProcessDaemon() = default;

}  // namespace qor::e2e
