/*
 * Downloads one file at a time over HTTPS on the Qt event loop and reports progress through event
 * handlers. GetFile starts the request; OnMetaData opens a part file, OnReadyRead fills it, and
 * OnFinished either has FinishDocument rename it to the target or discards it. Two timers end a
 * transfer that does not connect or moves too little, by way of Abort. FReply marks a running
 * transfer: the slots that need it return when it is null, and a new request is refused while it
 * is set. The TLS settings are made once, in the constructor, and used for each request.
 */
#include "HTTPSUtils.h"

#include <cxxabi.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <QTimer>
#include <QUrl>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "CurlTls.h"
#include "ErrorGuard.h"
#include "FilesAndFoldersUtils.h"
#include "LoggerUtils.h"
#include "MailTlsFiles.h"
#include "ProtocolUtils.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The part file lies beside the target, so the final rename stays within one folder.
std::string PartFileName(const std::string& fileName) { return fileName + ".part"; }

// Qt turns an HTTP error status into a reply error; such a reply still carries the server's
// document, which goes to the file like any other answer.
bool IsHttpStatusError(QNetworkReply::NetworkError error) {
  // The ranges rely on the order of Qt's enum: the first covers the 4xx answers, the second the
  // 5xx ones. A 404 counts here, a refused connection or a failed handshake does not.
  return (error >= QNetworkReply::ContentAccessDenied &&
          error <= QNetworkReply::UnknownContentError) ||
         (error >= QNetworkReply::InternalServerError &&
          error <= QNetworkReply::UnknownServerError);
}

// The key file may hold an RSA or an EC key; QSslKey wants to be told which.
QSslKey ReadPrivateKey(const std::string& fileName, const std::string& passPhrase) {
  QFile file(Q(fileName));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray pem = file.readAll();
  // QSslKey is null when the algorithm does not fit or the pass phrase is wrong, so the next
  // algorithm is tried. A null result therefore covers a missing file, a wrong pass phrase and an
  // unknown key type alike.
  for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
    QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, QByteArray::fromStdString(passPhrase));
    if (!key.isNull()) return key;
  }
  return {};
}

}  // namespace

template <class TEvent, class... TArgs>
void THTTPSManager::Fire(const char* name, const TEvent& event, TArgs... args) {
  if (!event) return;
  // The object is touched again after the handler returns, so a handler must not delete the
  // manager directly; deleteLater leaves it alive until then.
  ++FEventDepth;
  try {
    event(*this, args...);
  } catch (...) {
    // A handler's exception is the client's background exception; the transfer goes on.
    Guarded(std::string("THTTPSManager.") + name, [] {
      std::string className = "unknown exception";
      try {
        // Throws the handler's exception again, which works because its catch block is still
        // active, to learn its type here.
        throw;
      } catch (const std::exception& e) {
        int status = 0;
        // The demangled name is allocated with malloc, hence free as the deleter. If demangling
        // fails the raw type name is logged.
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
        className = status == 0 && demangled ? demangled.get() : typeid(e).name();
      } catch (...) {
      }
      SendProtocol(ptInfo, "SslHTTPClientOnBackgroundException... " + className + ": " +
                               CurrentExceptionText());
    });
  }
  --FEventDepth;
}

THTTPSManager::THTTPSManager(QObject* AOwner, std::string aKeyPath, std::string KeyPassPhrase,
                             THTTPSTimeouts Timeouts)
    : QObject(AOwner), FKeyPath(std::move(aKeyPath)), FTimeouts(Timeouts) {
  // The network manager and both timers are children of this object, and Qt deletes them with it.
  FNetwork = new QNetworkAccessManager(this);
  FConnectTimer = new QTimer(this);
  FConnectTimer->setSingleShot(true);
  connect(FConnectTimer, &QTimer::timeout, this, [this] {
    Abort("keine Verbindung innerhalb von " + std::to_string(FTimeouts.ConnectMs) + " ms");
  });
  // Unlike the connect timer this one repeats, measuring one period after another until OnFinished
  // stops it.
  FLowSpeedTimer = new QTimer(this);
  connect(FLowSpeedTimer, &QTimer::timeout, this, &THTTPSManager::OnLowSpeedCheck);
  Guarded("THTTPSManager.Create", [&] { SetUpTls(KeyPassPhrase); });
}

