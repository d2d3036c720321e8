/*
 * Simulates participants and viewers of a message service over TLS and measures how quickly it
 * answers. A connection is opened, taken through the handshake, and then driven by either the
 * participant loop or the viewer loop. Outgoing messages become frames that the frame
 * reader/writer hands back through a callback to be written to TLS; incoming bytes go the other
 * way, into a queue of complete payloads from which messages are parsed. A connection marks itself
 * closed on a transport or framing error, and the loops use that mark to tell a lost connection
 * from a wait that merely ran out.
 */
#include "LoadClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "MessagesUtils.h"
#include "TransactionTransferUtils.h"

namespace {

// Takes the oldest entry of the OpenSSL error queue and falls back to errno when the queue is
// empty. The rest of the queue is cleared, because a leftover entry would be reported as the cause
// of a later, unrelated failure.
std::string SslErrorText() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return std::strerror(errno);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Rounds down and caps the wait at one second, so 2500 ms left gives 1000 and 0.6 ms left gives 0.
// Callers therefore have to loop until the deadline itself has passed; a single wait is not enough
// for a long one.
int MillisecondsUntil(LoadClock::time_point Deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - LoadClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1000));
}

// Participant 7 becomes "2000000007", while viewers count from 2100000000. The two ranges stay
// apart as long as participant numbers are below 100 million, and the sums must also fit an int.
std::string ParticipantIdentity(int Number) { return std::to_string(2000000000 + Number); }
std::string ParticipantAddress(int Number) {
  return "teilnehmer" + std::to_string(Number) + "@load.velmaris.test";
}

// The identity set here must match the one RunHandshake puts into the partner data for the same
// number. Only participants carry the From fields.
void FillSender(TSocketMessage& Message, bool Viewer, int Number) {
  Message.SetComputerName("vms-load");
  Message.SetWindowsUser("load");
  Message.SetArbeitsplatzName((Viewer ? "load-viewer-" : "load-participant-") +
                              std::to_string(Number));
  Message.SetIdentityID(Viewer ? std::to_string(2100000000 + Number) : ParticipantIdentity(Number));
  Message.SetIsViewer(Viewer);
  Message.SetIsService(!Viewer);
  if (!Viewer) {
    Message.SetFromIdentityID(ParticipantIdentity(Number));
    Message.SetFromEmailAddress(ParticipantAddress(Number));
    Message.SetFromEmailName("Teilnehmer " + std::to_string(Number));
  }
}

// Waits for one reply of the handshake; anything else in between is dropped.
std::unique_ptr<TSocketMessage> AwaitReply(LoadConnection& Connection,
                                           std::initializer_list<TMessageCommand> Commands) {
  // The ten seconds cover the whole wait, so unrelated messages arriving in between do not extend
  // it. Null means either that the time ran out or that the connection failed; LastError tells
  // more in the second case.
  const auto deadline = LoadClock::now() + std::chrono::seconds(10);
  while (LoadClock::now() < deadline) {
    auto message = Connection.Receive(deadline);
    if (!message) return nullptr;
    for (TMessageCommand command : Commands)
      if (message->Command() == command) return message;
  }
  return nullptr;
}

