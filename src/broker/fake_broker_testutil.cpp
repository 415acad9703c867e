/*
 * Plays the broker end of the local-socket protocol in tests. The constructor binds a listener,
 * and accept takes one client and checks its hello. After that, expect, read_body and
 * expect_closed read what the client sent, while send and send_raw write to it. Every step shares
 * the single connection conn_, so steps must run in the order the conversation happens, from one
 * thread at a time. serve_in_background runs the whole sequence on script_, which join or the
 * destructor waits for.
 */
#include "broker/fake_broker_testutil.h"

#include <algorithm>
#include <utility>

#include "common/json.h"
#include "testutil/socket.h"
#include "wire/codec.h"
#include "wire/frame.h"
#include "wire/transport.h"

namespace qor::testutil {
namespace {

// Keeps reading until exactly n bytes are in out, taking at most 4096 per call. A read of zero
// bytes before then means the peer closed, and it is reported as an unexpected end, so a short
// frame never passes as complete. With n of 0 it returns at once with out empty.
IoResult<void> read_exact(platform::LocalStream& s, size_t n, std::string& out) {
  out.clear();
  char buf[4096];
  while (out.size() < n) {
    auto got = s.read_some(buf, std::min(sizeof buf, n - out.size()));
    if (!got) return err(std::move(got).error());
    if (got.value() == 0) return err(IoError(IoKind::kUnexpectedEof, "end of stream"));
    out.append(buf, got.value());
  }
  return {};
}

}  // namespace

FakeBroker::FakeBroker() : FakeBroker(unique_socket_name("broker")) {}

FakeBroker::FakeBroker(std::string name) : name_(std::move(name)) {
  auto l = transport::bind(name_);
  if (!l) {
    ADD_FAILURE() << "fake broker cannot bind " << name_ << ": " << l.error().message;
    return;
  }
  listener_ = std::move(l).value();
}

FakeBroker::~FakeBroker() { join(); }

testing::AssertionResult FakeBroker::accept() {
  auto c = listener_.accept();
  if (!c) return testing::AssertionFailure() << "accept: " << c.error().message;
  conn_ = std::move(c).value();
  auto hello = transport::read_hello(conn_, frame::Role::Brain);
  if (!hello) return testing::AssertionFailure() << "hello: " << hello.error().message;
  return testing::AssertionSuccess();
}

IoResult<std::string> FakeBroker::read_body() {
  std::string header;
  if (auto r = read_exact(conn_, 4, header); !r) return err(std::move(r).error());
  const auto* b = reinterpret_cast<const unsigned char*>(header.data());
  // The frame length is a four-byte big-endian prefix: bytes 00 00 01 02 give 258, and that many
  // body bytes follow.
  const uint32_t n = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  std::string body;
  if (auto r = read_exact(conn_, n, body); !r) return err(std::move(r).error());
  return body;
}

testing::AssertionResult FakeBroker::expect(std::string_view kind, std::string_view payload) {
  // The kind goes through the JSON dumper, so it is quoted and escaped. The payload is pasted
  // verbatim, so it must match the client's compact text, key order included.
  const std::string want = R"({"protocol_version":1,"kind":)" + dump_json(Json(kind)) +
                           R"(,"payload":)" + std::string(payload) + "}";
  auto body = read_body();
  if (!body) {
    return testing::AssertionFailure()
           << "expected " << want << ", read failed: " << body.error().message;
  }
  if (body.value() != want) {
    return testing::AssertionFailure() << "expected " << want << "\n     got " << body.value();
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult FakeBroker::expect_closed() {
  char c;
  // Reading one byte tells end of stream apart from leftover data; if a byte arrives, it is
  // consumed and reported as a failure.
  auto r = conn_.read_some(&c, 1);
  if (r && r.value() == 0) return testing::AssertionSuccess();
  if (!r) return testing::AssertionFailure() << "read failed: " << r.error().message;
  return testing::AssertionFailure() << "client sent more data";
}

testing::AssertionResult FakeBroker::send(std::string_view kind, std::string_view payload) {
  auto value = parse_json(payload);
  if (!value) return testing::AssertionFailure() << "bad payload text: " << value.error();
  auto sent = codec::write_envelope(conn_, frame::Envelope::make(kind, std::move(value).value()));
  if (!sent) return testing::AssertionFailure() << "send " << kind << ": " << sent.error().message;
  return testing::AssertionSuccess();
}

testing::AssertionResult FakeBroker::send_raw(std::string_view bytes) {
  auto sent = conn_.write_all(bytes.data(), bytes.size());
  if (!sent) return testing::AssertionFailure() << "send raw: " << sent.error().message;
  return testing::AssertionSuccess();
}

void FakeBroker::close() {
  // Only the write side, so the client reads end of data; the stream itself
  // goes with the fake.
  conn_.shutdown_write();
}

void FakeBroker::serve_in_background(std::function<void(FakeBroker&)> script) {
  // The thread captures this, so the broker must not be moved or destroyed before join. close runs
  // after the script even when accept failed or the script threw, so the client's next read still
  // ends.
  script_ = std::thread([this, script = std::move(script)] {
    try {
      auto accepted = accept();
      if (accepted) {
        script(*this);
      } else {
        ADD_FAILURE() << "fake broker: " << accepted.message();
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "fake broker script threw: " << e.what();
    }
    close();
  });
}

void FakeBroker::join() {
  if (script_.joinable()) script_.join();
}

}  // namespace qor::testutil
