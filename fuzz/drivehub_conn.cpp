// The drive hub's connection handler, fed a client's requests over a socket
// pair: writes, takes and clears in every accepted form, kinds it does not
// know, payloads that do not decode, and hostile endings.
//
// Properties: each "drive_result" is exactly what a model slot table (keyed
// by owner and shell id apart) answers; nothing else is sent; the connection
// ends with an error exactly when the hello is refused or a known kind's
// payload does not decode, and requests after that change nothing; the hub
// holds what the model holds afterwards.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client_bytes.h"
#include "fuzz_check.h"
#include "hub/drivehub_service.h"
#include "wire/codec.h"
#include "wire_stream.h"

namespace {

using namespace qor;
using fuzz::check;
using Key = std::pair<std::string, std::string>;

struct Slot {
  std::string token, frame;
};

struct Model {
  std::map<Key, Slot> slots;
  std::vector<std::optional<std::string>> replies;  // one per take: the frame served
  std::set<Key> keys;                               // every slot named
  std::map<Key, std::string> last_token;
  bool ends_with_error = false;
};

std::string text(const std::string& s) { return fuzz::json_string_text(s); }

// Builds the client's bytes and what the hub must do with them.
std::string client(FuzzedDataProvider& in, Model& m) {
  std::string out;
  if (!fuzz::hello_bytes(in, out)) {
    m.ends_with_error = true;
    return out + in.ConsumeRemainingBytesAsString();
  }
  while (in.remaining_bytes() > 0) {
    const int op = in.ConsumeIntegralInRange(0, 15);
    const std::string owner = fuzz::pick_text(in), shell = fuzz::pick_text(in);
    const Key key{owner, shell};
    if (op <= 5) {  // drive_write
      const std::string token = fuzz::pick_text(in), frame = fuzz::pick_text(in);
      const std::vector<fuzz::Field> f = {{"owner", text(owner)},
                                          {"shell_id", text(shell)},
                                          {"token", text(token)},
                                          {"frame", text(frame)}};
      out += fuzz::framed(fuzz::envelope_text(in, "drive_write", fuzz::record_text(in, f)));
      m.slots[key] = Slot{token, frame};
      m.keys.insert(key);
      m.last_token[key] = token;
    } else if (op <= 10) {  // drive_take
      std::string token = fuzz::pick_text(in);
      if (in.ConsumeBool() && m.slots.count(key)) token = m.slots[key].token;
      const std::vector<fuzz::Field> f = {
          {"owner", text(owner)}, {"shell_id", text(shell)}, {"token", text(token)}};
      out += fuzz::framed(fuzz::envelope_text(in, "drive_take", fuzz::record_text(in, f)));
      auto it = m.slots.find(key);
      std::optional<std::string> served;
      if (it != m.slots.end()) {
        if (it->second.token == token) served = it->second.frame;
        m.slots.erase(it);
      }
      m.replies.push_back(served);
      m.keys.insert(key);
    } else if (op <= 12) {  // drive_clear
      const std::vector<fuzz::Field> f = {{"owner", text(owner)}, {"shell_id", text(shell)}};
      out += fuzz::framed(fuzz::envelope_text(in, "drive_clear", fuzz::record_text(in, f)));
      m.slots.erase(key);
      m.keys.insert(key);
    } else if (op == 13) {  // a kind the hub does not know: ignored
      std::string kind = fuzz::pick_text(in);
      if (kind == "drive_write" || kind == "drive_take" || kind == "drive_clear") kind += " ";
      out +=
          fuzz::framed(fuzz::envelope_text(in, kind, in.ConsumeBool() ? "null" : "{\"owner\":[]}"));
    } else if (op == 14) {  // a known kind whose payload does not decode: the end
      static const char* const kKinds[] = {"drive_write", "drive_take", "drive_clear"};
      const char* kind = kKinds[in.ConsumeIntegralInRange(0, 2)];
      const std::vector<fuzz::Field> f = {{"owner", text(owner)},
                                          {"shell_id", text(shell)},
                                          {"token", "\"t\""},
                                          {"frame", "\"f\""}};
      const size_t fields = std::string(kind) == "drive_write"  ? 4
                            : std::string(kind) == "drive_take" ? 3
                                                                : 2;
      out += fuzz::framed(fuzz::envelope_text(
          in, kind,
          fuzz::bad_record_text(in, std::vector<fuzz::Field>(f.begin(), f.begin() + fields))));
      m.ends_with_error = true;
      return out + in.ConsumeRemainingBytesAsString();
    } else {  // the client ends badly: nothing after this is read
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

  drivehub::DriveHub hub;
  fuzz::FedStream conn =
      fuzz::serve_requests(bytes, model.ends_with_error,
                           [&](platform::LocalStream& s) { return drivehub::serve_conn(s, hub); });
  platform::LocalStream& client_end = conn.writer;

  for (const std::optional<std::string>& want : model.replies) {
    auto reply = codec::read_envelope(client_end);
    check(reply.ok() && reply->kind == "drive_result", "every take is answered by a drive_result");
    Json payload = Json::object();
    if (want) payload["frame"] = *want;
    check(reply->payload == payload, "the frame served is the model's",
          dump_json(reply->payload) + " instead of " + dump_json(payload));
  }
  check(fuzz::drain(client_end).empty(), "nothing is sent but the takes' answers");

  for (const Key& key : model.keys) {
    auto it = model.slots.find(key);
    const std::string token = it != model.slots.end() ? it->second.token : model.last_token[key];
    const std::optional<std::string> want =
        it != model.slots.end() ? std::optional<std::string>(it->second.frame) : std::nullopt;
    check(hub.take(key.first, key.second, token) == want, "the hub holds what the model holds",
          key.first + "/" + key.second);
  }
  return 0;
}
