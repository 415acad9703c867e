/*
 * Checks the framing of envelopes over a connected pair of local streams, with raw bytes or whole
 * envelopes written on one end and read on the other. The tests cover field order on output, round
 * trips, bodies that decode and bodies that are invalid data, streams that end early, and lengths
 * above the limit. FrameReader is checked against read_envelope: for the same bytes it must give
 * the same frames and the same first error. Under AddressSanitizer an allocation hook checks that
 * an announced length alone does not make either reader allocate a buffer of that size.
 */
#include "wire/codec.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/json.h"
#include "wire/raw_wire_testutil.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header does not ship with GCC).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace qor::codec {
namespace {

using frame::Envelope;
using platform::LocalStream;
using testutil::framed;
using testutil::length_prefix;
using testutil::read_to_end;
using testutil::send_raw;

// The two ends of one connection: bytes written to a are read from b.
struct Pair {
  LocalStream a, b;
};
// EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
// void.
Pair make_pair() {
  auto p = platform::local_stream_pair();
  EXPECT_TRUE(p.ok());
  return Pair{std::move(p->first), std::move(p->second)};
}

// Reads one frame made of `bytes` (the writer then closes).
IoResult<Envelope> read_from(const std::string& bytes) {
  Pair p = make_pair();
  send_raw(p.a, bytes);
  // Closing the write side lets a short frame end in kUnexpectedEof instead of a read that waits
  // forever.
  p.a.shutdown_write();
  return read_envelope(p.b);
}

TEST(Codec, WritesCompactJsonInFieldOrderWithNullPayload) {
  Pair p = make_pair();
  ASSERT_TRUE(write_envelope(p.a, Envelope::make("ping", nullptr)).ok());
  ASSERT_TRUE(write_envelope(p.a, Envelope::make("x", Json::parse(R"({"b":1,"a":[true]})"))).ok());
  // The expected third frame shows that é goes out as raw UTF-8 bytes, while the quote and the
  // newline are escaped.
  ASSERT_TRUE(write_envelope(p.a, Envelope::make("q\"\n", "\u00e9")).ok());
  // Text that is not UTF-8 cannot be written; nothing goes out.
  EXPECT_EQ(write_envelope(p.a, Envelope::make("\xFF", nullptr)).error().kind,
            IoKind::kInvalidData);
  EXPECT_EQ(write_envelope(p.a, Envelope::make("x", "\xFF")).error().kind, IoKind::kInvalidData);
  // Ending the stream lets read_to_end return. The expected text holds exactly three frames, so
  // the two refused writes put no byte on the stream.
  p.a.shutdown_write();
  EXPECT_EQ(read_to_end(p.b),
            framed(R"({"protocol_version":1,"kind":"ping","payload":null})") +
                framed(R"({"protocol_version":1,"kind":"x","payload":{"b":1,"a":[true]}})") +
                framed(R"({"protocol_version":1,"kind":"q\"\n","payload":")"
                       "\u00e9\"}"));
}

TEST(Codec, ReadsBackWhatItWrites) {
  Pair p = make_pair();
  // The largest uint64 and a negative fraction check that numbers survive the round trip
  // unchanged.
  const Json payload = Json::parse(R"({"z":"\u00e9\n","n":18446744073709551615,"f":-1.5})");
  ASSERT_TRUE(write_envelope(p.a, Envelope::make("a", payload)).ok());
  // Both frames are written before either is read, so the second read must begin exactly where the
  // first body ended.
  ASSERT_TRUE(write_envelope(p.a, Envelope::make("b", nullptr)).ok());
  auto first = read_envelope(p.b);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->kind, "a");
  EXPECT_EQ(first->payload, payload);
  auto second = read_envelope(p.b);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->kind, "b");
  EXPECT_TRUE(second->payload.is_null());
}

