#include "ServiceConnectorUtils.h"

#include <QFile>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <array>
#include <exception>

#include "ConnectionsTblUtils.h"
#include "DateTimeCore.h"
#include "Folders.h"
#include "FormatUtils.h"
#include "ICSUtils.h"
#include "KontakteTblUtils.h"
#include "LoggerUtils.h"
#include "MachineUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "ServiceValuesUtils.h"
#include "SocketsTblUtils.h"
#include "StringsAndCharsUtils.h"
#include "TagesProtokollTbl.h"
#include "TransactionsTblUtils.h"
#include "WMisc.h"
#include "WindowsUtils.h"

TServiceConnector* GlobalServiceConnector = nullptr;

namespace {

constexpr const char* NotConnectedText =
    "TServiceConnector.DoSendString... Verbindung zum Server ist getrennt, Daten können nicht "
    "gesendet werden!";

// The socket states as the system's texts number them (DisplaySocketState); -1: not shown.
int SocketStateOrdinal(QAbstractSocket::SocketState state) {
  switch (state) {
    case QAbstractSocket::UnconnectedState:
      return 8;  // "Closed"
    case QAbstractSocket::HostLookupState:
      return 1;  // "Opened"
    case QAbstractSocket::ConnectingState:
      return 3;
    case QAbstractSocket::ConnectedState:
      return 5;
    case QAbstractSocket::BoundState:
      return 2;
    case QAbstractSocket::ListeningState:
      return 7;
    case QAbstractSocket::ClosingState:
      return -1;  // the "Closed" that follows is reported
  }
  return 0;
}

std::string OptionIdentityID() {
  return GlobalOptions ? GlobalOptions->IdentityID() : std::string();
}

bool SameTableName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The record reader reports a record that does not decode; only an empty one would pass
// unnoticed.
void ReportEmptyRecord(std::string_view what, std::string_view data) {
  if (data.empty()) {
    SendProtocol(ptError, "TServiceConnector.OnReadSocketReady... " + std::string(what) +
                              ": keine Daten empfangen!");
  }
}

// A whole table from the wire: the viewer's copy is replaced only by a table that decoded
// completely, so a damaged message leaves the old rows in place.
template <class Table>
bool ReplaceTable(Table* table, std::string_view data, std::string_view name) {
  if (table == nullptr) return false;
  Table check;
  if (!check.LoadFromString(data)) {
    ReportEmptyRecord(name, data);
    return false;
  }
  return table->LoadFromString(data);
}

// The same for a single stored object.
template <class Record>
bool ReplaceRecord(Record* record, std::string_view data, std::string_view name) {
  if (record == nullptr) return false;
  Record check;
  if (!check.LoadFromString(data)) {
    ReportEmptyRecord(name, data);
    return false;
  }
  return record->LoadFromString(data);
}

bool ReplaceOptions(std::string_view data) {
  if (GlobalOptions == nullptr) return false;
  if (!GlobalOptions->LoadCompleteFromString(data)) {
    ReportEmptyRecord("Options", data);
    return false;
  }
  return true;
}

// The tables' one rule for row messages: change merges, delete and clear remove the row
// Parameter1 names, "no row update" changes nothing.
template <class Table>
void ApplyRowMessage(Table* table, const TSocketMessage& message) {
  if (table == nullptr) return;
  bool added = false;
  table->ApplyRowUpdate(message.UpdateAction(), message.Data(), message.Parameter1(), added);
}

void HubUpdateMainView(void* sender) {
  if (GlobalEventHub) GlobalEventHub->UpdateMainView(sender);
}

bool StrongCipher(const QSslCipher& cipher) {
  static constexpr std::array<const char*, 8> weak = {"NULL", "anon", "ADH", "AECDH",
                                                      "EXP",  "RC4",  "DES", "MD5"};
  const QString name = cipher.name();
  for (const char* w : weak) {
    if (name.contains(QLatin1String(w), Qt::CaseInsensitive)) return false;
  }
  return !cipher.authenticationMethod().contains(QLatin1String("None"), Qt::CaseInsensitive);
}

}  // namespace

TServiceConnector::TServiceConnector(QObject* parent) : QObject(parent) {}

TServiceConnector::~TServiceConnector() {
  // The socket's last signals must not reach a half-destroyed connector.
  if (WSocket_) WSocket_->disconnect(this);
}

