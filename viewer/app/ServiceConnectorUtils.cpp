#include "ServiceConnectorUtils.h"

#include <QTimer>
#include <atomic>
#include <deque>
#include <new>
#include <vector>

#include "ConnectionTarget.h"
#include "ConnectionsTblUtils.h"
#include "ConnectorGuard.h"
#include "KontakteTblUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SocketsTblUtils.h"
#include "StreamUtils.h"
#include "TableNames.h"
#include "Threads.h"
#include "TransactionsTblUtils.h"

TServiceConnector* GlobalServiceConnector = nullptr;

using TSender = TServiceSession::TSender;

namespace {

// What a message is to the viewer's transactions table: the whole table pushed, a step of
// the login's table chain that brings it, a row of it, or nothing of it.
enum class TTransactionsPart { None, Row, WholePush, ChainStep };

TTransactionsPart PartOf(TMessageCommand command, std::string_view parameter1) {
  switch (command) {
    case msUpdateTransactions:
      return TTransactionsPart::WholePush;
    case msTakeTableData:
      return TableOfName(parameter1) == TTableKind::Transactions ? TTransactionsPart::ChainStep
                                                                 : TTransactionsPart::None;
    case msUpdateTransaction:
    case msRepaintTransaction:
      return TTransactionsPart::Row;
    default:
      return TTransactionsPart::None;
  }
}

bool IsWholeTable(TTransactionsPart part) {
  return part == TTransactionsPart::WholePush || part == TTransactionsPart::ChainStep;
}

}  // namespace

// The connector's worker thread: it decodes the large payloads (whole tables) in the order
// they came, and frees the rows a whole table replaced and the large messages once handled,
// so that none of it stalls the GUI thread. What waits for handling is kept here too, on the
// GUI thread.
class TPayloadDecoder {
 public:
  enum TState : int { Queued, Taken, Skipped };
  struct TEntry {
    // Large: decoded by the worker (or by the connection: Ready from the start).
    bool Large = false;
    // A small payload, handled as it came; a large one until the worker takes it (or the
    // GUI thread skips it, and frees it at once).
    std::string Payload;
    // Read from the payload's head on arrival (Row when it could not be read).
    TTransactionsPart Part = TTransactionsPart::None;
    // The connection counts it as held until it is handled or skipped (GUI thread).
    bool Held = false;
    // Queued until the worker takes it; Skipped (by the GUI thread) before that when a newer
    // whole table came right behind it.
    std::atomic<int> State{Queued};
    // The differ's touches when it came: a later one is for the tables behind it.
    uint64_t QueuedAt = UINT64_MAX;
    // A whole table handed on while it arrives (instead of Payload).
    std::shared_ptr<TArrivingPayload> Arriving;
    // Set by the worker before Ready.
    std::unique_ptr<TSocketMessage> Message;  // null when it did not load
    bool HasTransactions = false;
    TDecodedTransactions Transactions;
    std::atomic<bool> Ready{false};
  };

  TPayloadDecoder(TTransactionsDiffer& differ, std::function<void()> onReady,
                  std::function<void()> onDone)
      : Differ_(differ),
        OnReady_(std::move(onReady)),
        OnDone_(std::move(onDone)),
        // A third of the GUI thread's weight: decoding never keeps it from the user's clicks.
        Queue_("vms-decode", platform::TThreadPriority::Lower(5)) {}

  // In the order they come; what is still queued when the decoder goes is dropped.
  void Decode(std::shared_ptr<TEntry> entry) {
    Queue_.Post([this, entry = std::move(entry)] { DecodeGuarded(*entry); });
  }
  // Freed on the worker, ahead of the next payload and even while decoding is held.
  void Dispose(std::unique_ptr<TTransactions> rows) {
    Queue_.PostFirst([rows = std::shared_ptr<TTransactions>(std::move(rows))] {});
  }
  // A handled message: its data field may still hold a whole table's bytes.
  void Dispose(std::unique_ptr<TSocketMessage> message) {
    Queue_.PostFirst([message = std::shared_ptr<TSocketMessage>(std::move(message))] {});
  }
  void Hold(bool hold) { Queue_.Hold(hold); }

