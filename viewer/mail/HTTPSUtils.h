#pragma once
// Downloads one file at a time over HTTPS into a local file and reports the progress and the
// end of each download through events. Runs on the Qt event loop: GetFile starts the request
// and returns; the events fire later from the loop, and OnRequestDone may start the next
// GetFile. TLS 1.2 or later, the server's certificate and host name verified against the
// program folder's CA files (else the system store; an unusable CA bundle makes every request
// fail); the program folder's client certificate is presented when it is there.

#include <QObject>
#include <QSslConfiguration>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CurlTls.h"
#include "TimeMeasureUtils.h"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// A stalled server must not hold the only download slot for ever: the connection must stand
// within ConnectMs, and a transfer that moves fewer than LowSpeedBytesPerSecond bytes per
// second for LowSpeedMs is aborted. Both end in OnRequestDone with an error.
struct THTTPSTimeouts {
  int ConnectMs = 15000;
  int LowSpeedBytesPerSecond = 1;
  int LowSpeedMs = 30000;
};

// Request kinds, in the order RequestToStr names them.
enum THttpRequest : int {
  httpABORT = 0,
  httpGET,
  httpPOST,
  httpPUT,
  httpHEAD,
  httpDELETE,
  httpCLOSE,
  httpPATCH,
  httpOPTIONS,
  httpTRACE,
};

// Client states, in the order StateToStr names them.
enum THttpState : int {
  httpReady = 0,
  httpNotConnected,
  httpConnected,
  httpDnsLookup,
  httpDnsLookupDone,
  httpWaitingHeader,
  httpWaitingBody,
  httpBodyReceived,
  httpWaitingProxyConnect,
  httpClosing,
  httpAborting,
};

class THTTPSManager : public QObject {
  Q_OBJECT

 public:
  using TOnBeginDoc = std::function<void(THTTPSManager& Sender, int64_t Position, int64_t Size)>;
  using TOnDocData = TOnBeginDoc;
  using TOnEndDoc = TOnBeginDoc;
  using TOnRequestDone = std::function<void(THTTPSManager& Sender)>;
  using TOnException = std::function<void(THTTPSManager& Sender, const std::string& Message)>;

  // The default pass phrase of the key files, the same for every TLS key of the system.
  static constexpr const char* DefaultKeyPassPhrase = DefaultMailKeyPassPhrase;

  // aKeyPath: the folder of "01cert.pem" / "01key.pem" and of the CA files (MailTlsFiles.h).
  THTTPSManager(QObject* AOwner, std::string aKeyPath,
                std::string KeyPassPhrase = DefaultKeyPassPhrase, THTTPSTimeouts Timeouts = {});
  ~THTTPSManager() override;

  // Starts one GET of aURL (https only) whose body goes to aLocalFileName when the document
  // is complete, whatever the HTTP status. Always False: the outcome comes by the events.
  // A request that cannot start is reported and handed to OnException.
  bool GetFile(const std::string& aURL, const std::string& aLocalFileName);
  // Records aURL and the upload flag; sends nothing. False.
  bool PutFile(const std::string& aURL, const std::string& aLocalFileName);

  std::string StateToStr() const;
  static std::string RequestToStr(int RqType);

  const std::string& KeyPath() const { return FKeyPath; }
  const std::string& LocalFileName() const { return FLocalFileName; }
  const std::string& URL() const { return FURL; }
  bool Get() const { return FGet; }
  bool Put() const { return FPut; }

  // The outcome of the last request, valid from OnRequestDone on.
  int StatusCode() const { return FStatusCode; }  // HTTP status, 0 when no answer came
  int ErrorCode() const { return FErrorCode; }    // 0 unless the transfer failed
  const std::string& ErrorText() const { return FErrorText; }
  bool DocumentWritten() const { return FDocumentWritten; }  // the body reached the file

  // A request runs or one of this manager's events is being handled: not to be freed now.
  bool Busy() const { return FReply != nullptr || FEventDepth > 0; }

  TOnBeginDoc OnBeginDoc;
  TOnDocData OnDocData;
  TOnEndDoc OnEndDoc;
  TOnRequestDone OnRequestDone;
  TOnException OnException;

 private:
  void SetUpTls(const std::string& keyPassPhrase);
  void StartRequest();
  void OnMetaData();
  void OnReadyRead();
  void OnProgress(int64_t received);
  void OnFinished();
  void OnLowSpeedCheck();
  void Abort(const std::string& reason);
  void FinishDocument();
  void DiscardPartFile();
  // Calls one of the events; what it throws is reported and goes no further.
  template <class TEvent, class... TArgs>
  void Fire(const char* name, const TEvent& event, TArgs... args);

  std::string FKeyPath;
  std::string FLocalFileName;
  std::string FURL;
  bool FGet = false;
  bool FPut = false;
  THTTPSTimeouts FTimeouts;
  QSslConfiguration FSslConfiguration;
  QNetworkAccessManager* FNetwork = nullptr;  // child of this object
  QNetworkReply* FReply = nullptr;            // the running request, deleted later by Qt
  QTimer* FConnectTimer = nullptr;
  QTimer* FLowSpeedTimer = nullptr;
  std::unique_ptr<QFile> FPartFile;  // the body on its way, beside the target file
  TTimeMeasure FTimeMeasure;
  THttpState FState = httpReady;
  int FStatusCode = 0;
  int FErrorCode = 0;
  std::string FErrorText;
  std::string FAbortReason;
  std::string FTrustError;  // why no request can be trusted; empty when the CA files are usable
  int64_t FContentLength = 0;
  int64_t FBytesSinceCheck = 0;
  int64_t FLastReceived = 0;
  bool FDocumentBegun = false;
  bool FDocumentWritten = false;
  int FEventDepth = 0;
};