void TServiceConnector::InitialisizeSocket() {
  try {
    if (WSocket_ != nullptr) return;
    WSocket_ = new QSslSocket(this);
    connect(WSocket_, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) { OnWSocketChangeState(state); });
    connect(WSocket_, &QAbstractSocket::connected, this,
            &TServiceConnector::OnWSocketSessionConnected);
    connect(WSocket_, &QSslSocket::encrypted, this, &TServiceConnector::OnWSocketSslHandshakeDone);
    connect(WSocket_, &QSslSocket::sslErrors, this, &TServiceConnector::OnWSocketSslErrors);
    connect(WSocket_, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { OnWSocketError(error); });
    connect(WSocket_, &QIODevice::readyRead, this, &TServiceConnector::OnDataAvailable);
  } catch (...) {
    ReportCurrentException("TServiceConnector.InitialisizeSocket");
  }
}

void TServiceConnector::SetCaFile(const std::string& fileName) { CaFile_ = fileName; }

std::string TServiceConnector::CaFile() const {
  return CaFile_.empty() ? platform::ProgramFolder() + "/" + DefaultCaFileName : CaFile_;
}

// TLS 1.2 or later, strong suites only, and the service's certificate must verify against
// the configured CA (host name included). Without a readable CA nothing is attempted.
bool TServiceConnector::PrepareTls() {
  const std::string caFile = CaFile();
  const QList<QSslCertificate> caCertificates =
      QSslCertificate::fromPath(QString::fromStdString(caFile), QSsl::Pem);
  if (caCertificates.isEmpty()) {
    SendProtocol(ptError, "TServiceConnector.DoConnect... CA-Datei " + caFile +
                              " fehlt oder enthält kein Zertifikat!");
    return false;
  }
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setProtocol(QSsl::TlsV1_2OrLater);
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  config.setCaCertificates(caCertificates);
  QList<QSslCipher> ciphers;
  for (const QSslCipher& cipher : config.ciphers()) {
    if (StrongCipher(cipher)) ciphers.append(cipher);
  }
  config.setCiphers(ciphers);
  WSocket_->setSslConfiguration(config);
  return true;
}

bool TServiceConnector::DoConnect(const std::string& Ip, int32_t Port) {
  try {
    if (Ip.empty()) {
      SendProtocol(ptError,
                   "TServiceConnector.DoConnect... Die IP-Adresse der Zieladresse ist leer!");
      return false;
    }
    if (Port <= 0) {
      SendProtocol(ptError,
                   "TServiceConnector.DoConnect... Der Port 0 der Zieladresse ist ungültig!");
      return false;
    }
    // A port beyond the 16 bits of TCP would be cut to some other port.
    if (Port > 65535) {
      SendProtocol(ptError, "TServiceConnector.DoConnect... Der Port " + std::to_string(Port) +
                                " der Zieladresse ist ungültig!");
      return false;
    }
    InitialisizeSocket();
    if (WSocket_ == nullptr) return false;
    SendProtocol(ptSocket, "Connect to Service " + Ip + ":" + std::to_string(Port));
    // An attempt that hangs in the TCP connect gives way to the new one.
    if (WSocket_->state() != QAbstractSocket::UnconnectedState) WSocket_->abort();
    if (!PrepareTls()) return false;
    TlsUp_ = false;
    ConnectedIp_ = Ip;
    WSocket_->connectToHost(QString::fromStdString(Ip), static_cast<quint16>(Port));
  } catch (...) {
    ReportCurrentException("TServiceConnector.DoConnect");
  }
  return false;
}

bool TServiceConnector::DoDisconnect() {
  try {
    if (SocketRW_) SocketRW_->StopReading();
    if (!Connected()) return true;
    // Graceful: what was written before (a last update) still goes out, then the socket closes.
    WSocket_->disconnectFromHost();
    return true;
  } catch (...) {
    ReportCurrentException("TServiceConnector.DoDisconnect");
    return false;
  }
}

bool TServiceConnector::Connected() const {
  return WSocket_ != nullptr && WSocket_->state() == QAbstractSocket::ConnectedState;
}

bool TServiceConnector::CanSend() const {
  if (FrameWriter_) return true;
  // Nothing leaves before the service's certificate has been verified.
  return Connected() && TlsUp_ && WSocket_->isEncrypted();
}