  // GUI thread, before an entry of a whole transactions table joins Waiting: a push of the
  // table that waits right before it, with nothing of that table between them, is left
  // undecoded (unless the worker has taken it already). A row between them was sent after
  // the older table and may be missing from it: then both are decoded and applied in turn.
  void SkipReplacedPush() {
    for (auto it = Waiting.rbegin(); it != Waiting.rend(); ++it) {
      TEntry& entry = **it;
      if (entry.Part == TTransactionsPart::None) continue;
      int queued = Queued;
      // One that arrives is read as it comes: its message is known only at its end.
      if (entry.Part == TTransactionsPart::WholePush && !entry.Arriving &&
          entry.State.compare_exchange_strong(queued, Skipped)) {
        // Its bytes (a whole table) go now, not when the worker comes to it: on a busy
        // machine several pushes may wait behind the one decoded.
        entry.Message = LoadWithoutData(entry.Payload, ReadMessageHead(entry.Payload));
        entry.HasTransactions = entry.Message != nullptr;
        entry.Transactions.Superseded = true;
        std::string().swap(entry.Payload);
        entry.Ready = true;
        Done(entry);
      }
      return;
    }
  }

  // GUI thread: the entry's bytes are gone; the connection hears of a held one once.
  void Done(TEntry& entry) {
    if (!entry.Held) return;
    entry.Held = false;
    OnDone_();
  }

  // GUI thread only: every payload not yet handled, in the order it came.
  std::deque<std::shared_ptr<TEntry>> Waiting;

 private:
  // Nothing may leave the thread: an exception here would end the viewer. A table that could
  // not be decoded (its rows do not fit into memory) is reported and dropped; the rows shown
  // stay, and the queue goes on with the next payload.
  void DecodeGuarded(TEntry& entry) {
    // A skipped entry belongs to the GUI thread.
    int queued = Queued;
    if (!entry.State.compare_exchange_strong(queued, Taken)) return;
    try {
      DecodeOne(entry, std::move(entry.Payload));
      return;
    } catch (const std::bad_alloc&) {
      Drop(entry, "Zu wenig Speicher, um eine Tabelle des Dienstes zu laden; sie wird verworfen.");
    } catch (const std::exception& e) {
      Drop(entry, std::string("Eine Tabelle des Dienstes wird verworfen: ") + e.what());
    } catch (...) {
      Drop(entry, "Eine Tabelle des Dienstes wird verworfen.");
    }
    entry.Ready = true;
    OnReady_();
  }
  void Drop(TEntry& entry, const std::string& reason) {
    entry.Message.reset();
    entry.HasTransactions = false;
    entry.Transactions = TDecodedTransactions{};
    try {
      ReportException("TServiceConnector.DecodePayload", reason);
    } catch (...) {
    }
  }

  // The rows as their records arrive, then the message around them once it is all there.
  // The pages of the table's bytes go back as the rows are read: the payload never takes
  // its whole size. A payload that breaks off is dropped.
  void DecodeArriving(TEntry& entry) {
    TArrivingPayload& arriving = *entry.Arriving;
    arriving.Data.GiveBack = true;
    TDecodedTransactions decoded = Differ_.Decode(arriving.Data, entry.QueuedAt);
    decoded.Data = {};
    if (arriving.Whole.WaitFor(arriving.Whole.Size())) {
      const std::string_view bytes = arriving.Whole.Bytes();
      const TMessageHead head = ReadMessageHead(bytes);
      if (head.Known) entry.Message = LoadWithoutData(bytes, head);
      // A damaged table keeps its size for the report of an empty one.
      if (entry.Message && !decoded.Rows)
        entry.Message->SetData(std::string(head.Data.size(), '\0'));
    }
    if (entry.Message) {
      entry.HasTransactions = true;
      entry.Transactions = std::move(decoded);
    }
    // The reader has let go of the bytes (they are all there, or no more come).
    std::string().swap(arriving.Buffer);
    entry.Ready = true;
    OnReady_();
  }

