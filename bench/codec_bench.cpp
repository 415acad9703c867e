// Envelope decoding and encoding against a plain nlohmann::json parse and
// dump of the same bytes: a 240-byte drive write, and 1 MiB payloads as one
// string, as objects of 8,192 and 65,536 keys and as an array of tiny
// values. Decoding is measured twice: the whole tree (decode_body, what
// clients read) and the daemon's request reader (decode_request).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/ratio.h"
#include "wire/codec.h"
#include "wire/request.h"

namespace {

using qor::Json;

// Each value doubles as an index into body() and as a benchmark's range argument.
// DenseRange(kDriveWrite, kTinyValues) and main's names such as "Decode/3" depend on these
// numbers, so reordering them changes which case each ratio line reads.
enum Case { kDriveWrite, kString1MiB, kKeys8192, kKeys65536, kTinyValues };

// Pastes kind and payload into the envelope as raw text with no escaping, so kind must need none
// and payload must already be valid JSON. For example, "drive_write" and "{}" give
// {"protocol_version":1,"kind":"drive_write","payload":{}}.
std::string envelope_body(const std::string& kind, const std::string& payload) {
  return R"({"protocol_version":1,"kind":")" + kind + R"(","payload":)" + payload + "}";
}

// An object of `n` keys whose text is about `bytes` long.
std::string keys_object(int n, size_t bytes) {
  // About 16 bytes per entry go to the quotes, colon, comma, "key" and the index digits, so that
  // much is taken off each value. When bytes / n is 16 or less, the value falls to one character
  // and the text overshoots `bytes`. For 1 MiB and 8,192 keys, 1048576 / 8192 = 128 gives
  // 112-character values; for 65,536 keys the share is exactly 16, so every value is a single 'v'.
  const size_t value_size = bytes / n > 16 ? bytes / n - 16 : 1;
  const std::string value(value_size, 'v');
  std::string s = "{";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += "\"key" + std::to_string(i) + "\":\"" + value + "\"";
  }
  return s + "}";
}

// [0,0,...] about `bytes` long.
std::string tiny_values(size_t bytes) {
  // The text starts with one zero and grows by two characters per step, stopping once another ",0"
  // plus the bracket could pass `bytes`. For 1 MiB this leaves 524,287 zeros in 1,048,575 bytes.
  std::string s = "[0";
  while (s.size() + 3 < bytes) s += ",0";
  return s + "]";
}

// The bodies are built once, on the first call, as a function-local static, and returned by
// reference, so no timed loop builds or copies them. `which` must be a Case value from 0 to 4.
const std::string& body(int which) {
  static const std::string bodies[] = {
      envelope_body("drive_write",
                    R"({"owner":"ferrin","shell_id":"mock-shell-0","token":")" +
                        std::string(64, 'a') +
                        R"(","frame":"\r<EVENT type=\"drive\" kind=\"stick\">x=0.9</EVENT>"})"),
      envelope_body("drive_write", R"({"frame":")" + std::string(1 << 20, 'x') + R"("})"),
      envelope_body("drive_write", keys_object(8192, 1 << 20)),
      envelope_body("drive_write", keys_object(65536, 1 << 20)),
      envelope_body("drive_write", tiny_values(1 << 20)),
  };
  return bodies[which];
}