void TServiceConnector::StartConnectTimer() {
  if (ConnectTimer_ == nullptr) {
    ConnectTimer_ = new QTimer(this);
    ConnectTimer_->setSingleShot(true);
    connect(ConnectTimer_, &QTimer::timeout, this, &TServiceConnector::TimerConnectToService);
  }
  ConnectTimer_->start(ConnectTimerFirstInterval);
}

void TServiceConnector::StopConnectTimer() {
  if (ConnectTimer_) ConnectTimer_->stop();
}

void TServiceConnector::TimerConnectToService() {
  try {
    if (!Connected() && GlobalOptions != nullptr) {
      DoConnect(GlobalOptions->ServiceIP(), EffectiveServicePort(GlobalOptions->ServicePort()));
    }
  } catch (...) {
    ReportCurrentException("TServiceConnector.TimerConnectToService");
  }
  // Re-armed after every tick, also after an error.
  if (ConnectTimer_) ConnectTimer_->start(ConnectTimerInterval);
}

std::unique_ptr<TSocketMessage> TServiceConnector::CreateSocketMessage(
    TMessageType MessageType, TMessageCommand Command, const std::string& Parameter1,
    const std::string& Parameter2, const std::string& Parameter3, const std::string& Parameter4,
    std::string Data, TUpdateAction UpdateAction) const {
  auto message = std::make_unique<TSocketMessage>();
  message->SetMessageType(MessageType);
  message->SetCommand(Command);
  message->SetParameter1(Parameter1);
  message->SetParameter2(Parameter2);
  message->SetParameter3(Parameter3);
  message->SetParameter4(Parameter4);
  message->SetData(std::move(Data));
  message->SetUpdateAction(UpdateAction);
  message->SetDateTime(Now());
  message->SetComputerName(GetComputerNameCached(true));
  message->SetWindowsUser(GetWindowsUserName());
  if (GlobalWindowsManager) GlobalWindowsManager->GetWindowsVersion(message->WindowsVersion());
  message->SetComputerDateTime(DateTimeToStr(Now()));
  if (GlobalOptions) message->SetArbeitsplatzName(GlobalOptions->ServerName());
  message->SetIdentityID(OptionIdentityID());
  message->SetFromIdentityID(OptionIdentityID());
  message->SetMacAdress(GetNetworkAdapterAddress());
  message->SetIsViewer(true);
  return message;
}

TUpdateAction TServiceConnector::ChangeOrDelete(bool Delete) {
  return Delete ? UpdateActionDelete : UpdateActionChange;
}

bool TServiceConnector::DoSendString(std::unique_ptr<TSocketMessage> SocketMessage) {
  try {
    if (!SocketMessage) return false;
    SocketMessage->SetCounter(++SocketMessageCounter_);
    SocketMessage->SetIdentityID(OptionIdentityID());
    SocketMessage->SetIsViewer(true);
    // Only the command's name: a login carries the password digest.
    SendProtocol(ptInfo, "TServiceConnector.DoSendString... " +
                             DisplayMessageCommand(SocketMessage->Command()));
    if (!CanSend()) {
      SendProtocol(ptError, NotConnectedText);
      return false;
    }
    const std::string payload = SocketMessage->SaveToString();
    if (payload.empty()) return false;  // the writer has reported why
    const std::string frame = AddLengthOfString(payload);
    const int64_t written = FrameWriter_
                                ? FrameWriter_(frame)
                                : WSocket_->write(frame.data(), static_cast<qint64>(frame.size()));
    return written > 0;
  } catch (...) {
    ReportCurrentException("TServiceConnector.DoSendString");
    return false;
  }
}

bool TServiceConnector::SendCommand(TMessageCommand command, const std::string& parameter1,
                                    std::string data, TUpdateAction action) {
  return DoSendString(CreateSocketMessage(MessageTypeCommand, command, parameter1, {}, {}, {},
                                          std::move(data), action));
}

void TServiceConnector::SendHello() {
  try {
    DoSendString(CreateSocketMessage(MessageTypeHandshake, msHello));
  } catch (...) {
    ReportCurrentException("TServiceConnector.SendHello");
  }
}

// ---- Socket events ----

