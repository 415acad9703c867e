// The shell record (read from arbitrary info.json text and written back) and
// the owl record (written from arbitrary values and read back).
//
// Properties: a shell record that loads writes back in the indented form,
// key by key in field order, which loads back equal; a record only loads
// from a strict JSON text whose type is "Shell". An owl record writes as the
// compact object of its present fields in field order, exactly as a JSON
// writer given those values; a text that is not UTF-8 fails it as invalid
// data.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "platform/file.h"
#include "store/info.h"
#include "store/shellinfo.h"

namespace {

using namespace qor;
using fuzz::check;

// One folder for the whole run, removed at exit; in memory when the machine
// has /dev/shm, since every input writes files.
class ShellDir {
 public:
  ShellDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "qor-fuzz-shell-XXXXXX").string();
    check(::mkdtemp(tmpl.data()) != nullptr, "a temporary folder can be made");
    path_ = tmpl;
  }
  ~ShellDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string indented(const shellinfo::ShellInfo& s) {
  std::string out = "{\n  \"type\": " + dump_json(Json(s.type)) +
                    ",\n  \"owner\": " + dump_json(Json(s.owner)) +
                    ",\n  \"adapter_name\": " + dump_json(Json(s.adapter_name)) +
                    ",\n  \"status\": " + dump_json(Json(s.status));
  if (s.alias) out += ",\n  \"alias\": " + dump_json(Json(*s.alias));
  return out + "\n}";
}

void check_shell_record(std::string_view text) {
  static ShellDir dir;
  check(platform::write_file(dir.path() / "info.json", text).ok(), "info.json can be written");
  const std::optional<shellinfo::ShellInfo> info = shellinfo::load(dir.path());
  if (!info) return;
  auto strict = parse_json(text, RepeatedKeys::kReject);
  check(strict.ok(), "a record loads only from strict JSON", text);
  const Json& type = strict->is_array() ? (*strict)[0] : (*strict)["type"];
  check(type == "Shell" && info->type == "Shell", "a record loads only when its type is Shell",
        text);
  auto written = shellinfo::to_text(*info);
  check(written.ok() && *written == indented(*info), "a record writes in the indented form", text);
  check(shellinfo::save(dir.path(), *info).ok(), "a record that loaded can be saved");
  const std::optional<shellinfo::ShellInfo> back = shellinfo::load(dir.path());
  check(back.has_value() && *back == *info, "a saved record loads back equal", *written);
}

void check_owl_record(FuzzedDataProvider& in) {
  bool utf8 = true;
  auto text = [&] {
    std::string s = in.ConsumeRandomLengthString(16);
    utf8 = utf8 && is_valid_utf8(s);
    return s;
  };
  // The record, and beside it the object a JSON writer makes of its present
  // fields in field order (dumped only when every text is UTF-8).
  info::InfoJson r(text(), text(), in.ConsumeIntegral<uint32_t>(), text(), text());
  if (in.ConsumeBool()) r.pid = text();
  Json want = Json::object();
  want["id"] = r.id;
  want["started"] = r.started;
  if (const auto* n = std::get_if<uint32_t>(&r.pid)) {
    want["pid"] = *n;
  } else {
    want["pid"] = std::get<std::string>(r.pid);
  }
  want["session_id"] = r.session_id;
  want["state"] = r.state;
  auto maybe = [&](const char* key, auto& field, auto make) {
    if (!in.ConsumeBool()) return;
    field = make();
    want[key] = *field;
  };
  auto u32 = [&] { return in.ConsumeIntegral<uint32_t>(); };
  auto u64 = [&] { return in.ConsumeIntegral<uint64_t>(); };
  auto flag = [&] { return in.ConsumeBool(); };
  maybe("parent_pid", r.parent_pid, u32);
  maybe("cwd", r.cwd, text);
  maybe("status", r.status, text);
  maybe("last_active_ms", r.last_active_ms, u64);
  maybe("driven_by", r.driven_by, text);
  maybe("viewer_count", r.viewer_count, u32);
  maybe("rest_state", r.rest_state, text);
  maybe("dormant_since_ms", r.dormant_since_ms, u64);
  maybe("auto_suspend_after_ms", r.auto_suspend_after_ms, u64);
  maybe("resources", r.resources, text);
  maybe("home_subnet", r.home_subnet, text);
  maybe("adapter", r.adapter, text);
  if (in.ConsumeBool()) {
    r.psyche_host_error = info::PsycheHostError{text(), text(), u32()};
    Json e = Json::object();
    e["reason"] = r.psyche_host_error->reason;
    e["ts"] = r.psyche_host_error->ts;
    e["attempts"] = r.psyche_host_error->attempts;
    want["psyche_host_error"] = e;
  }
  maybe("controllable", r.controllable, flag);
  maybe("input_backpressure", r.input_backpressure, flag);

  auto written = info::to_text(r);
  if (!utf8) {
    check(!written.ok() && written.error().kind == IoKind::kInvalidData,
          "an owl record with a text that is not UTF-8 fails as invalid data");
    return;
  }
  check(written.ok() && *written == dump_json(want),
        "an owl record writes the compact object of its present fields in order",
        written ? *written + " instead of " + dump_json(want) : written.error().message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  if (data[0] % 2 == 0) {
    check_shell_record(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    FuzzedDataProvider in(data + 1, size - 1);
    check_owl_record(in);
  }
  return 0;
}