  void DecodeOne(TEntry& entry, std::string payload) {
    if (entry.Arriving) {
      DecodeArriving(entry);
      return;
    }
    const TMessageHead head = ReadMessageHead(payload);
    if (head.Known && IsWholeTable(PartOf(head.Command, head.Parameter1))) {
      // The table is decoded from the payload's own bytes; the message keeps only its head.
      entry.Message = LoadWithoutData(payload, head);
      if (entry.Message) {
        entry.HasTransactions = true;
        // The pages the decoder has passed go back as it goes: the rows grow while the
        // bytes shrink.
        TArrivingBytes bytes(head.Data);
        bytes.GiveBack = true;
        entry.Transactions = Differ_.Decode(bytes, entry.QueuedAt);
        // A damaged table keeps its size for the report of an empty one.
        if (!entry.Transactions.Rows) entry.Message->SetData(std::string(head.Data.size(), '\0'));
        entry.Transactions.Data = {};
      }
    } else {
      auto message = std::make_unique<TSocketMessage>();
      if (message->LoadFromString(payload)) entry.Message = std::move(message);
      if (entry.Message &&
          IsWholeTable(PartOf(entry.Message->Command(), entry.Message->Parameter1()))) {
        entry.HasTransactions = true;
        entry.Transactions = Differ_.Decode(entry.Message->Data(), entry.QueuedAt);
      }
    }
    // The payload is freed here, not kept for the next one: a whole table's bytes are some
    // 640 bytes a row, as much as the rows themselves.
    std::string().swap(payload);
    entry.Ready = true;
    OnReady_();
  }

  TTransactionsDiffer& Differ_;
  std::function<void()> OnReady_;
  std::function<void()> OnDone_;
  platform::TJobQueue Queue_;  // last: it ends first, joined
};

TServiceConnector::TServiceConnector(QObject* parent) : TServiceConnection(parent) {
  Decoder_ = std::make_unique<TPayloadDecoder>(
      Mirror_.Differ(),
      [this] {
        QMetaObject::invokeMethod(
            this, [this] { HandleWaiting(); }, Qt::QueuedConnection);
      },
      [this] { LargePayloadDone(); });
  Mirror_.DisposeRows = [this](std::unique_ptr<TTransactions> rows) {
    Decoder_->Dispose(std::move(rows));
  };
  connect(this, &TServiceConnection::tlsReady, this, &TServiceConnector::SendHello);
  connect(this, &TServiceConnection::payloadReceived, this,
          [this](std::string& payload, bool held) { TakePayload(std::move(payload), held); });
  connect(this, &TServiceConnection::payloadArriving, this,
          [this](const std::shared_ptr<TArrivingPayload>& payload, bool held) {
            TakeArriving(payload, held);
          });
  connect(this, &TServiceConnection::messageReceived, this,
          [this](std::unique_ptr<TSocketMessage>& message) { TakeMessage(std::move(message)); });
  connect(this, &TServiceConnection::closed, this, [this] { Session_.TransportClosed(); });
  connect(this, &TServiceConnection::socketError, this, &TServiceConnector::OnSocketError);
  Session_.OnMessageHandled = [this](TSocketMessage& message) {
    if (OnDatasAvailable) OnDatasAvailable(*this, message);
  };
}

TServiceConnector::~TServiceConnector() {
  // The connection's last signals must not reach the session once it is gone.
  disconnect(this);
  Mirror_.DisposeRows = nullptr;
  // A table the worker waits for comes no further.
  for (const auto& entry : Decoder_->Waiting)
    if (entry->Arriving) entry->Arriving->Broken();
  Decoder_.reset();
  StopConnectionThread();
}

