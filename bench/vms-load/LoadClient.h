#pragma once
// One simulated client of the service: a TLS connection on loopback (OpenSSL, the service
// certificate checked against the given CA), the service's framing, and the handshake of a
// participant or a viewer. Participants then keep a window of unacknowledged orders in
// flight; viewers only read the pushes. Each client runs on a thread of its own.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ICSUtils.h"
#include "SocketMessagesUtils.h"

using LoadClock = std::chrono::steady_clock;

struct LoadSettings {
  std::string Host = "127.0.0.1";
  uint16_t Port = 14091;
  std::string CaFile;
  std::string PasswordDigest;  // upper-case hex MD5 of the service password
  std::string ServerKey;
  int OrdersPerMessage = 1;
  int MessageSize = 0;  // wanted payload bytes of one msSendTransactions; 0: as small as it gets
  int Window = 50;      // unacknowledged orders in flight per participant
  int64_t MaxOrdersPerParticipant = 1000000;
  // Seconds from one of a participant's messages to its next; 0: as fast as the window lets.
  double Pace = 0;
  std::string RunTag;  // makes this run's message IDs new to the service
};

// What one participant saw; summed up by the caller.
struct ParticipantResult {
  std::string Error;  // empty on success
  int64_t Sent = 0;
  int64_t Acknowledged = 0;             // before the deadline
  int64_t AcknowledgedLate = 0;         // while draining after the deadline
  std::vector<uint32_t> LatencyMicros;  // one per acknowledgement before the deadline
  std::vector<std::string> AcknowledgedIDs;
  int64_t OtherReplies = 0;  // bad key or password replies, anything unexpected
};

class LoadConnection {
 public:
  explicit LoadConnection(SSL_CTX* Context);
  ~LoadConnection();
  LoadConnection(const LoadConnection&) = delete;
  LoadConnection& operator=(const LoadConnection&) = delete;

  // TCP connect and TLS handshake with the host checked; false with Error set.
  bool Open(const std::string& Host, uint16_t Port, std::string& Error);
  // Frames and writes one message; false when the connection is broken.
  bool Send(TSocketMessage& Message);
  // Writes bytes on the TLS stream as they are, framed or not (for faulty peers).
  bool SendRaw(const std::string& Bytes) { return !closed_ && WriteAll(Bytes); }
  // The next message; waits at most until Deadline. nullptr on time-out, close or a broken
  // stream (Closed tells which).
  std::unique_ptr<TSocketMessage> Receive(LoadClock::time_point Deadline);
  // The same into a message of the caller's, whose fields keep their memory. A large
  // payload's Data is left out of Message, as a viewer decodes a table from the payload's own
  // bytes; DataBytes gets the size of the Data either way.
  bool ReceiveInto(TSocketMessage& Message, LoadClock::time_point Deadline, size_t& DataBytes);
  bool Closed() const { return closed_; }
  // After a viewer's login the service's frames may carry whole tables of any size.
  void TakeLargeFrames() { rw_.SetMaxPayloadBytes(ServiceFramePayloadLimit); }
  const std::string& LastError() const { return lastError_; }

 private:
  bool ReadSome(int TimeoutMs);
  bool WriteAll(const std::string& Bytes);

  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  TSocketRW rw_;
  std::deque<std::string> payloads_;
  bool closed_ = false;
  std::string lastError_;
};

// A TLS client context: TLS 1.2 at least, the peer verified against CaFile.
SSL_CTX* CreateClientContext(const std::string& CaFile, std::string& Error);

// Handshake of a participant (IsService) or a viewer (IsViewer) up to msOk; false with
// Error set when the service refuses.
bool RunHandshake(LoadConnection& Connection, bool Viewer, int Number, const LoadSettings& Settings,
                  std::string& Error);

// The participant's order loop from Start until Deadline, then drains the acknowledgements
// still due for at most DrainSeconds.
void RunParticipant(LoadConnection& Connection, int Number, const LoadSettings& Settings,
                    LoadClock::time_point Start, LoadClock::time_point Deadline,
                    double DrainSeconds, ParticipantResult& Result);

// What one viewer saw of the whole-table pushes (msUpdateTransactions) between Start and
// Deadline. A table's age is the time since the service made its push (the message's
// DateTime); before the first one arrives the viewer counts as holding the table of Start.
struct ViewerResult {
  std::string Error;  // why the connection ended early; empty when it lasted
  int64_t Tables = 0;
  double OldestTableSeconds = 0;      // the largest age of the newest table it held
  double FirstTableSeconds = -1;      // when the first table arrived, from Start; -1: none came
  double LongestDeliverySeconds = 0;  // the longest time from a push's making to its arrival
  // The whole table asked for at Start, as a viewer asks at its login: from the request to
  // the reply's arrival; -1: no reply came (or none was asked for).
  double TableReplySeconds = -1;
};

// Reads and drops the viewer's pushes until Stop is set; counts the messages. With Number
// (0 or more) it first asks for the whole transactions table, as a viewer does at its login.
void RunViewer(LoadConnection& Connection, const std::atomic<bool>& Stop,
               std::atomic<int64_t>& Messages, std::atomic<int64_t>& Bytes,
               LoadClock::time_point Start, LoadClock::time_point Deadline, ViewerResult& Result,
               int Number = -1);
