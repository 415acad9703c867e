/*
 * Builds socket pairs for fuzz targets. feed writes the whole input and ends the writer's
 * direction. serve_requests runs a handler on the reader end and checks how it ended. drain
 * collects what is left to read.
 */
#include "wire_stream.h"

#include "fuzz_check.h"

namespace qor::fuzz {

FedStream feed(std::string_view bytes) {
  auto pair = platform::local_stream_pair();
  check(pair.ok(), "a socket pair opens", pair ? "" : pair.error().message);
  FedStream s{std::move(pair->first), std::move(pair->second)};
  if (!bytes.empty()) {
    auto wrote = s.writer.write_all(bytes.data(), bytes.size());
    // Nothing reads yet, so the whole input must fit the socket buffer.
    check(wrote.ok(), "the input fits the socket buffer");
  }
  // Gives the reader end of stream after the bytes, even when the input is empty.
  s.writer.shutdown_write();
  return s;
}

FedStream serve_requests(std::string_view requests, bool ends_with_error,
                         const std::function<IoResult<void>(platform::LocalStream&)>& handle) {
  FedStream s = feed(requests);
  IoResult<void> served = handle(s.reader);
  check(served.ok() != ends_with_error,
        "the connection ends with an error exactly when the hello or a payload is refused",
        served ? "" : served.error().message);
  // Shutting down the server's side lets a drain of `writer` end after the last reply.
  s.reader.shutdown_write();
  return s;
}

std::string drain(platform::LocalStream& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = s.read_some(buf, sizeof buf);
    // A read error ends the loop just like end of stream, and what was read so far is returned.
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace qor::fuzz