void Decode(benchmark::State& state) {
  // range(0) is the Case chosen by DenseRange or Arg at registration.
  const std::string& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto envelope = qor::codec::decode_body(b);
    // A body that fails to decode marks the run as errored. The median collector in ratio.cpp
    // skips errored runs, so the ratio lines using this run are then left out.
    if (!envelope) state.SkipWithError(envelope.error().message.c_str());
    // Keeps the compiler from discarding a decode whose result is otherwise unused.
    benchmark::DoNotOptimize(envelope);
  }
  // Counts the body's size per iteration so the report also shows bytes per second; the ratios
  // themselves use only median real time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void DecodeRequest(benchmark::State& state) {
  // Built once and shared by every run, outside the timed loop. All five bodies have kind
  // "drive_write", but only case 0's payload carries exactly these four keys.
  static const std::vector<qor::codec::PayloadShape> shapes = {
      {"drive_write", {"owner", "shell_id", "token", "frame"}}};
  const std::string& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto envelope = qor::codec::decode_request(b, shapes);
    if (!envelope) state.SkipWithError(envelope.error().message.c_str());
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void PlainParse(benchmark::State& state) {
  const std::string& b = body(static_cast<int>(state.range(0)));
  // The baseline that every Decode and DecodeRequest ratio divides by: nlohmann::json parsing the
  // same bytes.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(b));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void Encode(benchmark::State& state) {
  // Decoding happens once, before the loop, so only encode_frame is timed. The body must decode,
  // because *envelope is used as it stands.
  auto envelope = qor::codec::decode_body(body(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(qor::codec::encode_frame(*envelope));
}

void PlainDump(benchmark::State& state) {
  // Parsed once for the same reason, so the timed loop holds dump() alone, the baseline for
  // Encode.
  const nlohmann::json value = nlohmann::json::parse(body(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
}

// One run per Case from 0 to 4, registered as Decode/0 through Decode/4.
BENCHMARK(Decode)->DenseRange(kDriveWrite, kTinyValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeRequest)->DenseRange(kDriveWrite, kTinyValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainParse)->DenseRange(kDriveWrite, kTinyValues)->Unit(benchmark::kMicrosecond);
// The cases are listed one by one and kTinyValues is left out, so the tiny-values body is only
// decoded and has no encode ratio.
BENCHMARK(Encode)
    ->Arg(kDriveWrite)
    ->Arg(kString1MiB)
    ->Arg(kKeys8192)
    ->Arg(kKeys65536)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainDump)
    ->Arg(kDriveWrite)
    ->Arg(kString1MiB)
    ->Arg(kKeys8192)
    ->Arg(kKeys65536)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using qor::bench::Ratio;
  // Each Ratio divides the numerator's median by the denominator's, both named as registered, and
  // an optional target is printed beside the result. A value above 1 means the codec took longer
  // than the plain parse or dump.
  return qor::bench::run_and_print_ratios(
      argc, argv,
      {
          Ratio{"decode 240-byte drive write / plain parse", "Decode/0", "PlainParse/0", ""},
          Ratio{"decode 1 MiB string payload / plain parse", "Decode/1", "PlainParse/1", "<= 1.1"},
          Ratio{"decode 8,192-key payload / plain parse", "Decode/2", "PlainParse/2", ""},
          Ratio{"decode 65,536-key payload / plain parse", "Decode/3", "PlainParse/3", "<= 2"},
          Ratio{"decode 1 MiB of tiny values / plain parse", "Decode/4", "PlainParse/4", ""},
          Ratio{"request 240-byte drive write / plain parse", "DecodeRequest/0", "PlainParse/0",
                ""},
          Ratio{"request 1 MiB string payload / plain parse", "DecodeRequest/1", "PlainParse/1",
                ""},
          Ratio{"request 8,192-key payload / plain parse", "DecodeRequest/2", "PlainParse/2", ""},
          Ratio{"request 65,536-key payload / plain parse", "DecodeRequest/3", "PlainParse/3", ""},
          Ratio{"request 1 MiB of tiny values / plain parse", "DecodeRequest/4", "PlainParse/4",
                ""},
          Ratio{"encode 240-byte drive write / plain dump", "Encode/0", "PlainDump/0", ""},
          Ratio{"encode 1 MiB string payload / plain dump", "Encode/1", "PlainDump/1", ""},
          Ratio{"encode 8,192-key payload / plain dump", "Encode/2", "PlainDump/2", ""},
          Ratio{"encode 65,536-key payload / plain dump", "Encode/3", "PlainDump/3", ""},
      });
}
