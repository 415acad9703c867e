// BrainEvent: one typed event read from the broker socket. One variant per
// broker kind, plus Unknown for kinds this client does not know.
#ifndef QOR_BROKER_BRAIN_EVENT_H_
#define QOR_BROKER_BRAIN_EVENT_H_

#include <cstdint>
#include <string>
#include <variant>

#include "broker/msg_net.h"
#include "broker/msg_session.h"
#include "wire/frame.h"

namespace qor::brain {

struct BrainEvent {
  // "output", its bytes decoded from Base64.
  struct Output {
    uint64_t session_id = 0;
    uint64_t seq = 0;
    std::string data;
  };
  using Spawned = msg::Spawned;                   // "spawned"
  using Exit = msg::ExitEvent;                    // "exit"
  using Subscribed = msg::SubscribedReply;        // "subscribed"
  using Size = msg::SizeEvent;                    // "size"
  using Displaced = msg::DisplacedEvent;          // "displaced"
  using ViewerEvicted = msg::ViewerEvictedEvent;  // "viewer_evicted"
  using Applied = msg::AppliedEvent;              // "applied"
  using NetStatus = msg::NetStatusReply;          // "net-status-reply"
  using NetDialed = msg::NetDialed;               // "net-dialed"
  using NetStreamOpened = msg::NetStreamOpened;   // "net-stream-opened"
  using NetSent = msg::NetSent;                   // "net-sent"
  using NetStreams = msg::NetStreamsReply;        // "net-streams-reply"
  using Sessions = msg::SessionsReply;            // "sessions-reply"
  using PairJoined = msg::PairJoinReply;          // "pair-joined"
  // "net-stream-data", its bytes decoded from Base64.
  struct NetStreamData {
    uint64_t stream_id = 0;
    uint64_t seq = 0;
    std::string data;
  };
  using NetStreamEof = msg::NetStreamEof;     // "net-stream-eof"
  using NetPresence = msg::NetPresenceEvent;  // "net-presence-event"
  using Error = msg::ErrorEvent;              // "error"
  // Any other kind: the envelope as received.
  struct Unknown {
    frame::Envelope envelope;
  };

  std::variant<Output, Spawned, Exit, Subscribed, Size, Displaced, ViewerEvicted, Applied,
               NetStatus, NetDialed, NetStreamOpened, NetSent, NetStreams, Sessions, PairJoined,
               NetStreamData, NetStreamEof, NetPresence, Error, Unknown>
      value;

  // The variant T, or null when the event is another one.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

}  // namespace qor::brain

#endif  // QOR_BROKER_BRAIN_EVENT_H_