void TServiceConnector::OnWSocketChangeState(int socketState) {
  const auto state = static_cast<QAbstractSocket::SocketState>(socketState);
  const int ordinal = SocketStateOrdinal(state);
  if (ordinal < 0) return;
  SendProtocol(ptSocket, "TServiceConnector.OnWSocketChangeState " + DisplaySocketState(ordinal));
  switch (state) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
      FConnectionState = ConnectionStateConnecting;
      break;
    case QAbstractSocket::ConnectedState: {
      FConnectionState = ConnectionStateConnecting;
      SocketRW_ = std::make_unique<TSocketRW>(FramePayloadLimitBeforeLogin, this);
      SocketRW_->OnReadSocketReady = [this](TSocketRW& rw, std::string& S) {
        OnReadSocketReady(rw, S);
      };
      SocketRW_->OnReadBytesStart = [](TSocketRW& rw, uint32_t& size) {
        if (GlobalEventHub) GlobalEventHub->ReadBytesStart(rw, size);
      };
      SocketRW_->OnReadBytesRead = [](TSocketRW& rw, uint32_t& position) {
        if (GlobalEventHub) GlobalEventHub->ReadBytesRead(rw, position);
      };
      SocketRW_->OnReadBytesEnd = [](TSocketRW& rw) {
        if (GlobalEventHub) GlobalEventHub->ReadBytesEnd(&rw);
      };
      break;
    }
    case QAbstractSocket::UnconnectedState:
      FConnectionState = ConnectionStateDisconnect;
      RealConnected_ = false;
      TlsUp_ = false;
      if (GlobalEventHub) GlobalEventHub->UpdateServiceConnectionState(this);
      break;
    default:
      break;
  }
}

void TServiceConnector::OnWSocketSessionConnected() {
  try {
    SendProtocol(ptSocket, "TServiceConnector.OnWSocketSessionConnected");
    WSocket_->startClientEncryption();
  } catch (...) {
    ReportCurrentException("TServiceConnector.OnWSocketSessionConnected");
  }
}

void TServiceConnector::OnWSocketSslErrors(const QList<QSslError>& errors) {
  // Not ignored: the handshake fails and the socket closes without a frame sent.
  const QSslError first = errors.isEmpty() ? QSslError() : errors.first();
  SendProtocol(ptSocket, "TServiceConnector.OnWSocketSslHandshakeDone Error = " +
                             std::to_string(static_cast<int>(first.error())) + " " +
                             first.errorString().toStdString());
  FConnectionState = ConnectionStateConnectError;
  TlsUp_ = false;
}

void TServiceConnector::OnWSocketSslHandshakeDone() {
  try {
    SendProtocol(ptSocket, "TServiceConnector.OnWSocketSslHandshakeDone");
    TlsUp_ = true;
    FConnectionState = ConnectionStateConnected;
    SendHello();
  } catch (...) {
    ReportCurrentException("TServiceConnector.OnWSocketSslHandshakeDone");
  }
}

void TServiceConnector::OnWSocketError(int socketError) {
  SendProtocol(ptSocket, "TServiceConnector.OnWSocketError " + std::to_string(socketError));
  FConnectionState = ConnectionStateConnectError;
  if (OnClientSocketErrorEvent) {
    try {
      OnClientSocketErrorEvent(*this, socketError,
                               WSocket_ ? WSocket_->errorString().toStdString() : std::string());
    } catch (...) {
      ReportCurrentException("TServiceConnector.OnWSocketError");
    }
  }
}

void TServiceConnector::OnDataAvailable() {
  try {
    while (WSocket_ && WSocket_->bytesAvailable() > 0 && SocketRW_) {
      const QByteArray chunk = WSocket_->read(400000);
      if (chunk.isEmpty()) break;
      if (!SocketRW_->ReadString(std::string_view(chunk.constData(), chunk.size()))) {
        // A broken stream cannot be re-synchronised: close it, the timer reconnects.
        WSocket_->abort();
        break;
      }
    }
  } catch (...) {
    ReportCurrentException("TServiceConnector.OnDataAvailable");
  }
}

// ---- Replies ----

void TServiceConnector::OnReadSocketReady(TSocketRW& Sender, std::string& S) { HandlePayload(S); }

