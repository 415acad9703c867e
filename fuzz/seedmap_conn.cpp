// The seed map's connection handler, fed a client's requests over a socket
// pair: puts, takes, pings and stops in every accepted form, kinds it does
// not know, payloads that do not decode, and hostile endings.
//
// Properties: every reply is exactly what a model map answers (a put echoes
// the seed in field order, a take hands out what was put last, once); the
// connection ends after "stopping" with the stop flag set, and with an error
// exactly when the hello is refused or a payload does not decode; the map
// holds what the model holds afterwards.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client_bytes.h"
#include "fuzz_check.h"
#include "hub/seedmap_service.h"
#include "wire/codec.h"
#include "wire_stream.h"

namespace {

using namespace qor;
using fuzz::check;

struct Reply {
  std::string kind;
  Json payload;
};

struct Model {
  std::map<uint32_t, seed::Seed> seeds;
  std::set<uint32_t> pids;  // every parent process id named
  std::vector<Reply> replies;
  bool stops = false;
  bool ends_with_error = false;
};

// The seed as the map must write it: fields in order, cwd only when present.
Json seed_json(const seed::Seed& s) {
  Json j = Json::object();
  j["parent_pid"] = s.parent_pid;
  j["session_id"] = s.session_id;
  if (s.cwd) j["cwd"] = *s.cwd;
  j["created"] = s.created;
  return j;
}

Json seed_result(const std::optional<seed::Seed>& s) {
  Json j = Json::object();
  if (s) j["seed"] = seed_json(*s);
  return j;
}

uint32_t pick_pid(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 3)
                          : in.ConsumeIntegral<uint32_t>();
}

std::string client(FuzzedDataProvider& in, Model& m) {
  std::string out;
  if (!fuzz::hello_bytes(in, out)) {
    m.ends_with_error = true;
    return out + in.ConsumeRemainingBytesAsString();
  }
  while (in.remaining_bytes() > 0) {
    const int op = in.ConsumeIntegralInRange(0, 15);
    const uint32_t pid = pick_pid(in);
    if (op <= 5) {  // seed_put
      seed::Seed s{pid, fuzz::pick_text(in), std::nullopt, fuzz::pick_text(in)};
      if (in.ConsumeBool()) s.cwd = fuzz::pick_text(in);
      const std::vector<fuzz::Field> f = {
          {"parent_pid", std::to_string(pid)},
          {"session_id", fuzz::json_string_text(s.session_id)},
          {"cwd", s.cwd ? fuzz::json_string_text(*s.cwd) : "null", false},
          {"created", fuzz::json_string_text(s.created)}};
      out += fuzz::framed(fuzz::envelope_text(in, "seed_put", fuzz::record_text(in, f)));
      m.seeds[pid] = s;
      m.pids.insert(pid);
      m.replies.push_back({"seed_result", seed_result(s)});
    } else if (op <= 10) {  // seed_take
      out += fuzz::framed(fuzz::envelope_text(
          in, "seed_take", fuzz::record_text(in, {{"parent_pid", std::to_string(pid)}})));
      std::optional<seed::Seed> taken;
      if (auto it = m.seeds.find(pid); it != m.seeds.end()) {
        taken = it->second;
        m.seeds.erase(it);
      }
      m.pids.insert(pid);
      m.replies.push_back({"seed_result", seed_result(taken)});
    } else if (op == 11) {
      out += fuzz::framed(fuzz::envelope_text(in, "ping", in.ConsumeBool() ? "null" : "[]"));
      m.replies.push_back({"pong", nullptr});
    } else if (op == 12) {  // nothing more is read after a stop
      out += fuzz::framed(fuzz::envelope_text(in, "stop", "null"));
      m.replies.push_back({"stopping", nullptr});
      m.stops = true;
      return out + in.ConsumeRemainingBytesAsString();
    } else if (op == 13) {  // a kind the map does not know: ignored
      std::string kind = fuzz::pick_text(in);
      for (const char* known : {"seed_put", "seed_take", "ping", "stop"}) {
        if (kind == known) kind += "!";
      }
      out += fuzz::framed(fuzz::envelope_text(in, kind, "{\"parent_pid\":1}"));
    } else if (op == 14) {  // a payload that does not decode: the end
      static const char* const kBadPids[] = {"-1", "4294967296", "\"7\"", "1.5"};
      if (in.ConsumeBool()) {
        const std::string bad_pid = kBadPids[in.ConsumeIntegralInRange(0, 3)];
        out += fuzz::framed(
            fuzz::envelope_text(in, "seed_take", fuzz::record_text(in, {{"parent_pid", bad_pid}})));
      } else {
        const std::vector<fuzz::Field> f = {{"parent_pid", std::to_string(pid)},
                                            {"session_id", "\"s\""},
                                            {"cwd", "null", false},
                                            {"created", "\"c\""}};
        out += fuzz::framed(fuzz::envelope_text(in, "seed_put", fuzz::bad_record_text(in, f)));
      }
      m.ends_with_error = true;
      return out + in.ConsumeRemainingBytesAsString();
    } else {
      return out + fuzz::hostile_tail(in);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxStreamInput / 2) return -1;
  FuzzedDataProvider in(data, size);
  Model model;
  const std::string bytes = client(in, model);
  if (bytes.size() > fuzz::kMaxStreamInput) return -1;

  seedmap::SeedMap map;
  std::atomic<bool> stop{false};
  // Nobody listens on this name: the wake-up connection after a stop fails, which is ignored.
  fuzz::FedStream conn =
      fuzz::serve_requests(bytes, model.ends_with_error, [&](platform::LocalStream& s) {
        return seedmap::serve_conn(s, map, stop, "qor-fuzz-seedmap-nobody-listens");
      });
  check(stop.load() == model.stops, "the stop flag is set exactly by a stop");
  platform::LocalStream& client_end = conn.writer;

  for (const Reply& want : model.replies) {
    auto reply = codec::read_envelope(client_end);
    check(reply.ok() && reply->kind == want.kind, "every request is answered in order", want.kind);
    check(reply->payload == want.payload, "the reply is the model's",
          dump_json(reply->payload) + " instead of " + dump_json(want.payload));
  }
  check(fuzz::drain(client_end).empty(), "nothing more is sent");

  for (uint32_t pid : model.pids) {
    auto it = model.seeds.find(pid);
    const std::optional<seed::Seed> want =
        it != model.seeds.end() ? std::optional<seed::Seed>(it->second) : std::nullopt;
    check(map.take(pid) == want, "the map holds what the model holds", std::to_string(pid));
  }
  return 0;
}
