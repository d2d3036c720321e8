#pragma once
// The viewer's SMTP client. One connection at a time, run by libcurl on the Qt event loop:
// implicit TLS (smtps), or STARTTLS required on a plain port, so that neither the AUTH
// password nor a card ever travels in clear; the message is built with curl's MIME API.
// Callers poll the connection state, follow each completed request through the state event,
// learn of the accepted message through the ready event and get exactly one outcome per
// connection. The dialogue is traced without the AUTH exchange and without any message line.

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CurlTls.h"
#include "DateTimeCore.h"

struct TSmtpLoginProbeResult;

class TCurlMultiDriver;
class TOptions;

// The requests of an SMTP connection; a value's text is its own name (SmtpRequestName).
enum TSmtpRequest : int {
  smtpConnect = 0,
  smtpHelo = 1,
  smtpMailFrom = 2,
  smtpVrfy = 3,
  smtpRcptTo = 4,
  smtpData = 5,
  smtpQuit = 6,
  smtpRset = 7,
  smtpOpen = 8,
  smtpMail = 9,
  smtpEhlo = 10,
  smtpAuth = 11,
  smtpStartTls = 12,
  smtpCalcMsgSize = 13,
  smtpMailFromSIZE = 14,
  smtpToFile = 15,
  smtpCustom = 16,
};
std::string SmtpRequestName(int request);  // "unknown smtpResult!" for any other value

enum TSmtpGlobalResult {
  SmtpGlobalResultNone = 0,   // no connection yet
  SmtpGlobalResultStart = 1,  // a connection is running
  SmtpGlobalResultQuit = 2,   // the last connection has ended
  SmtpGlobalResultError = 3,  // the last request failed; the connection is ending
};

// StateText is the name of the completed request; Error 0 on success, else the server's reply
// code, or 10000 plus libcurl's code when the connection failed without a reply.
using TOnSmtpStateEvent =
    std::function<void(void* Sender, const std::string& StateText, int Error)>;
using TOnSmtpNotify = std::function<void(void* Sender)>;

// A file whose name ends in ".png" (any case) goes as image/png with the header
// "Content-Id: <imageN.png@N>", N counting the message's PNG parts from 1, so that an HTML
// part can show it as "cid:imageN.png@N".
struct TSmtpAttachment {
  std::string FileName;  // the name the recipient sees
  std::string Bytes;     // sent as they are, Base64-encoded
};

struct TSmtpMail {
  std::string UserName, UserPassword;  // no AUTH when UserName is empty
  std::string SMTPHost, SMTPPort;      // port in decimal
  std::string SenderName;              // envelope sender (MAIL FROM), one bare address
  std::string SenderEmail;             // text of the From header
  std::string Recipients, CCs, BCCs;   // addresses separated by "," or ";"
  std::string Subject, PlainText, HtmlText;
  std::vector<TSmtpAttachment> Attachments;
  bool UseHTML = false;
  bool UseSSL = true;  // implicit TLS; off: STARTTLS, required
  bool IsVCalendar = false;
  int Priority = 0;  // 0 normal, 1 high, other values leave it unset
  bool MailMessage = false;
  // A copy of the message as sent goes to this file (mode 0600) once the server has taken it.
  std::string SaveFileName;
  // Receipts: "Return-Receipt-To: " and "Disposition-Notification-To: " with these addresses.
  bool Zustellbestätigung = false, Lesebestätigung = false;
  std::string ZustellbestätigungMailadresse, LesebestätigungMailadresse;
};

// How one connection ended.
struct TSmtpOutcome {
  bool Accepted = false;      // the server took the message (connection test: the sender)
  int Request = smtpConnect;  // the request that failed; when accepted, the accepting one
  int SmtpCode = 0;           // the server's reply code to it; 0 when no reply came
  std::string ServerText;     // that reply's text, control characters escaped
  int CurlCode = 0;           // libcurl's result
  std::string ErrorText;      // for people: the server's reply, else libcurl's message
};
using TOnSmtpDone = std::function<void(const TSmtpOutcome& Outcome)>;
// The connection test's answer: success and the text to show.
using TOnVerbindungstest = std::function<void(bool Ok, const std::string& Text)>;