void TServiceConnector::HandlePayload(std::string_view S) {
  auto message = std::make_unique<TSocketMessage>();
  bool loaded = false;
  try {
    loaded = message->LoadFromString(S);
    if (!loaded) {
      ReportEmptyRecord("Nachricht", S);
      return;
    }
    if (message->Command() != msProtocol) {
      SendProtocol(ptInfo, "Viewer receive " + DisplayMessageCommand(message->Command()));
    }
    switch (message->MessageType()) {
      case MessageTypeHandshake:
        HandleHandshake(*message);
        break;
      case MessageTypeCommand:
        HandleCommand(*message);
        break;
      default:
        SendProtocol(ptError,
                     "unbekannter MessageType... " + DisplayMessageType(message->MessageType()));
        break;
    }
  } catch (...) {
    ReportCurrentException("TServiceConnector.OnReadSocketReady");
  }
  if (loaded && OnDatasAvailable) {
    try {
      OnDatasAvailable(*this, *message);
    } catch (...) {
      ReportCurrentException("TServiceConnector.OnReadSocketReady");
    }
  }
}

void TServiceConnector::HandleHandshake(TSocketMessage& message) {
  switch (message.Command()) {
    case msAckHello: {
      RealConnected_ = true;
      TPartnerMessage partner;
      partner.FillDefaults();
      if (GlobalOptions) partner.SetArbeitsplatzName(GlobalOptions->ServerName());
      partner.SetIdentityID(OptionIdentityID());
      partner.SetMacAddress(GetNetworkAdapterAddress());
      partner.SetDescription("Viewer");
      partner.SetIsViewer(true);
      DoSendString(CreateSocketMessage(MessageTypeHandshake, msMyProperties, {}, {}, {}, {},
                                       partner.SaveToString()));
      break;
    }
    case msAckMyProperties:
      // The stored digest, never the clear text.
      DoSendString(CreateSocketMessage(MessageTypeHandshake, msLogin,
                                       GlobalOptions ? GlobalOptions->ServicePasswort() : ""));
      break;
    case msBadPassword:
      HandleBadPassword();
      break;
    case msAckLogin:
      RealConnected_ = true;
      PasswordRefused_ = false;
      RefusedPasswordHash_.clear();
      // Logged in: the service's tables may now exceed the small pre-login limit.
      if (SocketRW_) SocketRW_->SetMaxPayloadBytes(DefaultMaxFrameBytes);
      if (GlobalEventHub) {
        GlobalEventHub->ResetView(this);
        GlobalEventHub->UpdateServiceConnectionState(this);
      }
      DoSendString(CreateSocketMessage(MessageTypeHandshake, msOk));
      RequestTable("Transactions");
      break;
    default:
      SendProtocol(ptError, "TServiceConnector.MessageTypeHandshake... unbekanntes Command! " +
                                DisplayMessageCommand(message.Command()));
      break;
  }
}

// The connect timer tries again every 10 s with the same stored digest; the user hears and
// reads about the refusal once per digest, not at every retry.
void TServiceConnector::HandleBadPassword() {
  const std::string hash = GlobalOptions ? GlobalOptions->ServicePasswort() : std::string();
  if (!PasswordRefused_ || hash != RefusedPasswordHash_) {
    PasswordRefused_ = true;
    RefusedPasswordHash_ = hash;
    PlayMessageBeep();
    SendProtocol(ptError, "Das Service-Passwort ist falsch!");
  }
  DoDisconnect();
}