// The whole order message of one batch; the unused MailServerName carries the padding.
std::unique_ptr<TSocketMessage> BuildOrders(int Number, const LoadSettings& Settings,
                                            const std::vector<std::string>& MessageIDs,
                                            const std::string& Padding) {
  TTransactionTransfers orders;
  const TDateTime now = Now();
  for (const std::string& id : MessageIDs) {
    TTransactionTransfer* order = orders.Add();
    order->SetMailServerCreated(now);
    order->SetMailServerName(Padding);
    order->SetMailServerIP(Settings.Host);
    order->SetMailServerPort(Settings.Port);
    order->SetMailServerPassword(Settings.PasswordDigest);
    order->SetMailServerKey(Settings.ServerKey);
    order->SetMailMessageID(id);
    order->SetMailMessageCreated(now);
    order->SetMailMessageFromIdentityID(ParticipantIdentity(Number));
    // Each participant addresses the one numbered after it, so the highest number in a run sends
    // to an identity one above its own.
    order->SetMailMessageToIdentityID(ParticipantIdentity(Number + 1));
    order->SetMailMessageFromEmailAddress(ParticipantAddress(Number));
    order->SetMailMessageToEmailAddress("Empfaenger <empfaenger@load.velmaris.test>");
    order->SetMailMessageFromEmailName("Teilnehmer " + std::to_string(Number));
    order->SetMailMessageToEmailName("Empfaenger");
    order->SetMailMessageMailID("MAIL-" + id);
    order->SetMailMessageMessageID(id);
    // TDateTime counts in days, so the orders expire 30 days from now.
    order->SetMailMessageExpiryDate(now + 30);
  }
  auto message = std::make_unique<TSocketMessage>();
  FillSender(*message, false, Number);
  message->SetMessageType(MessageTypeCommand);
  message->SetCommand(msSendTransactions);
  message->SetParameter2(Settings.ServerKey);
  message->SetParameter3(Settings.PasswordDigest);
  message->SetData(orders.SaveToString());
  return message;
}

}  // namespace

// Returns a context the caller has to free, or null with Error filled. With peer verification on
// and no callback, a handshake fails when the certificate does not chain up to the given CA file.
SSL_CTX* CreateClientContext(const std::string& CaFile, std::string& Error) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    Error = SslErrorText();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A read that finds only session tickets must return to the poll loop, not wait on the
  // blocking socket for data that may never come.
  SSL_CTX_clear_mode(context, SSL_MODE_AUTO_RETRY);
  if (SSL_CTX_load_verify_locations(context, CaFile.c_str(), nullptr) != 1) {
    Error = "CA file " + CaFile + ": " + SslErrorText();
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// Both callbacks capture this, so the object must stay at its address while rw_ can call them. A
// payload is queued and not handled at once because a single read can complete several. The write
// callback reports -1 on failure, which Send turns into false.
LoadConnection::LoadConnection(SSL_CTX* Context) : context_(Context), rw_(DefaultMaxFrameBytes) {
  rw_.OnReadSocketReady = [this](TSocketRW&, std::string& S) { payloads_.push_back(std::move(S)); };
  rw_.OnWriteFrame = [this](TSocketRW&, std::string&& Frame) -> int64_t {
    return WriteAll(Frame) ? static_cast<int64_t>(Frame.size()) : -1;
  };
}

LoadConnection::~LoadConnection() {
  // After a failed handshake or a fatal read or write error no close notification may be sent,
  // hence the check of closed_. SSL_set_fd leaves the descriptor to its owner, so it is closed
  // separately, after the SSL object that uses it.
  if (ssl_ != nullptr) {
    if (!closed_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (fd_ >= 0) close(fd_);
}

// Accepts numeric IPv4 or IPv6 addresses and does no name lookup, so "localhost" is refused. On
// failure the descriptor and the SSL object are left to the destructor.
bool LoadConnection::Open(const std::string& Host, uint16_t Port, std::string& Error) {
  sockaddr_storage address{};
  socklen_t length = 0;
  // Both pointers view the same storage; whichever form parses fills in the family, which is then
  // read back as ss_family for the socket.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, Host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(Port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, Host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(Port);
    length = sizeof *v6;
  } else {
    Error = "not an address: " + Host;
    return false;
  }
  fd_ = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    Error = "connect " + Host + ":" + std::to_string(Port) + ": " + std::strerror(errno);
    return false;
  }
  const int one = 1;
  // Without this, small messages could be held back until earlier data is acknowledged, and that
  // delay would show up in the measured latencies.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  // The service certificate names its address.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), Host.c_str());
  if (SSL_connect(ssl_) != 1) {
    Error = "TLS handshake: " + SslErrorText();
    // Keeps the destructor from calling SSL_shutdown on a session that was never established.
    closed_ = true;
    return false;
  }
  return true;
}

bool LoadConnection::WriteAll(const std::string& Bytes) {
  size_t done = 0;
  while (done < Bytes.size()) {
    size_t written = 0;
    if (SSL_write_ex(ssl_, Bytes.data() + done, Bytes.size() - done, &written) != 1) {
      lastError_ = "write: " + SslErrorText();
      closed_ = true;
      return false;
    }
    done += written;
  }
  return true;
}

bool LoadConnection::Send(TSocketMessage& Message) {
  if (closed_) return false;
  return rw_.SendString(Message.SaveToString()) > 0;
}

// True means the connection is still usable, not that anything was read: a timeout and a record
// without application data return true as well. Callers look at payloads_ to see whether a message
// is complete.
bool LoadConnection::ReadSome(int TimeoutMs) {
  // Bytes already decrypted inside the SSL object are invisible to poll, so waiting on the socket
  // first could stall although data is at hand.
  if (SSL_pending(ssl_) == 0) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, TimeoutMs);
    if (ready == 0) return true;
    if (ready < 0 && errno != EINTR) {
      closed_ = true;
      return false;
    }
  }
  // The bytes of a large payload are read straight into its buffer, as the viewer does,
  // instead of through a chunk of their own that is then copied.
  char buffer[64 * 1024];
  const size_t missing = rw_.PayloadBytesMissing();
  // A read returns one TLS record at the most, and the space asked for is cleared first.
  const size_t want = std::min<size_t>(missing, 16 * 1024);
  // With 1,000,000 bytes missing, 16,384 are read straight into the payload; with 40,000 missing,
  // less than the local buffer holds, the read goes through the buffer and may take in the start
  // of following frames too.
  char* space = missing >= sizeof buffer ? rw_.PayloadSpace(want) : nullptr;
  size_t got = 0;
  const int ok = space != nullptr ? SSL_read_ex(ssl_, space, want, &got)
                                  : SSL_read_ex(ssl_, buffer, sizeof buffer, &got);
  if (space != nullptr) {
    // Called after a failed read as well, with 0, so that the frame reader learns how much of the
    // space it handed out was really filled. This has to come before the early returns below.
    if (!rw_.PayloadRead(ok == 1 ? got : 0)) {
      lastError_ = "broken frame stream";
      closed_ = true;
      return false;
    }
  }
  if (ok != 1) {
    const int error = SSL_get_error(ssl_, ok);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
    lastError_ =
        error == SSL_ERROR_ZERO_RETURN ? "closed by the service" : "read: " + SslErrorText();
    closed_ = true;
    return false;
  }
  if (space == nullptr && !rw_.ReadString(std::string_view(buffer, got))) {
    lastError_ = "broken frame stream";
    closed_ = true;
    return false;
  }
  return true;
}

