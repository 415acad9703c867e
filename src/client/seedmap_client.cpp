#include "client/seedmap_client.h"

#include <string_view>
#include <utility>

#include "common/text.h"
#include "wire/endpoint.h"
#include "wire/frame.h"
#include "wire/transport.h"

namespace qor::seedmap {
namespace {

IoError invalid(std::string message) { return IoError(IoKind::kInvalidData, std::move(message)); }

// Sends `request` and reads a reply of kind `expected`.
IoResult<frame::Envelope> expect_reply(const std::string& name, const frame::Envelope& request,
                                       std::string_view expected) {
  auto reply = transport::call(name, request);
  if (!reply) return reply;
  if (reply->kind != expected) {
    return err(
        invalid("expected " + std::string(expected) + ", got kind " + debug_quote(reply->kind)));
  }
  return reply;
}

IoResult<SeedResult> seed_result_of(IoResult<frame::Envelope> reply) {
  if (!reply) return err(std::move(reply).error());
  auto result = from_json<SeedResult>(reply->payload);
  if (!result) return err(invalid(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace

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
      expect_reply(name, frame::Envelope::make("seed_put", to_json(s)), "seed_result"));
}

IoResult<SeedResult> send_seed_take(const std::string& name, uint32_t parent_pid) {
  return seed_result_of(expect_reply(
      name, frame::Envelope::make("seed_take", to_json(TakeReq{parent_pid})), "seed_result"));
}

IoResult<void> send_stop(const std::string& name) {
  auto reply = expect_reply(name, frame::Envelope::make("stop", nullptr), "stopping");
  if (!reply) return err(std::move(reply).error());
  return {};
}

}  // namespace qor::seedmap
