#include "hub/seedmap.h"

#include <span>
#include <utility>
#include <vector>

#include "common/json_record.h"
#include "common/text.h"
#include "wire/codec.h"
#include "wire/endpoint.h"
#include "wire/request.h"
#include "wire/service.h"
#include "wire/transport.h"

namespace qor::seedmap {
namespace {

IoError invalid(std::string message) { return IoError(IoKind::kInvalidData, std::move(message)); }

const JsonRecord<TakeReq>& take_record() {
  static const auto& record = *new JsonRecord<TakeReq>{
      "struct TakeReq", {json_required_key("parent_pid", &TakeReq::parent_pid, json_u32)}};
  return record;
}

// {} when there is no seed.
const JsonRecord<SeedResult>& seed_result_record() {
  static const auto& record = *new JsonRecord<SeedResult>{
      "struct SeedResult",
      {json_optional_key("seed", &SeedResult::seed, seed::from_json, seed::to_json)}};
  return record;
}

// The requests the map reads; their keys as their records declare them.
std::span<const codec::PayloadShape> request_shapes() {
  static const auto& shapes = *new std::vector<codec::PayloadShape>{
      {"seed_put", {"parent_pid", "session_id", "cwd", "created"}},
      {"seed_take", {"parent_pid"}}};
  return shapes;
}

// Sends `request` and reads a reply of kind `expected`.
IoResult<frame::Envelope> expect_reply(const std::string& name, const frame::Envelope& request,
                                       std::string_view expected) {
  auto reply = transport::call(name, request);
  if (!reply) return reply;
  if (reply->kind != expected) {
    return err(invalid("expected " + std::string(expected) + ", got kind " + debug_quote(reply->kind)));
  }
  return reply;
}

IoResult<SeedResult> seed_result_of(IoResult<frame::Envelope> reply) {
  if (!reply) return err(std::move(reply).error());
  auto result = SeedResult::from_json(reply->payload);
  if (!result) return err(invalid(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace

Json TakeReq::to_json() const { return take_record().write(*this); }

Result<TakeReq, std::string> TakeReq::from_json(const Json& v) { return take_record().read(v); }

Json SeedResult::to_json() const { return seed_result_record().write(*this); }

Result<SeedResult, std::string> SeedResult::from_json(const Json& v) {
  return seed_result_record().read(v);
}

void SeedMap::put(seed::Seed s) {
  const uint32_t key = s.parent_pid;
  std::lock_guard<std::mutex> lock(mu_);
  seeds_.insert_or_assign(key, std::move(s));
}

std::optional<seed::Seed> SeedMap::take(uint32_t parent_pid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = seeds_.find(parent_pid);
  if (it == seeds_.end()) return std::nullopt;
  seed::Seed s = std::move(it->second);
  seeds_.erase(it);
  return s;
}

frame::Envelope seed_result(const SeedResult& result) {
  return frame::Envelope::make("seed_result", result.to_json());
}

IoResult<void> serve(const std::string& name, std::shared_ptr<SeedMap> map) {
  auto listener = transport::bind(name);
  if (!listener) return err(std::move(listener).error());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  return service::accept_loop(
      listener.value(), [stop] { return stop->load(); },
      [map, stop, name](platform::LocalStream s) { conn_thread(std::move(s), map, stop, name); });
}

void conn_thread(platform::LocalStream stream, std::shared_ptr<SeedMap> map,
                 std::shared_ptr<std::atomic<bool>> stop, std::string name) {
  (void)serve_conn(stream, *map, *stop, name);
}

IoResult<void> serve_conn(platform::LocalStream& stream, SeedMap& map, std::atomic<bool>& stop,
                          const std::string& name) {
  auto handle = [&](const frame::Envelope& envelope) -> IoResult<service::Next> {
    const std::string& kind = envelope.kind;
    if (kind == "seed_put") {
      auto s = frame::read_payload(envelope, &seed::from_json);
      if (!s) return err(invalid(std::move(s).error()));
      seed::Seed copy = s.value();
      map.put(std::move(s).value());
      if (auto sent = codec::write_envelope(stream, seed_result(SeedResult{std::move(copy)})); !sent) {
        return err(std::move(sent).error());
      }
    } else if (kind == "seed_take") {
      auto req = frame::read_payload(envelope, &TakeReq::from_json);
      if (!req) return err(invalid(std::move(req).error()));
      // A failed reply loses the seed taken: it is not put back.
      if (auto sent = codec::write_envelope(stream, seed_result(SeedResult{map.take(req->parent_pid)}));
          !sent) {
        return err(std::move(sent).error());
      }
    } else if (kind == "stop") {
      if (auto sent = codec::write_envelope(stream, frame::Envelope::make("stopping", nullptr)); !sent) {
        return err(std::move(sent).error());  // not stopped
      }
      stop.store(true);
      // Wakes the accept loop so that it sees the flag; if this fails the
      // loop stops at the next connection instead.
      (void)transport::connect(name);
      return service::Next::kEnd;
    } else if (kind == "ping") {
      if (auto sent = codec::write_envelope(stream, frame::Envelope::make("pong", nullptr)); !sent) {
        return err(std::move(sent).error());
      }
    }
    return service::Next::kReadOn;
  };
  return service::serve_requests(stream, request_shapes(), handle);
}

IoResult<platform::LocalStream> connect(const std::string& name) { return transport::dial(name); }

IoResult<void> ping(const std::string& name, std::chrono::milliseconds within) {
  auto reply = transport::call(name, frame::Envelope::make("ping", nullptr), within);
  if (!reply) return err(std::move(reply).error());
  if (reply->kind != "pong") return err(invalid("expected pong"));
  return {};
}

bool daemon_is_up(const std::filesystem::path& home) {
  return ping(transport::seed_socket_name(home)).ok();
}

IoResult<SeedResult> send_seed_put(const std::string& name, const seed::Seed& s) {
  return seed_result_of(
      expect_reply(name, frame::Envelope::make("seed_put", seed::to_json(s)), "seed_result"));
}

IoResult<SeedResult> send_seed_take(const std::string& name, uint32_t parent_pid) {
  return seed_result_of(expect_reply(
      name, frame::Envelope::make("seed_take", TakeReq{parent_pid}.to_json()), "seed_result"));
}

IoResult<void> send_stop(const std::string& name) {
  auto reply = expect_reply(name, frame::Envelope::make("stop", nullptr), "stopping");
  if (!reply) return err(std::move(reply).error());
  return {};
}

}  // namespace qor::seedmap