std::unique_ptr<TSocketMessage> LoadConnection::Receive(LoadClock::time_point Deadline) {
  auto message = std::make_unique<TSocketMessage>();
  size_t dataBytes = 0;
  if (!ReceiveInto(*message, Deadline, dataBytes)) return nullptr;
  return message;
}

// Payloads already queued are handed out even after the connection has closed. When the deadline
// has passed, one more read with a zero timeout still takes in what has arrived, so a deadline of
// now works as a poll.
bool LoadConnection::ReceiveInto(TSocketMessage& Message, LoadClock::time_point Deadline,
                                 size_t& DataBytes) {
  while (payloads_.empty()) {
    if (closed_) return false;
    const int wait = MillisecondsUntil(Deadline);
    if (!ReadSome(wait)) return false;
    if (payloads_.empty() && wait == 0) return false;
  }
  std::string payload = std::move(payloads_.front());
  payloads_.pop_front();
  // From 1 MiB on, only the head is loaded if that succeeds, and the data size is taken from the
  // head. DataBytes is thus the figure to count, as Message.Data() need not hold the data.
  const TMessageHead head =
      payload.size() >= (1u << 20) ? ReadMessageHead(payload) : TMessageHead{};
  std::unique_ptr<TSocketMessage> headOnly;
  if (head.Known && (headOnly = LoadWithoutData(payload, head))) {
    Message.Assign(headOnly.get());
    DataBytes = head.Data.size();
  } else {
    // An unreadable payload still counts as a received message. Setting msNone matters because the
    // caller may reuse the object, which could otherwise still show the command of the message
    // before.
    if (!Message.LoadFromString(payload)) Message.SetCommand(msNone);
    DataBytes = Message.Data().size();
  }
  // The next large payload is read into this one's memory, already mapped.
  rw_.SetSpareBuffer(std::move(payload));
  return true;
}

