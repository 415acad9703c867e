/*
 * Client calls to the seed map daemon, each opening its own connection through transport::call.
 * Replies pass through expect_reply, which checks the kind. Seed replies then go through
 * seed_result_of, which decodes the payload as SeedResult and prefixes any decode error with the
 * socket name.
 */
#include "client/seedmap_client.h"

#include <string_view>
#include <utility>

#include "client/answer.h"
#include "wire/endpoint.h"
#include "wire/frame.h"
#include "wire/transport.h"

namespace qor::seedmap {
namespace {

// Sends `request` and reads a reply of kind `expected`.
IoResult<frame::Envelope> expect_reply(const std::string& name, const frame::Envelope& request,
                                       std::string_view expected) {
  return client::expect_kind(name, transport::call(name, request), expected);
}

IoResult<SeedResult> seed_result_of(const std::string& name, IoResult<frame::Envelope> reply) {
  // A transport error or a reply of the wrong kind is passed on as it is.
  if (!reply) return err(std::move(reply).error());
  auto result = from_json<SeedResult>(reply->payload);
  if (!result) return err(client::bad_answer(name, result.error()));
  return std::move(result).value();
}

}  // namespace

IoResult<platform::LocalStream> connect(const std::string& name) { return transport::dial(name); }

// A wrong answer fails with exactly "expected pong": a fixed text, with no
// socket name in it.
IoResult<void> ping(const std::string& name, std::chrono::milliseconds within) {
  // The ping carries a null payload, and only the reply's kind is checked, never its payload.
  auto reply = transport::call(name, frame::Envelope::make("ping", nullptr), within);
  if (!reply) return err(std::move(reply).error());
  if (reply->kind != "pong") return err(IoError(IoKind::kInvalidData, "expected pong"));
  return {};
}

bool daemon_is_up(const std::filesystem::path& home) {
  // Any failure, whether no daemon is listening, a timeout or a wrong reply, gives false. The ping
  // waits for the default kPingWithin.
  return ping(transport::seed_socket_name(home)).ok();
}

IoResult<SeedResult> send_seed_put(const std::string& name, const seed::Seed& s) {
  return seed_result_of(
      name, expect_reply(name, frame::Envelope::make("seed_put", to_json(s)), "seed_result"));
}

IoResult<SeedResult> send_seed_take(const std::string& name, uint32_t parent_pid) {
  return seed_result_of(
      name, expect_reply(name, frame::Envelope::make("seed_take", to_json(TakeReq{parent_pid})),
                         "seed_result"));
}

IoResult<void> send_stop(const std::string& name) {
  // Only the reply's kind matters here; the payload of "stopping" is not read.
  auto reply = expect_reply(name, frame::Envelope::make("stop", nullptr), "stopping");
  if (!reply) return err(std::move(reply).error());
  return {};
}

}  // namespace qor::seedmap