THTTPSManager::~THTTPSManager() {
  // abort() emits finished at once. Without the disconnect OnFinished would run on an object being
  // destroyed and call its handlers, so a transfer cut off here ends without any event.
  if (FReply != nullptr) {
    QNetworkReply* reply = FReply;
    FReply = nullptr;
    reply->disconnect(this);
    reply->abort();
  }
  DiscardPartFile();
}

void THTTPSManager::SetUpTls(const std::string& keyPassPhrase) {
  // A copy of Qt's default: the changes below apply to this manager's requests only.
  FSslConfiguration = QSslConfiguration::defaultConfiguration();
  FSslConfiguration.setProtocol(QSsl::TlsV1_2OrLater);
  FSslConfiguration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  const TMailTlsFiles files = FindMailTlsFiles(FKeyPath);
  // Certificates of our own replace the system store, so an installation that ships its CA
  // trusts only that CA; one that ships none (no bundle, no file in the folder) keeps the
  // system's roots. A bundle or a folder that is there but gives no certificate fails closed,
  // as the mail client does: no request is made, rather than one trusted on roots the
  // installation did not choose.
  if (const std::string unusable = UnusableCaSource(files); !unusable.empty()) {
    // Kept for later: StartRequest throws this text, so each GetFile fails with the reason.
    FTrustError = UnusableCaText(unusable);
    SendProtocol(ptError, "THTTPSManager.Create... " + FTrustError);
    return;
  }
  const std::string pem = TrustedCertificatesPem(files);
  if (!pem.empty())
    FSslConfiguration.setCaCertificates(
        QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem));
  if (files.ClientCert.empty()) return;
  const QList<QSslCertificate> certificate =
      QSslCertificate::fromPath(Q(files.ClientCert), QSsl::Pem);
  const QSslKey key = ReadPrivateKey(files.ClientKey, keyPassPhrase);
  // A certificate is of no use without its key, so unless both can be read neither is set.
  // Requests are still made then, just without a client certificate.
  if (certificate.isEmpty() || key.isNull()) {
    SendProtocol(ptError, "THTTPSManager.Create... Client-Zertifikat " + files.ClientCert +
                              " oder Schlüssel " + files.ClientKey +
                              " nicht lesbar (Passphrase?); es wird keins vorgelegt");
    return;
  }
  FSslConfiguration.setLocalCertificate(certificate.first());
  FSslConfiguration.setPrivateKey(key);
}

// Returns false whether or not the request started; the outcome comes through the handlers. A
// started transfer ends in OnRequestDone, one refused by StartRequest's checks is logged and
// reported through OnException, without an OnRequestDone.
bool THTTPSManager::GetFile(const std::string& aURL, const std::string& aLocalFileName) {
  FURL = aURL;
  FLocalFileName = aLocalFileName;
  SendProtocol(ptInfo, "THTTPSManager.GetFile... " + aURL);
  FGet = true;
  FTimeMeasure.Start();
  try {
    StartRequest();
  } catch (const std::exception& e) {
    ReportException("THTTPSManager.GetFile", e);
    Fire("OnException", OnException, std::string(e.what()));
  }
  return false;
}

bool THTTPSManager::PutFile(const std::string& aURL, const std::string& /*aLocalFileName*/) {
  FURL = aURL;
  FPut = true;
  return false;
}