void TServiceConnector::HandleCommand(TSocketMessage& message) {
  switch (message.Command()) {
    case msProtocol: {
      const int32_t number = StrToIntIgnorePoints(message.Parameter1(), 0);
      const TProtocolType type = number >= ptUnknown && number <= ptFirewall
                                     ? static_cast<TProtocolType>(number)
                                     : ptUnknown;
      if (GlobalProtocolManager) {
        GlobalProtocolManager->SendToMainThread(
            type, "Service... " + EscapeControlChars(message.Parameter3()), false, 1, this, false,
            0, false);
      }
      break;
    }
    case msTakeOptions:
    case msTakeServiceOptions:
      if (ReplaceOptions(message.Data()) && GlobalEventHub) {
        GlobalEventHub->ServiceOptionsIsLoaded(this);
      }
      break;
    case msServiceShutDown:
      PlayMessageBeep();
      break;
    case msTakeTableData:
      HandleTakeTableData(message);
      break;
    case msUpdateTransaction:
      ApplyRowMessage(GlobalTransactions, message);
      HubUpdateMainView(this);
      break;
    case msUpdateConnection:
      ApplyRowMessage(GlobalConnections, message);
      HubUpdateMainView(this);
      break;
    case msTakeServiceValues:
      if (ReplaceRecord(GlobalServiceValues, message.Data(), "ServiceValues") && GlobalEventHub) {
        GlobalEventHub->ServiceValuesIsLoaded(this);
      }
      break;
    case msTakeTagesProtokoll:
      if (ReplaceRecord(GlobalTagesProtokoll, message.Data(), "TagesProtokoll")) {
        GlobalTagesProtokoll->SetText(GlobalTagesProtokoll->Text() + message.Parameter1());
        if (GlobalEventHub) GlobalEventHub->TagesProtokollIsLoaded(this);
      }
      break;
    case msUpdateTransactions:
      ReplaceTable(GlobalTransactions, message.Data(), "Transactions");
      HubUpdateMainView(this);
      break;
    case msUpdateKontakt:
      ApplyRowMessage(GlobalKontakte, message);
      HubUpdateMainView(this);
      break;
    case msTakeClientList:
      break;
    case msRepaintTransaction:
      if (GlobalTransactions) {
        bool added = false;
        GlobalTransactions->MergeBytes(message.Data(), added);
      }
      if (GlobalEventHub) GlobalEventHub->RepaintMainView(this);
      break;
    case msUnknownParticipant:
      // The refused participant's own identity and address, relayed as it gave them.
      SendProtocol(ptWarning, "Unbekannter Teilnehmer! " +
                                  EscapeControlChars(message.Parameter1()) + "/" +
                                  EscapeControlChars(message.Parameter2()));
      break;
    case msUpdateSocket:
      ApplyRowMessage(GlobalSockets, message);
      HubUpdateMainView(this);
      break;
    default:
      SendProtocol(ptError, "TServiceConnector.OnReadSocketReady... unbekanntes Command! " +
                                DisplayMessageCommand(message.Command()));
      break;
  }
}

// One step of the table chain: Transactions, Connections, Sockets, Contacts, Options. Every
// replaced table is announced at once, so no view keeps a row that the load freed.
void TServiceConnector::HandleTakeTableData(TSocketMessage& message) {
  const std::string& name = message.Parameter1();
  SendProtocol(ptInfo, "Importiere Tabelle " + EscapeControlChars(name));
  if (SameTableName(name, "Transactions")) {
    ReplaceTable(GlobalTransactions, message.Data(), "Transactions");
    HubUpdateMainView(this);
    RequestTable("Connections");
  } else if (SameTableName(name, "Connections")) {
    ReplaceTable(GlobalConnections, message.Data(), "Connections");
    HubUpdateMainView(this);
    RequestTable("Sockets");
  } else if (SameTableName(name, "Sockets")) {
    ReplaceTable(GlobalSockets, message.Data(), "Sockets");
    HubUpdateMainView(this);
    RequestTable("Contacts");
  } else if (SameTableName(name, "Contacts")) {
    ReplaceTable(GlobalKontakte, message.Data(), "Contacts");
    HubUpdateMainView(this);
    RequestTable("Options");
  } else if (SameTableName(name, "Options")) {
    ReplaceOptions(message.Data());
    if (GlobalEventHub) GlobalEventHub->TablesAreLoaded(this);
  } else if (GlobalEventHub) {
    GlobalEventHub->ShowMessage(this, "msTakeTableData... Tabelle " + name + " wird ignoriert!");
  }
}

void TServiceConnector::RequestTable(const std::string& name) { SendCommand(msGetTableData, name); }

// ---- Senders ----

void TServiceConnector::SendOptions() {
  try {
    SendCommand(msTakeOptions, {}, GlobalOptions ? GlobalOptions->SaveToString() : std::string());
  } catch (...) {
    ReportCurrentException("TServiceConnector.SendOptions");
  }
}

void TServiceConnector::RestartService() {
  try {
    SendProtocol(ptInfo, "TServiceConnector.RestartService");
    SendCommand(msRestartService);
  } catch (...) {
    ReportCurrentException("TServiceConnector.RestartService");
  }
}