TEST(Codec, BodiesThatRead) {
  struct Case {
    const char* body;
    uint32_t version;
    const char* kind;
    const char* payload;  // dumped
  } cases[] = {
      {R"({"kind":"ping","protocol_version":1})", 1, "ping", "null"},
      {R"([1,"ping"])", 1, "ping", "null"},
      {R"([1,"p",{"a":1}])", 1, "p", R"({"a":1})"},
      {R"({"protocol_version":0,"kind":"k","payload":3})", 0, "k", "3"},
      {R"({"protocol_version":7,"kind":"k","extra":{"x":[1,{"y":null}]}})", 7, "k", "null"},
      {R"({"protocol_version":1,"kind":"k","payload":{"a":1,"b":2,"a":3}})", 1, "k",
       R"({"a":3,"b":2})"},
      {"{\"protocol_version\":1,\"kind\":\"k\"} \n\t ", 1, "k", "null"},
      {"\n {\"protocol_version\":1,\"kind\":\"k\"}", 1, "k", "null"},
  };
  // The cases cover fields in any order, the array form [version, kind, payload] with the payload
  // optional, an absent payload read as null, unknown keys ignored, a repeated key inside the
  // payload where the last value wins, and white space around the object.
  for (const auto& c : cases) {
    auto e = read_from(framed(c.body));
    ASSERT_TRUE(e.ok()) << c.body << ": " << e.error().message;
    EXPECT_EQ(e->protocol_version, c.version) << c.body;
    EXPECT_EQ(e->kind, c.kind) << c.body;
    EXPECT_EQ(e->payload.dump(), c.payload) << c.body;
  }
}

TEST(Codec, BodiesThatAreInvalidData) {
  const std::string cases[] = {
      "",                                                 // empty body
      "{",                                                // malformed
      R"({"protocol_version":1,"kind":"a","kind":"b"})",  // repeated key
      R"({"protocol_version":1,"protocol_version":1,"kind":"a"})",
      R"({"protocol_version":-1,"kind":"k"})",
      R"({"protocol_version":4294967296,"kind":"k"})",
      R"({"protocol_version":1.5,"kind":"k"})",
      R"({"protocol_version":1.0,"kind":"k"})",
      R"({"protocol_version":"1","kind":"k"})",
      R"({"protocol_version":1})",  // no kind
      R"({"kind":"k"})",            // no version
      R"({"protocol_version":1,"kind":7})",
      R"({"protocol_version":1,"kind":"k"}x)",  // trailing characters
      R"({"protocol_version":1,"kind":"k"}{})",
      R"([1,"k",null,4])",
      R"([1])",
      "{\"protocol_version\":1,\"kind\":\"\xff\"}",  // invalid UTF-8
      "{\"protocol_version\":1,\"kind\":\"k\",\"payload\":\"\xc3\"}",
      "\xEF\xBB\xBF{\"protocol_version\":1,\"kind\":\"k\"}",  // byte-order mark
      "null",
  };
  // The version must be an integer from 0 to 4294967295 written without a fraction, so 1.0 fails.
  // Trailing text, a byte-order mark, bad UTF-8 and a top-level null fail as well.
  for (const auto& body : cases) {
    auto e = read_from(framed(body));
    ASSERT_FALSE(e.ok()) << body;
    EXPECT_EQ(e.error().kind, IoKind::kInvalidData) << body;
  }
  // The duplicate is reported by its field name, even though it comes before the version field.
  auto repeated = read_from(framed(R"({"kind":"a","kind":"b","protocol_version":1})"));
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error().message, "duplicate field `kind`");
}

TEST(Codec, BodyWithARawNulIsInvalidDataLikeTrailingCharacters) {
  const std::string body = R"({"protocol_version":1,"kind":"drive_take","payload":{"owner":"o"}})";
  // Every variant that with_raw_nul yields must fail as invalid data, the way trailing characters
  // do.
  for (const auto& c : testutil::with_raw_nul(body)) {
    auto e = read_from(framed(c.text));
    ASSERT_FALSE(e.ok()) << c.name;
    EXPECT_EQ(e.error().kind, IoKind::kInvalidData) << c.name;
  }
  // The body is 85 characters long, so the NUL after its closing brace is reported at column 86.
  auto hello = read_from(framed(R"({"protocol_version":1,"kind":"hello","payload":)"
                                R"({"protocol_version":1,"role":"brain"}})" +
                                std::string("\0", 1)));
  ASSERT_FALSE(hello.ok());
  EXPECT_EQ(hello.error().message, "raw NUL byte at line 1 column 86");
  // Escaped inside a string, NUL is data.
  auto escaped = read_from(framed(R"({"protocol_version":1,"kind":"k","payload":"a\u0000b"})"));
  ASSERT_TRUE(escaped.ok()) << escaped.error().message;
  EXPECT_EQ(escaped->payload, std::string("a\0b", 3));
}