void THTTPSManager::StartRequest() {
  // The checks throw before any request exists, so a refused call leaves no reply or timer behind
  // to clean up.
  if (FReply != nullptr) throw std::logic_error("es läuft bereits ein Download");
  // Strict mode rejects a malformed address instead of repairing it.
  const QUrl url(Q(FURL), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().compare("https", Qt::CaseInsensitive) != 0 ||
      url.host().isEmpty())
    throw std::invalid_argument("keine HTTPS-Adresse: " + FURL);
  if (FLocalFileName.empty()) throw std::invalid_argument("keine Zieldatei");
  if (!FTrustError.empty()) throw std::runtime_error(FTrustError);

  // Results of the last transfer have to go: OnFinished takes a text left in FAbortReason for an
  // abort, and OnMetaData ignores the answer while FDocumentBegun is set.
  FStatusCode = 0;
  FErrorCode = 0;
  FErrorText.clear();
  FAbortReason.clear();
  FContentLength = 0;
  FBytesSinceCheck = 0;
  FLastReceived = 0;
  FDocumentBegun = false;
  FDocumentWritten = false;

  // Qt's client speaks HTTP/1.1 and cannot be set to 1.0; the request is otherwise the
  // simple one-file GET of 1.0 (no range, no conditional date), and HTTP/2 stays off.
  QNetworkRequest request(url);
  request.setSslConfiguration(FSslConfiguration);
  request.setRawHeader("Accept-Language", "en, fr");
  request.setRawHeader("Connection", "Keep-Alive");
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // A redirect is followed to https addresses only, and its target's certificate and host
  // name are checked like the first server's.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  SendProtocol(ptInfo, "SslHttpClientOnCommand GET " +
                           url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
  FState = httpDnsLookup;
  FReply = FNetwork->get(request);
  // The connect timer covers name lookup, TCP and the TLS handshake together, and stops once the
  // connection is encrypted.
  connect(FReply, &QNetworkReply::encrypted, this, [this] {
    FConnectTimer->stop();
    FState = httpWaitingHeader;
    SendProtocol(ptInfo, "SslHttpClientOnSslHandshakeDone, error #0");
  });
  // Only logs. Since ignoreSslErrors is not called, Qt fails the reply, and the transfer ends in
  // OnFinished with the handshake error.
  connect(FReply, &QNetworkReply::sslErrors, this, [](const QList<QSslError>& errors) {
    if (errors.isEmpty()) return;
    SendProtocol(ptInfo, "SslHttpClientOnSslHandshakeDone, error #" +
                             std::to_string(static_cast<int>(errors.first().error())));
    for (const QSslError& error : errors)
      SendProtocol(ptError, "SslHttpClientOnSslHandshakeDone " +
                                EscapeControlChars(error.errorString().toStdString()));
  });
  connect(FReply, &QNetworkReply::metaDataChanged, this, &THTTPSManager::OnMetaData);
  connect(FReply, &QNetworkReply::readyRead, this, &THTTPSManager::OnReadyRead);
  connect(FReply, &QNetworkReply::downloadProgress, this,
          [this](qint64 received, qint64) { OnProgress(received); });
  connect(FReply, &QNetworkReply::finished, this, &THTTPSManager::OnFinished);
  FConnectTimer->start(FTimeouts.ConnectMs);
  // Runs from the start, so the first period includes the connection phase: if no byte has arrived
  // after LowSpeedMs the transfer is aborted, even when ConnectMs is longer.
  FLowSpeedTimer->start(FTimeouts.LowSpeedMs);
}