void TServiceConnector::UpdateKontakt(void*, TKontakt* Kontakt, bool Delete) {
  try {
    SendProtocol(ptInfo, "TServiceConnector.UpdateKontakt");
    if (Kontakt == nullptr) return;
    SendCommand(msUpdateKontakt, Kontakt->ID(), Kontakt->SaveToString(), ChangeOrDelete(Delete));
  } catch (...) {
    ReportCurrentException("TServiceConnector.UpdateKontakt");
  }
}

void TServiceConnector::UpdateTransaction(void*, TTransaction* Transaction, bool Delete) {
  try {
    SendProtocol(ptInfo, "TServiceConnector.UpdateTransaction");
    if (Transaction == nullptr) return;
    SendCommand(msUpdateTransaction, Transaction->ID(), Transaction->SaveToString(),
                ChangeOrDelete(Delete));
  } catch (...) {
    ReportCurrentException("TServiceConnector.UpdateTransaction");
  }
}

void TServiceConnector::UpdateConnection(void*, TConnection* Connection, bool Delete) {
  try {
    SendProtocol(ptInfo, "TServiceConnector.UpdateConnection");
    if (Connection == nullptr) return;
    SendCommand(msUpdateConnection, Connection->ID(), Connection->SaveToString(),
                ChangeOrDelete(Delete));
  } catch (...) {
    ReportCurrentException("TServiceConnector.UpdateConnection");
  }
}

void TServiceConnector::ConnectionDisconnect(void*, TConnection* Connection) {
  try {
    SendProtocol(ptInfo, "TServiceConnector.ConnectionDisconnect");
    if (Connection == nullptr) return;
    SendCommand(msConnectionDisconnect, Connection->IdentityID(), Connection->SaveToString());
  } catch (...) {
    ReportCurrentException("TServiceConnector.ConnectionDisconnect");
  }
}

void TServiceConnector::UpdateSocket(void*, TSocket* Socket, bool Delete) {
  try {
    SendProtocol(ptInfo, "TServiceConnector.UpdateSocket");
    if (Socket == nullptr) return;
    SendCommand(msUpdateSocket, Socket->ID(), Socket->SaveToString(), ChangeOrDelete(Delete));
  } catch (...) {
    ReportCurrentException("TServiceConnector.UpdateSocket");
  }
}

void TServiceConnector::SocketDisconnect(void*, TSocket* Socket) {
  try {
    SendProtocol(ptInfo, "TServiceConnector.SocketDisconnect");
    if (Socket == nullptr) return;
    SendCommand(msSocketDisconnect, Socket->ID(), Socket->SaveToString());
  } catch (...) {
    ReportCurrentException("TServiceConnector.SocketDisconnect");
  }
}

void TServiceConnector::SendOptionsToService(void*) {
  try {
    SendProtocol(ptInfo, "TServiceConnector.SendOptionsToService");
    SendCommand(msUpdateOptions, {}, GlobalOptions ? GlobalOptions->SaveToString() : std::string());
  } catch (...) {
    ReportCurrentException("TServiceConnector.SendOptionsToService");
  }
}

void TServiceConnector::TakeOptions() {
  try {
    SendProtocol(ptInfo, "TServiceConnector.TakeOptions");
    SendCommand(msTakeOptions, {}, GlobalOptions ? GlobalOptions->SaveToString() : std::string());
  } catch (...) {
    ReportCurrentException("TServiceConnector.TakeOptions");
  }
}

void TServiceConnector::GetOptions() {
  try {
    SendProtocol(ptInfo, "TServiceConnector.GetOptions");
    SendCommand(msGetOptions);
  } catch (...) {
    ReportCurrentException("TServiceConnector.GetOptions");
  }
}

void TServiceConnector::GetServiceValues() {
  try {
    SendProtocol(ptInfo, "TServiceConnector.GetServiceValues");
    SendCommand(msGetServiceValues);
  } catch (...) {
    ReportCurrentException("TServiceConnector.GetServiceValues");
  }
}

void TServiceConnector::GetClientList() {
  try {
    SendProtocol(ptInfo, "TServiceConnector.GetClientList");
    SendCommand(msGetClientList);
  } catch (...) {
    ReportCurrentException("TServiceConnector.GetClientList");
  }
}

void TServiceConnector::GetTagesProtokoll() {
  try {
    SendProtocol(ptInfo, "TServiceConnector.GetTagesProtokoll");
    SendCommand(msGetTagesProtokoll);
  } catch (...) {
    ReportCurrentException("TServiceConnector.GetTagesProtokoll");
  }
}