// The order is fixed: Hello, properties, Login, Ok, and the first three each wait for their answer
// before the next is sent. Ok is not answered, so success means that it was written. On failure
// Error names the step that was reached.
bool RunHandshake(LoadConnection& Connection, bool Viewer, int Number, const LoadSettings& Settings,
                  std::string& Error) {
  auto send = [&](TMessageCommand Command, const std::string& Parameter1, std::string Data) {
    TSocketMessage message;
    FillSender(message, Viewer, Number);
    message.SetMessageType(MessageTypeHandshake);
    message.SetCommand(Command);
    message.SetParameter1(Parameter1);
    message.SetData(std::move(Data));
    return Connection.Send(message);
  };
  // LastError is empty after a plain timeout, so "no AckLogin" means silence, while "no AckLogin
  // (closed by the service)" means the connection went down.
  auto fail = [&](const std::string& Step) {
    Error = Step + (Connection.LastError().empty() ? "" : " (" + Connection.LastError() + ")");
    return false;
  };

  if (!send(msHello, {}, {}) || !AwaitReply(Connection, {msAckHello})) return fail("no AckHello");

  TPartnerMessage partner;
  partner.SetRemoteIP(Settings.Host);
  partner.SetComputerName("vms-load");
  partner.SetWindowsUser("load");
  partner.SetComputerDateTime(Now());
  partner.SetArbeitsplatzName((Viewer ? "load-viewer-" : "load-participant-") +
                              std::to_string(Number));
  partner.SetIdentityID(Viewer ? std::to_string(2100000000 + Number) : ParticipantIdentity(Number));
  // Adding to 10000000 keeps eight digits without zero padding: number 7 gives "02AA10000007", the
  // twelve characters of a MAC address.
  partner.SetMacAddress("02AA" + std::to_string(10000000 + Number));
  partner.SetDescription(Viewer ? "Viewer" : "vms-load");
  if (!Viewer) {
    partner.SetEmailAddress(ParticipantAddress(Number));
    partner.SetEmailName("Teilnehmer " + std::to_string(Number));
  }
  partner.SetIsViewer(Viewer);
  partner.SetIsService(!Viewer);
  partner.SetPassword(Settings.PasswordDigest);
  if (!send(msMyProperties, {}, partner.SaveToString())) return fail("MyProperties not sent");
  auto reply = AwaitReply(Connection, {msAckMyProperties, msUnknownParticipant});
  if (!reply) return fail("no AckMyProperties");
  if (reply->Command() == msUnknownParticipant)
    return fail("refused as unknown participant (automatic admission off and no contact)");

  if (!send(msLogin, Settings.PasswordDigest, {})) return fail("Login not sent");
  reply = AwaitReply(Connection, {msAckLogin, msBadPassword});
  if (!reply) return fail("no AckLogin");
  if (reply->Command() == msBadPassword) return fail("bad service password");
  if (!send(msOk, {}, {})) return fail("Ok not sent");
  return true;
}