void TServiceConnector::TakePayload(std::string payload, bool held) {
  auto& waiting = Decoder_->Waiting;
  if (waiting.empty() && payload.size() < OffThreadBytes) {
    HandlePayload(payload);
    if (held) LargePayloadDone();
    return;
  }
  auto entry = std::make_shared<TPayloadDecoder::TEntry>();
  entry->Held = held;
  const TMessageHead head = ReadMessageHead(payload);
  entry->Part = head.Known ? PartOf(head.Command, head.Parameter1) : TTransactionsPart::Row;
  if (IsWholeTable(entry->Part)) Decoder_->SkipReplacedPush();
  waiting.push_back(entry);
  if (payload.size() >= OffThreadBytes) {
    entry->QueuedAt = Mirror_.Differ().Touches();
    entry->Large = true;
    entry->Payload = std::move(payload);
    Decoder_->Decode(entry);
  } else {
    // A row waiting behind a table being decoded is older than any table behind it: those
    // decode that row anew rather than keep what it will hold once applied.
    if (head.Known &&
        (head.Command == msUpdateTransaction || head.Command == msRepaintTransaction)) {
      TSocketMessage message;
      if (message.LoadFromString(payload)) Mirror_.TouchAhead(message);
    }
    entry->Payload = std::move(payload);
  }
}

bool TServiceConnector::ArrivesInPlace(const TMessageHead& head) const {
  return IsWholeTable(PartOf(head.Command, head.Parameter1));
}

void TServiceConnector::TakeArriving(const std::shared_ptr<TArrivingPayload>& payload, bool held) {
  if (!payload) return;
  auto entry = std::make_shared<TPayloadDecoder::TEntry>();
  entry->Held = held;
  entry->Large = true;
  entry->Part = PartOf(payload->Command, payload->Parameter1);
  entry->Arriving = payload;
  entry->QueuedAt = Mirror_.Differ().Touches();
  Decoder_->SkipReplacedPush();
  Decoder_->Waiting.push_back(entry);
  Decoder_->Decode(entry);
}

void TServiceConnector::TakeMessage(std::unique_ptr<TSocketMessage> message) {
  if (!message) return;
  auto& waiting = Decoder_->Waiting;
  if (waiting.empty()) {
    Session_.HandleMessage(*message);
    return;
  }
  auto entry = std::make_shared<TPayloadDecoder::TEntry>();
  entry->Large = true;
  entry->Part = PartOf(message->Command(), message->Parameter1());
  Mirror_.TouchAhead(*message);
  entry->Message = std::move(message);
  entry->Ready = true;
  waiting.push_back(std::move(entry));
}

bool TServiceConnector::Idle() const { return Decoder_->Waiting.empty(); }

void TServiceConnector::HoldDecoding(bool hold) { Decoder_->Hold(hold); }

void TServiceConnector::HandleWaiting() {
  // A handler that runs an event loop of its own (a question) must not start on the next
  // payload: the loop outside goes on with it.
  if (HandlingWaiting_) return;
  HandlingWaiting_ = true;
  auto& waiting = Decoder_->Waiting;
  while (!waiting.empty()) {
    const std::shared_ptr<TPayloadDecoder::TEntry> entry = waiting.front();
    if (entry->Large && !entry->Ready) break;
    waiting.pop_front();
    if (!entry->Large) {
      HandlePayload(entry->Payload);
      std::string().swap(entry->Payload);
    } else if (entry->Message) {
      if (entry->HasTransactions) Mirror_.SetDecoded(&entry->Transactions);
      Session_.HandleMessage(*entry->Message);
      Mirror_.SetDecoded(nullptr);
      Decoder_->Dispose(std::move(entry->Message));
    }
    Decoder_->Done(*entry);
  }
  HandlingWaiting_ = false;
}

void TServiceConnector::StartConnectTimer() {
  ConnectorGuard("StartConnectTimer", [this] {
    if (ConnectTimer_ == nullptr) {
      ConnectTimer_ = new QTimer(this);
      ConnectTimer_->setSingleShot(true);
      connect(ConnectTimer_, &QTimer::timeout, this, &TServiceConnector::TimerConnectToService);
    }
    ConnectTimer_->start(ConnectTimerFirstInterval);
  });
}

void TServiceConnector::StopConnectTimer() {
  if (ConnectTimer_) ConnectTimer_->stop();
}