TEST(Codec, MalformedBodyIsConsumedSoTheNextFrameStillReads) {
  auto next = framed(R"({"protocol_version":1,"kind":"next"})");
  Pair p = make_pair();
  // The length is read before the body is parsed, so a bad body is consumed whole and the stream
  // stays at the start of the next frame.
  send_raw(p.a, framed("{oops") + next);
  EXPECT_FALSE(read_envelope(p.b).ok());
  auto e = read_envelope(p.b);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->kind, "next");
}

TEST(Codec, StreamsThatEndEarlyAreUnexpectedEnd) {
  const std::string body = R"({"protocol_version":1,"kind":"k"})";
  // The three cases are no bytes at all, two of the four length bytes, and a full length followed
  // by half its body.
  const std::string cases[] = {
      "",                                           // nothing at all (between frames)
      std::string("\0\0", 2),                       // half a length
      framed(body).substr(0, 4 + body.size() / 2),  // half a body
  };
  for (const auto& bytes : cases) {
    auto e = read_from(bytes);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().kind, IoKind::kUnexpectedEof) << bytes.size();
  }
  // A clean frame, then the end: the second read fails as well.
  Pair p = make_pair();
  send_raw(p.a, framed(body));
  p.a.shutdown_write();
  EXPECT_TRUE(read_envelope(p.b).ok());
  // After a complete frame and the end of the stream, the next read finds nothing and fails.
  EXPECT_FALSE(read_envelope(p.b).ok());
}

TEST(Codec, OversizedLengthIsRefusedWithoutReadingFurther) {
  Pair p = make_pair();
  // Only the four length bytes are read before the refusal, which read_to_end confirms by still
  // finding "after" on the stream.
  send_raw(p.a, length_prefix(frame::MAX_FRAME_BYTES + 1) + "after");
  p.a.shutdown_write();
  auto e = read_envelope(p.b);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, IoKind::kInvalidData);
  EXPECT_EQ(e.error().message, "frame too large: 16777217 bytes");
  EXPECT_EQ(read_to_end(p.b), "after");

  // 0xFFFFFFFF is the largest length four bytes can state, and it is printed as an unsigned
  // number.
  auto max = read_from(length_prefix(0xFFFFFFFF));
  ASSERT_FALSE(max.ok());
  EXPECT_EQ(max.error().message, "frame too large: 4294967295 bytes");
}

// One outcome of a read, comparable: the envelope as JSON, or the error.
std::string outcome(const IoResult<Envelope>& e) {
  // The kind is cast to int so that outcomes compare as plain strings in a vector.
  if (!e)
    return "error " + std::to_string(static_cast<int>(e.error().kind)) + ": " + e.error().message;
  return e->to_json().dump();
}

// A connection's frame reader reads ahead, but every frame and every error
// it gives is the one read_envelope gives for the same bytes, up to the
// first error (where servers stop).
TEST(Codec, FrameReaderReadsWhatReadEnvelopeReads) {
  const std::string a = framed(R"({"protocol_version":1,"kind":"a","payload":{"x":[1,"y"]}})");
  const std::string b = framed(R"([7,"b"])");
  const std::string large = framed(R"({"protocol_version":1,"kind":"large","payload":")" +
                                   std::string(300000, 'x') + R"("})");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"frames that arrive together", a + b + a + b + a},
      {"a large frame among small ones", a + large + b + large + a},
      {"a malformed body, then more", a + framed("{oops") + b},
      {"an empty body", b + framed("")},
      {"an oversized length", a + length_prefix(frame::MAX_FRAME_BYTES + 1) + "after"},
      {"a body cut short", a + b.substr(0, b.size() - 1)},
      {"a length cut short", a + b.substr(0, 2)},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> want, got;
    {
      Pair p = make_pair();
      // Writing runs on its own thread: the 300000-byte frame can exceed what the socket buffers,
      // so a send on the reading thread would block.
      std::thread writer([&] {
        send_raw(p.a, c.bytes);
        p.a.shutdown_write();
      });
      for (;;) {
        auto e = read_envelope(p.b);
        want.push_back(outcome(e));
        if (!e) break;
      }
      (void)read_to_end(p.b);  // lets the writer finish after an early error
      writer.join();
    }
    {
      Pair p = make_pair();
      std::thread writer([&] {
        send_raw(p.a, c.bytes);
        p.a.shutdown_write();
      });
      // The one-argument constructor gives a client's reader, with no budget, no arrival numbers
      // and no phase bounds.
      FrameReader reader(p.b);
      for (;;) {
        auto e = reader.read_envelope();
        got.push_back(outcome(e));
        if (!e) break;
      }
      (void)read_to_end(p.b);  // lets the writer finish after an early error
      writer.join();
    }
    // The lists must match entry for entry, including the first error where both loops stop.
    EXPECT_EQ(got, want) << c.what;
  }
}