class TICSMailManager : public QObject {
  Q_OBJECT
 public:
  // programFolder holds the TLS files (MailTlsFiles.h), looked up at every connection.
  explicit TICSMailManager(std::string programFolder, QObject* parent = nullptr);
  TICSMailManager(std::string programFolder, std::string keyPassPhrase, QObject* parent = nullptr);
  ~TICSMailManager() override;

  // Sends one mail. While a connection runs the mail waits, for at most WaitForIdle, and
  // "ssl smtp wait... smtp is in work" is reported every second; a mail whose wait runs out
  // ends with that text as its outcome. False, with nothing following, when the mail is
  // refused as it stands (an address that is not one single address, a header with a line
  // break, no host or port); the reason is reported as ptError.
  bool ICSSendAnyMailEx(const TSmtpMail& Mail, TOnSmtpStateEvent aOnSmtpStateEvent,
                        TOnSmtpNotify aOnReadySMTP, TOnSmtpDone aOnDone = {});

  // The same mail over implicit TLS whatever Mail.UseSSL says, without state and ready events.
  bool ICSSendMailExSSL(const TSmtpMail& Mail, TOnSmtpDone aOnDone = {});

  // The older send: Body always goes as HTML, the priority is normal, the receipts are asked
  // for as the flags say, SenderEmail is the envelope sender and SenderName the From text,
  // Attachments names files separated by ";". With UseSSL off it connects in plain text and
  // insists on STARTTLS, as every send of this client does; there is no send in clear.
  bool ICSSendAnyMail(const std::string& UserName, const std::string& UserPassword,
                      const std::string& SMTPHost, const std::string& SMTPPort,
                      const std::string& SenderName, const std::string& SenderEmail,
                      const std::string& RecipientAddress, const std::string& Subject,
                      const std::string& Body, const std::string& Attachments, bool UseHTML,
                      bool UseSSL, const std::string& SaveFileName, const std::string& CCs,
                      const std::string& BCCs, TOnSmtpStateEvent aOnSmtpStateEvent,
                      bool Zustellbestätigung, bool Lesebestätigung,
                      const std::string& ZustellbestätigungMailadresse,
                      const std::string& LesebestätigungMailadresse, bool MailMessage,
                      TOnSmtpDone aOnDone = {});
  // The same over implicit TLS, without a state event.
  bool ICSSendMailSSL(const std::string& UserName, const std::string& UserPassword,
                      const std::string& SMTPHost, const std::string& SMTPPort,
                      const std::string& SenderName, const std::string& SenderEmail,
                      const std::string& RecipientAddress, const std::string& Subject,
                      const std::string& Body, const std::string& Attachments, bool UseHTML,
                      const std::string& SaveFileName, const std::string& CCs,
                      const std::string& BCCs, bool Zustellbestätigung, bool Lesebestätigung,
                      const std::string& ZustellbestätigungMailadresse,
                      const std::string& LesebestätigungMailadresse, bool MailMessage,
                      TOnSmtpDone aOnDone = {});

  // The connection test of the settings view: connects, logs in and stops after MAIL FROM.
  // Done gets "Smtp-Verbindungstest ist erfolgreich", or the failure text with the server's
  // code and reply or the reason without one ("keine Antwort vom Server host:port", the TLS
  // verification error). False when the settings are refused as they stand; Done has then
  // been told why.
  bool VerbindungstestSmtp(const std::string& UserName, const std::string& Password,
                           const std::string& EmilAdress, const std::string& SmtpServer,
                           const std::string& SmtpPort, bool UseSSL, TOnVerbindungstest Done);
  // The same with the mail settings of the options.
  bool VerbindungstestSmtp(const TOptions& Options, TOnVerbindungstest Done);

  TSmtpGlobalResult SmtpSSLGlobalResult() const { return state_; }
  int GlobalSSLRequestType() const { return lastRequest_; }
  int SmtpGlobalError() const { return lastError_; }
  bool SmtpVerbindungsTest() const;  // a connection test runs or waits
  // Nothing runs and nothing waits.
  bool Idle() const { return current_ == nullptr && waiting_.empty(); }

