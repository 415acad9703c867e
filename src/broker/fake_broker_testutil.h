// A scripted broker for tests, on a real local socket: it accepts one
// client, checks its hello, expects requests frame by frame (comparing the
// exact body text on the wire), and sends envelopes or raw bytes.
//
// Run it on the test's own thread when the client does not block on it
// (connect, then accept; replies sent before the client reads them wait in
// the socket), or on a thread of its own with serve_in_background. Each
// step returns an AssertionResult: wrap it in EXPECT_TRUE / ASSERT_TRUE.
#ifndef QOR_BROKER_FAKE_BROKER_TESTUTIL_H_
#define QOR_BROKER_FAKE_BROKER_TESTUTIL_H_

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "common/io_error.h"
#include "platform/local_socket.h"

namespace qor::testutil {

class FakeBroker {
 public:
  // Listens on `name`; by default a name no other test uses.
  FakeBroker();
  explicit FakeBroker(std::string name);
  // Joins the background script, if any.
  ~FakeBroker();
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  const std::string& name() const { return name_; }

  // Accepts the next client and reads its hello, which must be a valid
  // hello of role brain.
  testing::AssertionResult accept();

  // Reads one frame; its body must be exactly
  // {"protocol_version":1,"kind":<kind>,"payload":<payload>} with `payload`
  // given as compact JSON text.
  testing::AssertionResult expect(std::string_view kind, std::string_view payload);
  // Reads one frame and returns its body text.
  IoResult<std::string> read_body();
  // The client closed its end: the next read sees end of stream.
  testing::AssertionResult expect_closed();

  // Sends one envelope with `payload` given as JSON text.
  testing::AssertionResult send(std::string_view kind, std::string_view payload);
  // Sends bytes as they are (partial or broken frames).
  testing::AssertionResult send_raw(std::string_view bytes);

  // Ends the conversation: shuts down the write side, so the client's next
  // read fails with end of data. Call it before the client is destroyed:
  // a client that wrote waits (up to 5 s) for its peer to close first.
  void close();

  // Runs accept, then `script`, then close, on a thread of its own. Join
  // with join() (or the destructor) before looking at the results.
  void serve_in_background(std::function<void(FakeBroker&)> script);
  void join();

 private:
  std::string name_;
  platform::LocalListener listener_;
  platform::LocalStream conn_;
  std::thread script_;
};

}  // namespace qor::testutil

#endif  // QOR_BROKER_FAKE_BROKER_TESTUTIL_H_
