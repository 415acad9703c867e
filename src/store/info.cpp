/*
 * Turns an InfoJson into compact JSON and writes it atomically as info.json. The required fields
 * are set first and the optional ones follow in field order, each only when present; the object
 * keeps this insertion order, as the tests' expected text shows. Serialisation finishes before the
 * file is touched, so a bad text leaves the folder as it was.
 */
#include "store/info.h"

#include "common/json.h"
#include "store/atomic.h"
#include "store/perch.h"

namespace qor::info {

InfoJson::InfoJson(std::string id_, std::string started_, uint32_t pid_, std::string session_id_,
                   std::string state_)
    : id(std::move(id_)),
      started(std::move(started_)),
      pid(pid_),
      session_id(std::move(session_id_)),
      state(std::move(state_)) {}

namespace {

// Writes the key only when the optional holds a value. A held 0, false or empty text is still
// written.
template <class T>
void put_opt(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace

IoResult<std::string> to_text(const InfoJson& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["started"] = r.started;
  // A numeric pid is written as a JSON number and a text pid as a JSON string.
  if (const uint32_t* n = std::get_if<uint32_t>(&r.pid)) {
    j["pid"] = *n;
  } else {
    j["pid"] = std::get<std::string>(r.pid);
  }
  j["session_id"] = r.session_id;
  j["state"] = r.state;
  put_opt(j, "parent_pid", r.parent_pid);
  put_opt(j, "cwd", r.cwd);
  put_opt(j, "status", r.status);
  put_opt(j, "last_active_ms", r.last_active_ms);
  put_opt(j, "driven_by", r.driven_by);
  put_opt(j, "viewer_count", r.viewer_count);
  put_opt(j, "rest_state", r.rest_state);
  put_opt(j, "dormant_since_ms", r.dormant_since_ms);
  put_opt(j, "auto_suspend_after_ms", r.auto_suspend_after_ms);
  put_opt(j, "resources", r.resources);
  put_opt(j, "home_subnet", r.home_subnet);
  put_opt(j, "adapter", r.adapter);
  // The error is written as a nested object, in its place between adapter and controllable.
  if (r.psyche_host_error) {
    Json e = Json::object();
    e["reason"] = r.psyche_host_error->reason;
    e["ts"] = r.psyche_host_error->ts;
    e["attempts"] = r.psyche_host_error->attempts;
    j["psyche_host_error"] = std::move(e);
  }
  put_opt(j, "controllable", r.controllable);
  put_opt(j, "input_backpressure", r.input_backpressure);
  // The dump can throw, for example on text that is not valid UTF-8. The exception is turned into
  // kInvalidData carrying the writer's message.
  try {
    return j.dump();
  } catch (const Json::exception& e) {
    return err(IoError(IoKind::kInvalidData, e.what()));
  }
}

IoResult<void> write_info(const std::filesystem::path& owl_dir, const InfoJson& record) {
  IoResult<std::string> text = to_text(record);
  // Returning here before atomic_write means a failed conversion creates no file.
  if (!text) return err(std::move(text).error());
  return atomic::atomic_write(perch::info_path(owl_dir), *text);
}

}  // namespace qor::info