void TServiceConnector::TimerConnectToService() {
  ConnectorGuard("TimerConnectToService", [this] {
    if (!Connected()) {
      TConnectionTarget target = ViewerConnectionTarget();
      // Before the start-up has set a target, the options' values are all there is.
      if (target.ServiceIP.empty() && GlobalOptions != nullptr)
        target = {GlobalOptions->ServiceIP(), GlobalOptions->ServicePort()};
      DoConnect(target.ServiceIP, EffectiveServicePort(target.ServicePort));
    }
  });
  // Re-armed after every tick, also after an error.
  if (ConnectTimer_) ConnectTimer_->start(ConnectTimerInterval);
}

std::unique_ptr<TSocketMessage> TServiceConnector::CreateSocketMessage(
    TMessageType MessageType, TMessageCommand Command, const std::string& Parameter1,
    const std::string& Parameter2, const std::string& Parameter3, const std::string& Parameter4,
    std::string Data, TUpdateAction UpdateAction) const {
  return Session_.CreateSocketMessage(MessageType, Command, Parameter1, Parameter2, Parameter3,
                                      Parameter4, std::move(Data), UpdateAction);
}

TUpdateAction TServiceConnector::ChangeOrDelete(bool Delete) {
  return Delete ? UpdateActionDelete : UpdateActionChange;
}

bool TServiceConnector::DoSendString(std::unique_ptr<TSocketMessage> SocketMessage) {
  return Session_.DoSendString(std::move(SocketMessage));
}

void TServiceConnector::SendHello() { Session_.SendHello(); }

void TServiceConnector::OnSocketError(int errorCode, const QString& text) {
  if (!OnClientSocketErrorEvent) return;
  ConnectorGuard("OnWSocketError",
                 [&] { OnClientSocketErrorEvent(*this, errorCode, text.toStdString()); });
}

void TServiceConnector::OnReadSocketReady(TSocketRW&, std::string& S) { HandlePayload(S); }

void TServiceConnector::HandlePayload(std::string_view S) { Session_.HandlePayload(S); }

// ---- Senders: one row each of the session's sender table ----

void TServiceConnector::SendOptions() { Session_.Send(TSender::SendOptions); }
void TServiceConnector::RestartService() { Session_.Send(TSender::RestartService); }
void TServiceConnector::UpdateKontakt(void*, TKontakt* Kontakt, bool Delete) {
  Session_.Send(TSender::UpdateKontakt, Kontakt, ChangeOrDelete(Delete));
}
void TServiceConnector::UpdateTransaction(void*, TTransaction* Transaction, bool Delete) {
  if (Transaction != nullptr) Mirror_.Touch(Transaction->ID());
  Session_.Send(TSender::UpdateTransaction, Transaction, ChangeOrDelete(Delete));
}
void TServiceConnector::UpdateConnection(void*, TConnection* Connection, bool Delete) {
  Session_.Send(TSender::UpdateConnection, Connection, ChangeOrDelete(Delete));
}
void TServiceConnector::ConnectionDisconnect(void*, TConnection* Connection) {
  Session_.Send(TSender::ConnectionDisconnect, Connection);
}
void TServiceConnector::UpdateSocket(void*, TSocket* Socket, bool Delete) {
  Session_.Send(TSender::UpdateSocket, Socket, ChangeOrDelete(Delete));
}
void TServiceConnector::SocketDisconnect(void*, TSocket* Socket) {
  Session_.Send(TSender::SocketDisconnect, Socket);
}
void TServiceConnector::SendOptionsToService(void*) {
  Session_.Send(TSender::SendOptionsToService);
}
void TServiceConnector::TakeOptions() { Session_.Send(TSender::TakeOptions); }
void TServiceConnector::GetOptions() { Session_.Send(TSender::GetOptions); }
void TServiceConnector::GetServiceValues() { Session_.Send(TSender::GetServiceValues); }
void TServiceConnector::GetClientList() { Session_.Send(TSender::GetClientList); }
void TServiceConnector::GetTagesProtokoll() { Session_.Send(TSender::GetTagesProtokoll); }
