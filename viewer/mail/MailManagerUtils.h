#pragma once
// The business-card mailer. The contacts view leaves one card file per contact in the
// business-card folder, named after the contact's address; every 20 seconds, while the SMTP
// client is idle, the mailer mails the oldest card that is due, as the attachment of a short
// plain-text mail. When the server has taken it, the contact's send date is set and passed to
// the service through the hub, OnReadySMTP tells the main window, and the card is deleted,
// unless it was written anew meanwhile. The folder is thus a queue of cards waiting to go.
//
// A card that failed waits before its next try, twice as long after each failure; a card the
// recipient's server refuses for good, or whose name is no single address, moves to the
// sub-folder "Fehlgeschlagen" and is reported once; a refused login stops all sending until the
// mail settings change.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QTimer;
class TICSMailManager;
class TKontakt;
class TKontakte;
class TMyEventHandler;
class TOptions;
struct TSmtpOutcome;

class TMailManager : public QObject {
  Q_OBJECT
 public:
  // MailID is the SMTP client's mail identifier, always empty.
  using TOnSmtpStateEvent = std::function<void(void* Sender, const std::string& MailID,
                                               const std::string& StateText, int Error)>;
  // Sender is the SMTP client; Kontakt the card's contact, or nullptr when none has its address.
  using TOnReadySMTP = std::function<void(void* Sender, TKontakt* Kontakt)>;
  // Milliseconds on a clock that never goes back.
  using TClock = std::function<int64_t()>;

  static constexpr const char* FailedFolderName = "Fehlgeschlagen";
  static constexpr const char* Subject = "Velmaris Mail-Server Visitenkarte";

  // Reads the mail settings from Options at every send and changes contacts only through Hub.
  TMailManager(TICSMailManager& Smtp, TOptions& Options, TKontakte& Kontakte, TMyEventHandler& Hub,
               QObject* parent = nullptr);
  ~TMailManager() override;

  // Arms TimerCheckSMTP (20 s) on the business-card folder; the first card goes at its first tick.
  void Start(const std::string& VisitenkartenFolder);
  void Stop();

  // One tick: hands the oldest due card to the SMTP client. True when a card went out.
  bool SendNextMail();
  // A refused login holds all sending until the mail settings differ from those refused.
  bool Paused() const;
  // While Paused: what the user is told where the mail settings are, with the server's reply.
  std::string LoginRefusalText() const;

  TOnSmtpStateEvent OnSmtpStateEvent;
  TOnReadySMTP OnReadySMTP;
  QTimer* TimerCheckSMTP = nullptr;  // child of this object
  // The wait after a card's first failure, doubled after each further one, up to the maximum.
  std::chrono::milliseconds FirstRetryDelay{std::chrono::minutes(1)};
  std::chrono::milliseconds MaxRetryDelay{std::chrono::hours(1)};
  TClock Clock;

 signals:
  // A login was refused (LoginRefusalText has the news).
  void LoginRefused();

 private:
  struct TCardInFlight {
    std::string FullName;
    std::string Name;
    std::string Snapshot;  // the bytes mailed
    std::string KontaktID;
    bool Accepted = false;
  };
  struct TRetry {
    int Failures = 0;
    int64_t NextAttemptMs = 0;
  };

  void TimerCheckSMTPTimer();
  bool SettingsComplete() const;
  std::string MailSettingsKey() const;
  bool Send(const std::string& fullName, const std::string& name, std::string snapshot,
            size_t total);
  void ICSMailManagerOnSmtpStateEvent(void* Sender, const std::string& StateText, int Error);
  void ICSMailManagerOnReadySMTP(void* Sender);
  void OnDone(const TSmtpOutcome& outcome);
  void RetryLater(const std::string& name);
  void MoveToFailed(const std::string& fullName, const std::string& name,
                    const std::string& reason);

  TICSMailManager& smtp_;
  TOptions& options_;
  TKontakte& kontakte_;
  TMyEventHandler& hub_;
  std::string folder_;
  std::optional<TCardInFlight> inFlight_;
  std::map<std::string, TRetry> retries_;  // by card name
  std::optional<std::string> pausedFor_;   // the mail settings whose login was refused
  std::string refusalReply_;               // the server's reply to that login
};

// The process's mailer; the viewer's globals set it.
extern TMailManager* GlobalMailManager;
