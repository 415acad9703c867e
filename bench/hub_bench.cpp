// Drive hub round trips (a "drive_write" and a "drive_take" answered by its
// "drive_result") from 8 client threads, each on a slot of its own, against
// a bare server in the same program: the same framing and thread per
// connection, a plain nlohmann::json parse of every frame, and a reply of the
// same size, but no hello check, records, table or lock. Clients send the
// same bytes to both, on long-lived connections and on a fresh connection
// per round trip.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/ratio.h"
#include "hub/drivehub_service.h"
#include "platform/local_socket.h"
#include "wire/codec.h"
#include "wire/frame.h"

namespace {

using qor::Json;
using qor::platform::LocalStream;

const std::string kFrame = "\r<EVENT type=\"drive\" kind=\"stick\">x=0.9</EVENT>";

std::string framed(const qor::frame::Envelope& e) { return qor::codec::encode_frame(e).value(); }

// One round trip's request bytes for the slot of client `n`.
std::string round_trip_request(int n) {
  const std::string token(64, 'a');
  Json write = {{"owner", "bench"},
                {"shell_id", "s" + std::to_string(n)},
                {"token", token},
                {"frame", kFrame}};
  Json take = {{"owner", "bench"}, {"shell_id", "s" + std::to_string(n)}, {"token", token}};
  return framed(qor::frame::Envelope::make("drive_write", write)) +
         framed(qor::frame::Envelope::make("drive_take", take));
}

const std::string& hello() {
  static const std::string bytes = framed(qor::frame::Envelope::make(
      "hello", qor::to_json(qor::frame::Hello::make(qor::frame::Role::Brain))));
  return bytes;
}

bool read_exact(LocalStream& s, char* buf, size_t n) {
  for (size_t got = 0; got < n;) {
    auto r = s.read_some(buf + got, n - got);
    if (!r || r.value() == 0) return false;
    got += r.value();
  }
  return true;
}

// One frame's body, or false when the stream ended.
bool read_frame(LocalStream& s, std::string& body) {
  unsigned char h[4];
  if (!read_exact(s, reinterpret_cast<char*>(h), 4)) return false;
  body.resize((uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3]);
  return read_exact(s, body.data(), body.size());
}

// The bare server: parses every frame and answers each take.
void bare_connection(LocalStream s) {
  static const std::string reply =
      framed(qor::frame::Envelope::make("drive_result", Json{{"frame", kFrame}}));
  std::string body;
  while (read_frame(s, body)) {
    const nlohmann::json request = nlohmann::json::parse(body);
    if (request["kind"] == "drive_take" && !s.write_all(reply.data(), reply.size())) return;
  }
}

std::string unique_name(const char* what) {
  return std::string("qor-bench-") + what + "-" + std::to_string(getpid()) + ".sock";
}

// The hub as the daemon serves it, once its socket answers.
const std::string& hub_name() {
  static const std::string name = [] {
    std::string n = unique_name("hub");
    std::thread([n] {
      (void)qor::drivehub::serve(n, std::make_shared<qor::drivehub::DriveHub>());
    }).detach();
    while (!qor::platform::connect_local(n)) std::this_thread::yield();
    return n;
  }();
  return name;
}

const std::string& bare_name() {
  static const std::string name = [] {
    std::string n = unique_name("bare");
    auto listener =
        std::make_shared<qor::platform::LocalListener>(qor::platform::bind_local(n).value());
    std::thread([listener] {
      for (;;) {
        auto s = listener->accept();
        if (!s) return;
        std::thread(bare_connection, std::move(s).value()).detach();
      }
    }).detach();
    return n;
  }();
  return name;
}

LocalStream dial(const std::string& name) {
  auto s = qor::platform::connect_local(name);
  if (!s) throw std::runtime_error("connect " + name + ": " + s.error().message);
  return std::move(s).value();
}

void round_trip(LocalStream& s, const std::string& request, std::string& reply,
                benchmark::State& state) {
  if (!s.write_all(request.data(), request.size()) || !read_frame(s, reply)) {
    state.SkipWithError("the server closed the connection");
  }
}

void LongLived(benchmark::State& state, const std::string& (*server)()) {
  const std::string request = round_trip_request(state.thread_index());
  std::string reply;
  LocalStream s = dial(server());
  if (!s.write_all(hello().data(), hello().size())) state.SkipWithError("the hello was not sent");
  for (auto _ : state) round_trip(s, request, reply, state);
}

void Fresh(benchmark::State& state, const std::string& (*server)()) {
  const std::string request = hello() + round_trip_request(state.thread_index());
  std::string reply;
  for (auto _ : state) {
    LocalStream s = dial(server());
    round_trip(s, request, reply, state);
  }
}

BENCHMARK_CAPTURE(LongLived, Hub, hub_name)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LongLived, Bare, bare_name)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Fresh, Hub, hub_name)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Fresh, Bare, bare_name)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using qor::bench::Ratio;
  // Throughput ratios: the bare server's time over the hub's.
  return qor::bench::run_and_print_ratios(
      argc, argv,
      {
          Ratio{"hub / bare server, long-lived connections, 8 threads",
                "LongLived/Bare/real_time/threads:8", "LongLived/Hub/real_time/threads:8",
                ">= 0.6"},
          Ratio{"hub / bare server, fresh connections, 8 threads", "Fresh/Bare/real_time/threads:8",
                "Fresh/Hub/real_time/threads:8", ">= 0.8"},
      });
}