// A body of the largest size, padded with trailing white space.
std::string body_of_size(size_t n) {
  std::string body = R"({"protocol_version":1,"kind":"big","payload":")";
  const std::string tail = R"("})";
  // The filler x's inside the payload string bring the body to exactly n bytes: the prefix, the
  // filler, then the closing quote and brace.
  body.append(n - body.size() - tail.size(), 'x');
  return body + tail;
}

TEST(Codec, LargestBodyPassesBothWaysAndOneMoreByteIsRefused) {
  Pair p = make_pair();
  const std::string body = body_of_size(frame::MAX_FRAME_BYTES);
  // A body of MAX_FRAME_BYTES is far more than a socket buffers while nobody reads, so the write
  // needs its own thread.
  std::thread writer([&] { send_raw(p.a, framed(body)); });
  auto e = read_envelope(p.b);
  writer.join();
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(e->payload.get_ref<const std::string&>().size(),
            std::count(body.begin(), body.end(), 'x'));

  // Writing: the same body goes out; one byte more is refused and nothing is
  // sent, so the stream stays usable.
  auto fits = Envelope::make("big", e->payload);
  // "big!" is one character longer than "big", so this body is exactly one byte over the limit.
  auto over = Envelope::make("big!", e->payload);
  // The refused write sends nothing, so the frame read next is the one that fits, which its kind
  // "big" confirms.
  std::thread sender([&] {
    auto too_big = write_envelope(p.a, over);
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().kind, IoKind::kInvalidData);
    EXPECT_EQ(too_big.error().message, "frame too large: 16777217 bytes");
    EXPECT_TRUE(write_envelope(p.a, fits).ok());
  });
  auto back = read_envelope(p.b);
  sender.join();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->kind, "big");
}

#if defined(__SANITIZE_ADDRESS__)
// The largest single allocation while `g_watching`, from AddressSanitizer's
// allocation hook.
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

void note_allocation(const volatile void*, size_t size) {
  if (!g_watching.load()) return;
  size_t seen = g_largest.load();
  // compare_exchange_weak reloads `seen` on each failure, so the loop keeps the maximum even when
  // allocations race, and it stops once `size` is no larger.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
// Only the sizes of allocations matter here, so frees are ignored.
void note_free(const volatile void*) {}

// A peer that announces the largest body and sends almost nothing must not
// make the reader allocate a buffer of that size.
TEST(Codec, BodyBufferGrowsWithArrivingBytesNotTheAnnouncedLength) {
  // The static local installs the hooks once per process; a return of zero means they were not
  // installed.
  static const int hooked = __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free);
  ASSERT_NE(hooked, 0);
  for (const bool through_reader : {false, true}) {
    Pair p = make_pair();
    // The frame announces the largest body but delivers only 10 bytes of it before the end of the
    // stream.
    send_raw(p.a, length_prefix(frame::MAX_FRAME_BYTES) + R"({"protocol)");
    p.a.shutdown_write();
    // The reader is built before watching starts, so its own construction is not counted.
    FrameReader reader(p.b);
    g_largest = 0;
    g_watching = true;
    IoResult<Envelope> result = through_reader ? reader.read_envelope() : read_envelope(p.b);
    g_watching = false;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, IoKind::kUnexpectedEof);
    // The limit is 1 MiB, far below the announced length, so the buffer must have followed the
    // bytes that actually arrived.
    EXPECT_LT(g_largest.load(), 1024u * 1024u)
        << (through_reader ? "frame reader" : "read_envelope");
  }
}
#endif

}  // namespace
}  // namespace qor::codec
