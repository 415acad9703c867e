/*
 * Delivers a shell's spooled messages through the broker, next to small helpers for the shell
 * channel: the shell_close event line, HMAC-signed lines and the endpoint name. Delivery takes the
 * pending rows, finds the broker session whose endpoint is the shell's, attaches to it, and sends
 * the rows one at a time. Each row goes out as input under an op id, is waited on until the broker
 * reports it applied, and is then marked delivered. A failure stops at that row and leaves it and
 * the rows after it unmarked.
 */
#include "link/shellchan.h"

#include <optional>
#include <span>
#include <vector>

#include "broker/brain.h"
#include "common/sha256.h"
#include "launch/daemon.h"
#include "launch/host.h"
#include "store/eventline.h"
#include "store/perch.h"
#include "store/spool.h"
#include "wire/endpoint.h"

namespace qor::shellchan {

namespace {

// Reads events until the broker confirms `op_id`. Output and every other
// event are passed over; the client checks the output numbering itself.
Result<void, std::string> await_applied(brain::BrainClient& client, uint64_t op_id) {
  // There is no timeout: the loop ends only on the matching confirmation, an exit, a broker error
  // or a read failure; Applied events for other op ids are skipped.
  for (;;) {
    IoResult<brain::BrainEvent> event = client.next_event();
    if (!event) return err("read: " + event.error().text());
    if (event->get<brain::BrainEvent::Exit>())
      return err(std::string("shell binary exited mid-delivery"));
    if (const auto* e = event->get<brain::BrainEvent::Error>())
      return err("broker error: " + e->message);
    if (const auto* a = event->get<brain::BrainEvent::Applied>(); a && a->op_id == op_id) return {};
  }
}

}  // namespace

std::string shell_close_event(std::string_view owner, std::string_view text) {
  return eventline::format_event("shell_close", {{"from", std::string(owner)}}, text);
}

// The line is the hex HMAC-SHA256 of the message under `key` (64 characters), one space, then the
// message itself.
std::string signed_line(const std::array<unsigned char, 32>& key, std::string_view message) {
  std::string line = crypto::hmac_sha256_hex(std::span<const unsigned char>(key), message);
  line.push_back(' ');
  line.append(message);
  return line;
}

Result<void, std::string> spool_message(const perch::ShellFolder& shell, std::string_view body) {
  Result<void, spool::SpoolError> queued = spool::enqueue(shell.dir, "", body);
  if (!queued) return err("spool: " + queued.error().text());
  return {};
}

// Example: owner "ferrin" and id "mock-shell-0" give "ferrin/shells/mock-shell-0", the string
// matched against the endpoints of the broker's sessions.
std::string shell_endpoint(std::string_view owner, std::string_view shell_id) {
  std::string endpoint(owner);
  endpoint.append("/shells/");
  endpoint.append(shell_id);
  return endpoint;
}

Result<uint64_t, std::string> deliver_pending(const perch::Home& home,
                                              const perch::ShellFolder& shell) {
  return deliver_pending(daemon::system_host(home), shell);
}

Result<uint64_t, std::string> deliver_pending(const daemon::Host& host,
                                              const perch::ShellFolder& shell) {
  // The daemon is started if needed before the broker socket in the home is dialled.
  daemon::StartResult up = daemon::ensure_daemon(host);
  if (!up) return err("daemon start: " + up.error().text());
  return deliver_via_broker(transport::broker_socket_name(host.home.dir), shell);
}

Result<uint64_t, std::string> deliver_via_broker(const std::string& broker_socket,
                                                 const perch::ShellFolder& shell) {
  Result<std::vector<spool::SpoolMessage>, spool::SpoolError> rows = spool::take_pending(shell.dir);
  if (!rows) return err("peek spool: " + rows.error().text());
  // With no pending rows the count is 0 and the broker is never contacted.
  if (rows->empty()) return uint64_t{0};

  const std::string endpoint = shell_endpoint(shell.owner, shell.id);
  IoResult<brain::BrainClient> client = brain::BrainClient::connect(broker_socket, brain::now_ms());
  if (!client) return err("broker connect: " + client.error().text());

  IoResult<std::vector<msg::SessionInfo>> sessions = client->sessions();
  if (!sessions) return err("sessions: " + sessions.error().text());
  const msg::SessionInfo* session = nullptr;
  for (const msg::SessionInfo& s : *sessions) {
    if (s.endpoint == endpoint) {
      session = &s;
      break;
    }
  }
  // Without a matching session nothing is sent and every row stays unmarked.
  if (session == nullptr) return err("no broker session for " + endpoint + " (shell offline?)");

  IoResult<void> attached = client->attach(session->session_id, 0);
  if (!attached) return err("attach: " + attached.error().text());

  uint64_t count = 0;
  for (const spool::SpoolMessage& row : *rows) {
    // The spool row id doubles as the op id, so the Applied event can be matched to its row.
    const auto op_id = static_cast<uint64_t>(row.id);
    std::string data = row.body;
    // A newline ends each body, so each row reaches the shell as one line of input.
    data.push_back('\n');
    IoResult<void> sent = client->input_acked(op_id, data);
    if (!sent) return err("send row " + std::to_string(row.id) + ": " + sent.error().text());
    Result<void, std::string> applied = await_applied(*client, op_id);
    if (!applied) return err(std::move(applied).error());
    // Each row is marked right after it is applied, so a later failure leaves the rows already
    // applied marked.
    Result<void, spool::SpoolError> marked = spool::mark_delivered(shell.dir, {row.id});
    if (!marked) return err("mark delivered: " + marked.error().text());
    ++count;
  }
  return count;
}

}  // namespace qor::shellchan
