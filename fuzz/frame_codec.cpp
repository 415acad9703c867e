// The frame codec and the hello, fed arbitrary bytes over a socket pair.
//
// Properties: every frame read is the frame the bytes hold (length prefix,
// body); a read fails exactly where the bytes say it must (too large, cut
// short) with the right kind; what was read writes back as the compact
// envelope in field order and reads back equal; the hello is accepted
// exactly when the first frame is a hello of version 1 or more from a Brain;
// the daemon's request reader gives every body the same envelope or the same
// error, and the records it keeps read the same as from the whole payload.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "fuzz_check.h"
#include "wire/codec.h"
#include "wire/frame.h"
#include "wire/request.h"
#include "wire/transport.h"
#include "wire_stream.h"

namespace {

using namespace qor;
using fuzz::check;

uint32_t big_endian(std::string_view b) {
  return (uint32_t{static_cast<uint8_t>(b[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(b[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[2])} << 8) | uint32_t{static_cast<uint8_t>(b[3])};
}

// The body the writer must produce for `e`.
std::string expected_body(const frame::Envelope& e) {
  return "{\"protocol_version\":" + std::to_string(e.protocol_version) +
         ",\"kind\":" + dump_json(Json(e.kind)) + ",\"payload\":" + dump_json(e.payload) + "}";
}

bool same(const frame::Envelope& a, const frame::Envelope& b) {
  return a.protocol_version == b.protocol_version && a.kind == b.kind && a.payload == b.payload;
}

// Writes `e`, checks the bytes, reads it back and checks it is the same.
void check_round_trip(const frame::Envelope& e) {
  auto pair = platform::local_stream_pair();
  check(pair.ok(), "a socket pair opens");
  platform::LocalStream& out = pair->first;
  platform::LocalStream& in = pair->second;
  check(codec::write_envelope(out, e).ok(), "an envelope that was read can be written");
  out.shutdown_write();
  const std::string bytes = fuzz::drain(in);
  const std::string body = expected_body(e);
  check(bytes.size() == 4 + body.size() && big_endian(bytes) == body.size() &&
            bytes.compare(4, std::string::npos, body) == 0,
        "the written frame is the compact envelope in field order", bytes);
  fuzz::FedStream again = fuzz::feed(bytes);
  auto back = codec::read_envelope(again.reader);
  check(back.ok() && same(*back, e), "a written envelope reads back equal", body);
}

// A record of the kinds a field of a request can be, read as the services'
// records are: its values or its error, as one text.
struct Probe {
  std::string s;
  uint32_t n = 0;
  frame::Role r = frame::Role::Brain;
};

std::string read_probe(const Json& v) {
  Probe p;
  auto e = read_json_record(v, "struct Probe",
                            {json_field_string("s", p.s), json_field_u32("n", p.n, false),
                             json_field("r", p.r, false, frame::role_from_json)});
  if (e) return "error: " + *e;
  return p.s + "|" + std::to_string(p.n) + "|" + std::string(frame::role_name(p.r));
}

// The same as a Result, as read_payload wants it.
Result<std::string, std::string> as_result(std::string text) {
  if (text.rfind("error: ", 0) == 0) return err(text.substr(7));
  return text;
}

Result<std::string, std::string> probe_result(const Json& v) { return as_result(read_probe(v)); }

std::string read_hello(const Json& v) {
  auto h = from_json<frame::Hello>(v);
  if (!h) return "error: " + h.error();
  return std::to_string(h->protocol_version) + "|" + std::string(frame::role_name(h->role));
}

Result<std::string, std::string> hello_result(const Json& v) { return as_result(read_hello(v)); }

std::string text_of(const Result<std::string, std::string>& r) {
  return r ? r.value() : "error: " + r.error();
}

// The daemon's reader against the whole tree, on one body.
void check_request_reader(std::string_view body) {
  static const std::vector<codec::PayloadShape> shapes = {{"probe", {"s", "n", "r"}}};
  auto whole = codec::decode_body(body);
  auto kept = codec::decode_request(body, shapes);
  check(whole.ok() == kept.ok(), "the request reader refuses exactly the bodies decode_body does",
        body);
  if (!whole) {
    check(whole.error().message == kept.error().message && whole.error().kind == kept.error().kind,
          "the request reader refuses a body with decode_body's error", kept.error().message);
    return;
  }
  check(whole->protocol_version == kept->protocol_version && whole->kind == kept->kind,
        "the request reader reads the envelope's version and kind", body);
  if (whole->kind == "probe") {
    check(read_probe(whole->payload) == text_of(frame::read_payload(*kept, &probe_result)),
          "a declared record reads the same from the kept payload", body);
  } else if (whole->kind == "hello") {
    check(read_hello(whole->payload) == text_of(frame::read_payload(*kept, &hello_result)),
          "the hello reads the same from the kept payload", body);
  } else {
    check(kept->payload.is_null() || !kept->payload.is_structured(),
          "the payload of a kind not declared is not kept as a tree", body);
  }
}

void check_frames(std::string_view input) {
  fuzz::FedStream s = fuzz::feed(input);
  size_t at = 0;
  for (;;) {
    auto e = codec::read_envelope(s.reader);
    const size_t left = input.size() - at;
    if (left < 4) {
      check(!e.ok() && e.error().kind == IoKind::kUnexpectedEof,
            "a stream that ends before a length prefix fails with unexpected end of data");
      return;
    }
    const uint32_t n = big_endian(input.substr(at, 4));
    if (n > frame::MAX_FRAME_BYTES) {
      check(!e.ok() && e.error().kind == IoKind::kInvalidData &&
                e.error().message == "frame too large: " + std::to_string(n) + " bytes",
            "an oversized length is refused by its own message", e ? "" : e.error().message);
      return;
    }
    if (left - 4 < n) {
      check(!e.ok() && e.error().kind == IoKind::kUnexpectedEof,
            "a body cut short fails with unexpected end of data");
      return;
    }
    const std::string_view body = input.substr(at + 4, n);
    at += 4 + n;
    check_request_reader(body);
    if (!e.ok()) {
      check(e.error().kind == IoKind::kInvalidData,
            "a whole frame that does not decode is invalid data", e.error().message);
      return;  // servers end the connection here
    }
    check(n > 0 && is_valid_utf8(body), "a frame read is a non-empty UTF-8 body", body);
    check_round_trip(*e);
  }
}

void check_hello(std::string_view input) {
  fuzz::FedStream first = fuzz::feed(input);
  auto envelope = codec::read_envelope(first.reader);
  fuzz::FedStream s = fuzz::feed(input);
  auto hello = transport::read_hello(s.reader, frame::Role::Brain);
  if (!envelope) {
    check(!hello.ok(), "no hello without a first frame");
    return;
  }
  if (envelope->kind != "hello") {
    check(!hello.ok() && hello.error().message ==
                             "expected hello frame, got kind " + debug_quote(envelope->kind),
          "a first frame of another kind is refused by name", envelope->kind);
    return;
  }
  auto decoded = from_json<frame::Hello>(envelope->payload);
  const bool good =
      decoded.ok() && decoded->protocol_version >= 1 && decoded->role == frame::Role::Brain;
  check(hello.ok() == good,
        "the hello is accepted exactly when it is version 1 or more from a Brain",
        dump_json(envelope->payload));
  if (decoded) {
    auto again = from_json<frame::Hello>(to_json(*decoded));
    check(again.ok() && again->protocol_version == decoded->protocol_version &&
              again->role == decoded->role,
          "a hello reads back equal");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxStreamInput) return -1;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_frames(input);
  check_hello(input);
  return 0;
}