void THTTPSManager::OnMetaData() {
  // Qt may emit metaDataChanged more than once for a reply; the part file must be opened only for
  // the first real answer, or received data would be lost.
  if (FReply == nullptr || FDocumentBegun) return;
  const QVariant status = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;
  // A redirect is no document of its own: the policy follows it (Qt sets no redirection
  // target then) or the request fails.
  const int code = status.toInt();
  if ((code >= 300 && code <= 399 && FReply->hasRawHeader("Location")) ||
      FReply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
    return;
  FConnectTimer->stop();
  FStatusCode = code;
  // A missing or unreadable length gives 0, so the handlers must take 0 as "unknown", not as an
  // empty file.
  FContentLength =
      std::max<int64_t>(0, FReply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
  FDocumentBegun = true;
  FState = httpWaitingBody;
  SendProtocol(ptInfo, "SslHttpClientOnDocBegin " + FormatFileSizeText(false, 0, FContentLength));
  const std::string part = PartFileName(FLocalFileName);
  std::error_code ignored;
  // QFile applies the permissions only when it creates the file, so a leftover part file has to go
  // before the open below. It is fine if there is none.
  std::filesystem::remove(part, ignored);
  FPartFile = std::make_unique<QFile>(Q(part));
  if (!FPartFile->open(QIODevice::WriteOnly | QIODevice::Truncate,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    const std::string reason = FPartFile->errorString().toStdString();
    FPartFile.reset();
    ReportException("SslHttpClientOnDocEnd", part + ": " + reason);
    // OnFinished and the OnRequestDone handler run inside this call, so nothing of this transfer
    // may be touched after it.
    Abort(part + ": " + reason);
    return;
  }
  Fire("OnBeginDoc", OnBeginDoc, int64_t{0}, FContentLength);
}

void THTTPSManager::OnReadyRead() {
  if (FReply == nullptr) return;
  const QByteArray data = FReply->readAll();
  // Data without an open part file, such as the body of a redirect, is read and dropped.
  if (data.isEmpty() || FPartFile == nullptr) return;
  // A short write counts as a failure. QFile buffers, so a full disk may show only later, at the
  // flush in FinishDocument.
  if (FPartFile->write(data) != data.size()) {
    const std::string reason =
        FPartFile->fileName().toStdString() + ": " + FPartFile->errorString().toStdString();
    ReportException("SslHttpClientOnDocEnd", reason);
    Abort(reason);
  }
}

void THTTPSManager::OnProgress(int64_t received) {
  // Qt reports the total so far, and the speed check needs the growth: totals of 1000 and then
  // 1500 add 500 the second time.
  FBytesSinceCheck += received - FLastReceived;
  FLastReceived = received;
  if (FDocumentBegun && FReply != nullptr) Fire("OnDocData", OnDocData, received, FContentLength);
}

void THTTPSManager::OnLowSpeedCheck() {
  // The rate is scaled to the period: 100 bytes per second over 30000 ms ask for 3000 bytes. The
  // multiplication is done in 64 bits so that large settings do not overflow.
  const int64_t least =
      static_cast<int64_t>(FTimeouts.LowSpeedBytesPerSecond) * FTimeouts.LowSpeedMs / 1000;
  const int64_t moved = FBytesSinceCheck;
  FBytesSinceCheck = 0;
  // At least one byte is asked for, so a limit of 0 still ends a transfer that stands still.
  if (moved < std::max<int64_t>(least, 1))
    Abort("weniger als " + std::to_string(FTimeouts.LowSpeedBytesPerSecond) + " Byte/s während " +
          std::to_string(FTimeouts.LowSpeedMs) + " ms");
}

void THTTPSManager::Abort(const std::string& reason) {
  if (FReply == nullptr) return;
  // Has to be set before abort(), because OnFinished tells an abort from a network error by this
  // text.
  FAbortReason = reason;
  FState = httpAborting;
  // abort() finishes the reply at once: OnFinished runs inside this call.
  FReply->abort();
}

void THTTPSManager::OnFinished() {
  QNetworkReply* reply = FReply;
  if (reply == nullptr) return;
  FConnectTimer->stop();
  FLowSpeedTimer->stop();
  const QNetworkReply::NetworkError error = reply->error();
  const bool aborted = !FAbortReason.empty();
  // An HTTP error such as 404 still counts as answered, and its document is saved. An abort does
  // not, even if the document had begun.
  const bool answered =
      FDocumentBegun && !aborted && (error == QNetworkReply::NoError || IsHttpStatusError(error));
  if (answered) {
    // Fetches what is still buffered in the reply before the file is closed.
    OnReadyRead();
    FState = httpBodyReceived;
    FinishDocument();
  } else {
    DiscardPartFile();
    // The code must not be 0, which stands for success below. An abort, or a reply without an
    // error that brought no document, is therefore recorded as a cancelled operation.
    FErrorCode = aborted || error == QNetworkReply::NoError
                     ? static_cast<int>(QNetworkReply::OperationCanceledError)
                     : static_cast<int>(error);
    FErrorText = aborted ? FAbortReason : reply->errorString().toStdString();
  }
  // Cleared before OnRequestDone is called, so that handler may start the next GetFile. The reply
  // is deleted later because this code runs inside its own signal.
  FReply = nullptr;
  reply->deleteLater();
  FState = httpReady;
  if (FErrorCode != 0) {
    SendProtocol(ptError,
                 "SslHttpClientOnRequestDone Request done, error #" + std::to_string(FErrorCode));
    SendProtocol(ptError, "SslHttpClientOnRequestDone " + EscapeControlChars(FErrorText));
  } else if (FStatusCode < 200 || FStatusCode > 299) {
    SendProtocol(ptError, "SslHttpClientOnRequestDone Request done, HTTP-Status " +
                              std::to_string(FStatusCode));
  }
  SendProtocol(ptInfo, "SslHttpClientOnRequestDone Request = " + RequestToStr(httpGET));
  Fire("OnRequestDone", OnRequestDone);
}

void THTTPSManager::FinishDocument() {
  SendProtocol(ptInfo, "SslHttpClientOnDocEnd... " + FTimeMeasure.GetTimeStr() + " s.");
  // An exception inside is logged by Guarded and turns into false, which leads to the clean-up
  // below.
  const bool written = Guarded("SslHttpClientOnDocEnd", false, [this] {
    if (FPartFile == nullptr) throw std::runtime_error("keine Daten für " + FLocalFileName);
    // The flush brings out write errors that buffering had hidden. The error text is read before
    // the file object goes.
    const bool flushed = FPartFile->flush();
    FPartFile->close();
    const std::string reason = FPartFile->errorString().toStdString();
    FPartFile.reset();
    if (!flushed) throw std::runtime_error(PartFileName(FLocalFileName) + ": " + reason);
    // Replaces an existing target only now, when the data is complete; until then the old file
    // stays as it was.
    std::filesystem::rename(PartFileName(FLocalFileName), FLocalFileName);
    return true;
  });
  if (!written) {
    DiscardPartFile();
    FErrorCode = static_cast<int>(QNetworkReply::UnknownContentError);
    FErrorText = "die Datei " + FLocalFileName + " konnte nicht geschrieben werden";
    return;
  }
  FDocumentWritten = true;
  Fire("OnEndDoc", OnEndDoc, int64_t{0}, FContentLength);
}

// May be called at any time, even twice: without an open file it just removes a leftover. After a
// success the part file has been renamed, so the target is not touched.
void THTTPSManager::DiscardPartFile() {
  if (FPartFile != nullptr) {
    FPartFile->close();
    FPartFile.reset();
  }
  // Before the first GetFile there is no name, and the removal would aim at a file called just
  // ".part".
  if (FLocalFileName.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(PartFileName(FLocalFileName), ignored);
}

std::string THTTPSManager::StateToStr() const {
  // The position in the list is the numeric value of the state, so the order must follow the enum.
  // A value beyond the list gives an empty text.
  static constexpr std::array<const char*, 11> Names = {
      "Ready",         "NotConnected", "Connected",    "DnsLookup",           "DnsLookupDone",
      "WaitingHeader", "WaitingBody",  "BodyReceived", "WaitingProxyConnect", "Closing",
      "Aborting"};
  const auto index = static_cast<size_t>(FState);
  return index < Names.size() ? Names[index] : "";
}

std::string THTTPSManager::RequestToStr(int RqType) {
  // Indexed by the request type in the same way; negative and too large values give an empty text.
  static constexpr std::array<const char*, 10> Names = {
      "httpABORT",  "httpGET",   "httpPOST",  "httpPUT",     "httpHEAD",
      "httpDELETE", "httpCLOSE", "httpPATCH", "httpOPTIONS", "httpTRACE"};
  return RqType >= 0 && static_cast<size_t>(RqType) < Names.size() ? Names[RqType] : "";
}