  // The pass phrase of "01key.pem" (the viewer's setting, ReadMailKeyPassPhrase).
  std::string KeyPassPhrase = DefaultMailKeyPassPhrase;
  // The file the running connection's message is copied to; empty: no copy.
  std::string GlobalSaveFileName;
  std::chrono::milliseconds WaitForIdle{30000};
  long ConnectTimeoutSeconds = 30;
  long ReplyTimeoutSeconds = 30;        // for each reply of the server
  long ConnectionTimeoutSeconds = 300;  // for the whole connection
  // Always empty: the mail identifier that state events hand on.
  std::string GlobalSMTPMailID;

 private:
  struct TConnection;
  struct TStep;
  struct TLink;

  // refusedFor, when given, gets the reason the mail was refused as it stands.
  bool Submit(std::string_view where, const TSmtpMail& mail, bool test,
              const std::function<void(TConnection&)>& bind, std::string* refusedFor = nullptr);
  // What the connection test tells the user of a failed connection: the server's code and
  // reply, or what went wrong without one (no answer, TLS, no connection), never a bare code.
  static std::string FailureReason(TConnection& connection, const TSmtpOutcome& outcome);
  bool SendOlder(std::string_view where, TSmtpMail mail, const std::string& attachments,
                 TOnSmtpStateEvent onState, TOnSmtpDone onDone);
  template <class TBody>
  void Background(TBody&& body) noexcept;
  template <class THandler, class... TArgs>
  void Notify(const THandler& handler, TArgs&&... args) noexcept;
  void SaveMailSSL(TConnection& connection);
  std::unique_ptr<TConnection> Prepare(const TSmtpMail& mail, bool test, std::string& refusal);
  void Enqueue(std::unique_ptr<TConnection> connection);
  void StartNext();
  void StartTransfer(TConnection& connection, CURL* easy);
  void PostFinished(uint64_t id, int curlCode);
  void OnWaitTick();
  void OnStep(uint64_t id, const TStep& step);
  void OnFinished(uint64_t id, int curlCode);
  // The login on a connection of its own is over (see SmtpLoginProbe.h).
  void OnLoginProbed(uint64_t id, const TSmtpLoginProbeResult& result);
  void StartMailWithCurlLogin(TConnection& connection);
  // Reports the end of the current connection and hands on its outcome.
  void EndConnection(int curlCode);
  void Finish(std::unique_ptr<TConnection> connection, TSmtpOutcome outcome);
  void ReportFailure(TConnection& connection, int request, int error, const std::string& text);
  static int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* connection);

  std::string programFolder_;
  TSmtpGlobalResult state_ = SmtpGlobalResultNone;
  int lastRequest_ = smtpCustom;
  int lastError_ = 0;
  uint64_t nextId_ = 1;
  std::unique_ptr<TConnection> current_;
  std::deque<std::unique_ptr<TConnection>> waiting_;
  class QTimer* waitTimer_ = nullptr;  // child of this object
  // What a login thread reaches this object by: cleared when the object goes.
  std::shared_ptr<TLink> link_;
  // Last: goes first, taking the running transfer out of curl before its handles go.
  std::unique_ptr<TCurlMultiDriver> driver_;
};

// Whether text is one bare mail address: not empty, with "@", and without blanks, control
// characters, ",", ";", "<" or ">", so it can stand alone in MAIL FROM, RCPT TO or a header.
bool IsSingleMailAddress(std::string_view text);

// The text of a From header: "Name <address>" with a name outside ASCII keeps the address
// as it is and gives only the name as an RFC 2047 encoded word; a bare address is never
// encoded.
std::string MailboxHeaderText(const std::string& text);

// The date and time as a mail date with the local time-zone offset of that moment, for
// example "Mon, 05 Jan 2026 09:07:03 +0100".
std::string ConvertDateToMailDate(TDateTime aDateTime);

// The one pass phrase of "01key.pem", for the mail client (SMTP and POP3) and the downloads of
// the online update: key "KeyPassPhrase" of section "Mail" of the viewer INI,
// DefaultMailKeyPassPhrase when it is not set. A "KeyPassPhrase" of section "OnlineUpdate"
// (where the online update kept one) is moved there once: its value is written under the one
// name unless that has one already, and the old key is removed from the file.
inline constexpr char MailIniSection[] = "Mail";
inline constexpr char OldKeyPassPhraseSection[] = "OnlineUpdate";
std::string ReadMailKeyPassPhrase(const std::string& iniFileName);

// The process's SMTP client; the viewer's globals set it.
extern TICSMailManager* GlobalICSMailManager;