// Sends and receives on one thread: it fills the window, waits for an acknowledgement, and
// repeats. After Deadline it sends nothing new and collects outstanding acknowledgements until
// none are left or the drain time is over.
void RunParticipant(LoadConnection& Connection, int Number, const LoadSettings& Settings,
                    LoadClock::time_point Start, LoadClock::time_point Deadline,
                    double DrainSeconds, ParticipantResult& Result) {
  std::unordered_map<std::string, LoadClock::time_point> inFlight;
  inFlight.reserve(static_cast<size_t>(Settings.Window) * 2 + 16);
  const int perMessage = std::max(1, Settings.OrdersPerMessage);
  const std::string prefix = "LOAD-" + Settings.RunTag + "-" + std::to_string(Number) + "-";

  // Padding so that one message has about the wanted size.
  std::string padding;
  // Builds a sample message without padding and spreads the difference over its orders. With a
  // wanted size of 10,000, a bare size of 4,000 and 3 orders, each gets 2,000 characters. The
  // sample uses nine-digit counters, so messages with shorter ones come out slightly smaller. This
  // runs before Start to keep it out of the measurement.
  if (Settings.MessageSize > 0) {
    std::vector<std::string> ids(perMessage, prefix + "000000000");
    const size_t bare = BuildOrders(Number, Settings, ids, {})->SaveToString().size();
    if (static_cast<size_t>(Settings.MessageSize) > bare)
      padding.assign((Settings.MessageSize - bare) / perMessage, 'x');
  }

  int64_t next = 0;
  std::this_thread::sleep_until(Start);
  const auto drainEnd =
      Deadline + std::chrono::milliseconds(static_cast<int64_t>(DrainSeconds * 1000));
  const auto pace = std::chrono::duration_cast<LoadClock::duration>(
      std::chrono::duration<double>(std::max(0.0, Settings.Pace)));
  // With a pace the messages keep to their schedule whenever the acknowledgements come; one
  // held up is not made up for by a burst.
  auto nextSend = Start;
  for (;;) {
    const auto now = LoadClock::now();
    const bool sending = now < Deadline;
    if (!sending && (inFlight.empty() || now >= drainEnd)) break;
    // The window counts orders, not messages. With a window of 100 and 30 per message, 60 in
    // flight allow another message and 90 do not. The check for an empty map lets a message larger
    // than the whole window go out alone; without it nothing would ever be sent.
    while (
        sending && next < Settings.MaxOrdersPerParticipant && LoadClock::now() >= nextSend &&
        (inFlight.empty() || static_cast<int>(inFlight.size()) + perMessage <= Settings.Window)) {
      // With a pace of 100 ms, a message due at 1000 and sent at 1010 puts the next at 1100. If it
      // goes out at 1350, the next is due at 1350, so the slots missed in between do not pile up.
      if (pace.count() > 0) nextSend = std::max(nextSend + pace, LoadClock::now());
      std::vector<std::string> ids;
      for (int i = 0; i < perMessage && next < Settings.MaxOrdersPerParticipant; ++i)
        ids.push_back(prefix + std::to_string(next++));
      auto message = BuildOrders(Number, Settings, ids, padding);
      // Taken after the message is built but before it is written, so the latency includes the
      // write and leaves out the cost of building the orders.
      const auto sentAt = LoadClock::now();
      for (const std::string& id : ids) inFlight.emplace(id, sentAt);
      if (!Connection.Send(*message)) {
        Result.Error = "send failed: " + Connection.LastError();
        return;
      }
      Result.Sent += static_cast<int64_t>(ids.size());
    }
    // With the order limit reached and everything acknowledged, the run ends before Deadline.
    if (sending && next >= Settings.MaxOrdersPerParticipant && inFlight.empty()) break;

    auto wake = sending ? std::min(Deadline, now + std::chrono::seconds(1)) : drainEnd;
    // Without this a paced sender would sleep in Receive for up to a second and miss its next slot
    // when no reply arrives.
    if (sending && pace.count() > 0 && next < Settings.MaxOrdersPerParticipant)
      wake = std::min(wake, std::max(nextSend, now));
    auto message = Connection.Receive(wake);
    // Null is the normal result when it is time to send again; only a closed connection ends the
    // run.
    if (!message) {
      if (Connection.Closed()) {
        Result.Error = "connection lost: " + Connection.LastError();
        return;
      }
      continue;
    }
    if (message->Command() != msAckReceiveAuftrag) {
      if (message->Command() == msBadServerKey || message->Command() == msBadServerPassword) {
        Result.Error = "service answered " + DisplayMessageCommand(message->Command());
        return;
      }
      ++Result.OtherReplies;
      continue;
    }
    const auto received = LoadClock::now();
    // Each acknowledgement names one order in Parameter1. An ID that is unknown or was
    // acknowledged before is no longer in the map and counts among the other replies.
    auto it = inFlight.find(message->Parameter1());
    if (it == inFlight.end()) {
      ++Result.OtherReplies;
      continue;
    }
    // Acknowledgements after Deadline are counted apart and add no latency sample, so the drain
    // phase does not distort the figures. Their IDs are still recorded below.
    if (received <= Deadline) {
      ++Result.Acknowledged;
      const auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(received - it->second).count();
      Result.LatencyMicros.push_back(static_cast<uint32_t>(std::min<int64_t>(micros, UINT32_MAX)));
    } else {
      ++Result.AcknowledgedLate;
    }
    // The ID has to be copied before the erase, which destroys the key that it refers to.
    Result.AcknowledgedIDs.push_back(it->first);
    inFlight.erase(it);
  }
}

