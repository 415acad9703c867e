#include "hub/seedmap_service.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protocol/seedmap_records.h"
#include "wire/codec.h"
#include "wire/frame.h"
#include "wire/request.h"
#include "wire/service.h"
#include "wire/transport.h"

namespace qor::seedmap {
namespace {

IoError invalid(std::string message) { return IoError(IoKind::kInvalidData, std::move(message)); }

// The requests the map reads; their keys as their records declare them.
std::span<const codec::PayloadShape> request_shapes() {
  static const auto& shapes = *new std::vector<codec::PayloadShape>{
      {"seed_put", {"parent_pid", "session_id", "cwd", "created"}}, {"seed_take", {"parent_pid"}}};
  return shapes;
}

}  // namespace

IoResult<void> serve(const std::string& name, std::shared_ptr<SeedMap> map) {
  auto listener = transport::bind(name);
  if (!listener) return err(std::move(listener).error());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  return service::accept_loop(
      listener.value(), [stop] { return stop->load(); },
      [map, stop, name](platform::LocalStream s, const codec::ReadBounds& bounds) {
        conn_thread(std::move(s), map, stop, name, bounds);
      });
}

void conn_thread(platform::LocalStream stream, std::shared_ptr<SeedMap> map,
                 std::shared_ptr<std::atomic<bool>> stop, std::string name,
                 const codec::ReadBounds& bounds) {
  (void)serve_conn(stream, *map, *stop, name, bounds);
}

IoResult<void> serve_conn(platform::LocalStream& stream, SeedMap& map, std::atomic<bool>& stop,
                          const std::string& name, const codec::ReadBounds& bounds,
                          codec::FrameBudget& answers) {
  auto handle = [&](const frame::Envelope& envelope, arrival::Seq) -> IoResult<service::Next> {
    const std::string& kind = envelope.kind;
    if (kind == "seed_put") {
      auto s = frame::read_payload(envelope, &from_json<seed::Seed>);
      if (!s) return err(invalid(std::move(s).error()));
      // The answer, a copy of the seed, is built and has its share before
      // the seed is stored: a put that cannot be answered stores nothing.
      auto reply = codec::encode_frame(seed_result(SeedResult{s.value()}));
      if (!reply) return err(std::move(reply).error());
      auto share = answers::share_for(answers, reply->size(), answers::kAnswerShareWait);
      if (!share) return err(answers::no_room(reply->size()));
      if (auto refused = map.put(std::move(s).value())) return err(invalid(*refused));
      if (auto sent = stream.write_all(reply->data(), reply->size()); !sent) {
        return err(std::move(sent).error());
      }
      return service::Next::kAnswered;
    } else if (kind == "seed_take") {
      auto req = frame::read_payload(envelope, &from_json<TakeReq>);
      if (!req) return err(invalid(std::move(req).error()));
      std::optional<seed::Seed> taken = map.take(req->parent_pid);
      auto reply = codec::encode_frame(seed_result(SeedResult{taken}));
      if (!reply) return err(std::move(reply).error());
      auto share = answers::share_for(answers, reply->size(), answers::kAnswerShareWait);
      if (!share) {
        if (taken) map.put_back(std::move(*taken));
        return err(answers::no_room(reply->size()));
      }
      taken.reset();
      // A failed reply loses the seed taken: it is not put back.
      if (auto sent = stream.write_all(reply->data(), reply->size()); !sent) {
        return err(std::move(sent).error());
      }
      return service::Next::kAnswered;
    } else if (kind == "stop") {
      if (auto sent = codec::write_envelope(stream, frame::Envelope::make("stopping", nullptr));
          !sent) {
        return err(std::move(sent).error());  // not stopped
      }
      stop.store(true);
      // Wakes the accept loop so that it sees the flag; if this fails the
      // loop stops at the next connection instead.
      (void)transport::connect(name);
      return service::Next::kEnd;
    } else if (kind == "ping") {
      if (auto sent = codec::write_envelope(stream, frame::Envelope::make("pong", nullptr));
          !sent) {
        return err(std::move(sent).error());
      }
      return service::Next::kAnswered;
    }
    return service::Next::kOneWay;  // an unknown kind, ignored
  };
  return service::serve_requests(stream, request_shapes(), handle, bounds);
}

}  // namespace qor::seedmap
