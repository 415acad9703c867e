// The owl record: info.json in an owl's folder, written as compact JSON.
// This system only writes it; its readers are outside. Stateless.
#ifndef QOR_STORE_INFO_H_
#define QOR_STORE_INFO_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "common/io_error.h"

namespace qor::info {

// A process id as a number or as a text.
using InfoPid = std::variant<uint32_t, std::string>;

struct PsycheHostError {
  std::string reason;
  std::string ts;
  uint32_t attempts = 0;
};

// Fields in the order they are written. Optional fields are written only when
// present; a present empty text, 0 or false is written.
struct InfoJson {
  // The five required values, the pid as a number, every optional absent.
  InfoJson(std::string id, std::string started, uint32_t pid, std::string session_id,
           std::string state);

  std::string id;
  std::string started;
  InfoPid pid;
  std::string session_id;
  std::string state;
  std::optional<uint32_t> parent_pid;
  std::optional<std::string> cwd;
  std::optional<std::string> status;
  std::optional<uint64_t> last_active_ms;
  std::optional<std::string> driven_by;
  std::optional<uint32_t> viewer_count;
  std::optional<std::string> rest_state;
  std::optional<uint64_t> dormant_since_ms;
  std::optional<uint64_t> auto_suspend_after_ms;
  std::optional<std::string> resources;
  std::optional<std::string> home_subnet;
  std::optional<std::string> adapter;
  std::optional<PsycheHostError> psyche_host_error;
  std::optional<bool> controllable;
  std::optional<bool> input_backpressure;
};

// The compact JSON text; kInvalidData, with the JSON writer's message, when a
// text is not valid UTF-8.
IoResult<std::string> to_text(const InfoJson& record);

// Replaces `owl_dir`/info.json with to_text(record) atomically. The folder
// must exist (a missing one gives kNotFound and creates nothing).
IoResult<void> write_info(const std::filesystem::path& owl_dir, const InfoJson& record);

}  // namespace qor::info

#endif  // QOR_STORE_INFO_H_