// Receives until Stop is set or the connection closes, and works out how stale the viewer's table
// became between Start and Deadline. A negative Number skips the table request. Messages and Bytes
// count everything received, also outside the measured span.
void RunViewer(LoadConnection& Connection, const std::atomic<bool>& Stop,
               std::atomic<int64_t>& Messages, std::atomic<int64_t>& Bytes,
               LoadClock::time_point Start, LoadClock::time_point Deadline, ViewerResult& Result,
               int Number) {
  Connection.TakeLargeFrames();
  LoadClock::time_point asked{};
  if (Number >= 0) {
    TSocketMessage request;
    FillSender(request, true, Number);
    request.SetMessageType(MessageTypeCommand);
    request.SetCommand(msGetTableData);
    request.SetParameter1("Transactions");
    asked = LoadClock::now();
    if (!Connection.Send(request)) {
      Result.Error = "table request: " + Connection.LastError();
      return;
    }
  }
  // When the newest table the viewer holds was made, on this clock.
  LoadClock::time_point made = Start;
  // Records the age of the current table at a given moment, limited to the measured span. A table
  // made 2 s after Start and looked at 7 s after Start is 5 s old; one made before Start counts
  // from Start.
  auto age = [&](LoadClock::time_point Now) {
    if (Now <= Start) return;
    const double seconds =
        std::chrono::duration<double>(std::min(Now, Deadline) - std::max(made, Start)).count();
    Result.OldestTableSeconds = std::max(Result.OldestTableSeconds, seconds);
  };
  // One message object for all.
  auto message = std::make_unique<TSocketMessage>();
  while (!Stop.load()) {
    size_t dataBytes = 0;
    // The short wait bounds how long a quiet connection can delay noticing Stop.
    if (Connection.ReceiveInto(*message, LoadClock::now() + std::chrono::milliseconds(200),
                               dataBytes)) {
      ++Messages;
      Bytes += static_cast<int64_t>(dataBytes);
      const auto arrived = LoadClock::now();
      if (message->Command() == msTakeTableData && asked != LoadClock::time_point{} &&
          Result.TableReplySeconds < 0)
        Result.TableReplySeconds = std::chrono::duration<double>(arrived - asked).count();
      if (message->Command() != msUpdateTransactions) continue;
      if (arrived > Deadline) continue;
      // The DateTime of the push is the service's clock (milliseconds, local time).
      const double sinceMade = std::max(0.0, (Now() - message->DateTime()) * 86400.0);
      // Must run before made is updated: a table is at its oldest just before its successor
      // arrives, and afterwards that peak would be lost.
      age(arrived);
      const auto thisMade = arrived - std::chrono::duration_cast<LoadClock::duration>(
                                          std::chrono::duration<double>(sinceMade));
      // The maximum keeps a push that was made earlier but arrives later from turning the table's
      // time back.
      made = std::max(made, thisMade);
      // A push before Start still sets which table the viewer holds, but is left out of the table
      // count and the delivery times.
      if (arrived < Start) continue;
      if (Result.Tables++ == 0)
        Result.FirstTableSeconds = std::chrono::duration<double>(arrived - Start).count();
      Result.LongestDeliverySeconds = std::max(Result.LongestDeliverySeconds, sinceMade);
    } else if (Connection.Closed()) {
      Result.Error = Connection.LastError();
      age(LoadClock::now());
      return;
    }
  }
  // Accounts for the stretch after the last push. Without it, a service that stopped pushing
  // midway would show no growing age.
  age(Deadline);
}
