/*
 * Mails the business card files of one folder, one message at a time, each to the address that is
 * its file name. A single-shot timer drives SendNextMail, which picks the first card that is due
 * and hands it to Send together with a snapshot of its bytes. While inFlight_ is set no other card
 * starts. The SMTP client then calls back: acceptance stamps the contact and removes the file, and
 * OnDone frees inFlight_ and decides between pausing all sending, setting the card aside and a
 * later retry.
 */
#include "MailManagerUtils.h"

#include <QTimer>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "ApplicationUtils.h"
#include "ErrorGuard.h"
#include "FilesAndFoldersUtils.h"
#include "ICSHelp.h"
#include "KontakteTblUtils.h"
#include "LoggerUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"

// Null until assigned from outside; the constructor does not register itself here.
TMailManager* GlobalMailManager = nullptr;

namespace {

// Milliseconds, counted from the end of one tick to the start of the next.
constexpr int TimerInterval = 20000;

// A card is a small record; anything far larger is no card the contacts view wrote.
constexpr int64_t MaxCardBytes = 16 * 1024 * 1024;

// Gives nullopt when the file cannot be opened or read, but an empty string for an empty file, so
// callers must test for both.
std::optional<std::string> ReadFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

// Monotonic, so setting the system clock neither releases waiting cards early nor holds them back.
int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TMailManager::TMailManager(TICSMailManager& Smtp, TOptions& Options, TKontakte& Kontakte,
                           TMyEventHandler& Hub, QObject* parent)
    : QObject(parent),
      Clock(&SteadyMilliseconds),
      smtp_(Smtp),
      options_(Options),
      kontakte_(Kontakte),
      hub_(Hub) {
  TimerCheckSMTP = new QTimer(this);
  TimerCheckSMTP->setInterval(TimerInterval);
  TimerCheckSMTP->setSingleShot(true);
  connect(TimerCheckSMTP, &QTimer::timeout, this, [this] { TimerCheckSMTPTimer(); });
}

TMailManager::~TMailManager() = default;

// The first tick comes a full interval later, so nothing is sent from within this call.
void TMailManager::Start(const std::string& VisitenkartenFolder) {
  folder_ = VisitenkartenFolder;
  TimerCheckSMTP->start();
}

// Ends the polling only: a mail already handed to the SMTP client goes on and still reports back
// here.
void TMailManager::Stop() { TimerCheckSMTP->stop(); }

// Single-shot and started again only after the tick, so ticks never overlap.
void TMailManager::TimerCheckSMTPTimer() {
  SendNextMail();
  TimerCheckSMTP->start();
}

// The password is not required here, so an account without one still sends.
bool TMailManager::SettingsComplete() const {
  return !options_.MailUserName().empty() && !options_.MailSMTPServer().empty() &&
         options_.MailSMTPPort() != 0 && !options_.MailMailAdresse().empty();
}

// Line feeds keep neighbouring fields apart, so "ab" + "c" and "a" + "bc" give different keys. The
// key holds the password in clear and is meant for comparing, not for logging.
std::string TMailManager::MailSettingsKey() const {
  return options_.MailUserName() + '\n' + options_.MailPassword() + '\n' +
         options_.MailSMTPServer() + '\n' + std::to_string(options_.MailSMTPPort()) + '\n' +
         options_.MailMailAdresse() + '\n' + (options_.MailUseSSL() ? "1" : "0");
}

// Changing any one of the settings in the key lifts the pause by itself; no caller has to reset
// it.
bool TMailManager::Paused() const { return pausedFor_ && *pausedFor_ == MailSettingsKey(); }

std::string TMailManager::LoginRefusalText() const {
  if (!Paused()) return {};
  return "Der Mailserver hat die Anmeldung abgelehnt (" + refusalReply_ +
         "). Bis die Einstellungen des E-Mail-Kontos geändert sind, werden keine Visitenkarten "
         "versandt.";
}

// True only when a mail was really started. Cards that are waiting, misnamed or unreadable are
// passed over, so one bad card does not block those behind it.
bool TMailManager::SendNextMail() {
  return Guarded("TMailManager.SendNextMail", false, [&] {
    // A failed connection counts as idle as well: only a running or waiting one holds cards.
    if (ApplicationWantsShutDown() || inFlight_ || !smtp_.Idle()) return false;
    if (!FolderExists(folder_)) {
      SendProtocol(ptError, "Poll Visitenkarten " + folder_ + "... Verzeichnis nicht erreichbar!");
      return false;
    }
    if (!SettingsComplete() || Paused()) return false;
    // The settings differ from the refused ones by now. Forgetting the old key means that going
    // back to them later is tried afresh.
    pausedFor_.reset();

    std::unique_ptr<TFilenameItems> items;
    const int count = GetFilenameItems(items, folder_, "*.*", true);
    if (count == 0 || !items) return false;
    items->Sort(fisiDateTime);
    const int64_t now = Clock();
    for (size_t i = 0; i < items->Count(); ++i) {
      const TFilenameItem& item = items->GetItem(i);
      const std::string fullName = item.FullName();
      if (item.Size < 1) {
        TryDeleteFile(fullName);
        return false;
      }
      if (!IsSingleMailAddress(item.Name)) {
        MoveToFailed(fullName, item.Name, "ist keine einzelne E-Mail-Adresse");
        continue;
      }
      auto retry = retries_.find(item.Name);
      if (retry != retries_.end() && retry->second.NextAttemptMs > now) continue;
      std::optional<std::string> snapshot;
      // A card over the limit is not read at all and takes the same path as an unreadable one;
      // exactly 16777216 bytes still passes.
      if (item.Size <= MaxCardBytes) snapshot = ReadFile(fullName);
      if (!snapshot || snapshot->empty()) {
        SendProtocol(ptError, "TMailManager.SendNextMail... Datei nicht lesbar: " +
                                  EscapeControlChars(fullName));
        RetryLater(item.Name);
        continue;
      }
      return Send(fullName, item.Name, std::move(*snapshot), items->Count());
    }
    return false;
  });
}

bool TMailManager::Send(const std::string& fullName, const std::string& name, std::string snapshot,
                        size_t total) {
  SendProtocol(ptInfo, "Lese Datei " + EscapeControlChars(fullName) +
                           ", (total: " + std::to_string(total) + ")");
  TKontakt* kontakt = kontakte_.KontaktOfEmailAdresse(name);
  // Set before the client is called, so that the callbacks find their card. The snapshot is copied
  // here and moved into the attachment below, so this order matters. An address without a contact
  // is still mailed, with an empty ID.
  inFlight_ = TCardInFlight{fullName, name, snapshot, kontakt ? kontakt->ID() : std::string()};

  TSmtpMail mail;
  mail.UserName = options_.MailUserName();
  mail.UserPassword = options_.MailPassword();
  mail.SMTPHost = options_.MailSMTPServer();
  mail.SMTPPort = std::to_string(options_.MailSMTPPort());
  mail.SenderName = options_.MailMailAdresse();
  mail.SenderEmail = "<" + options_.MailMailAdresse() + ">";
  mail.Recipients = name;
  mail.Subject = Subject;
  mail.PlainText = options_.Visitenkartentext();
  mail.Attachments = {{name, std::move(snapshot)}};
  mail.UseSSL = options_.MailUseSSL();
  const bool started = smtp_.ICSSendAnyMailEx(
      mail,
      [this](void* sender, const std::string& state, int error) {
        ICSMailManagerOnSmtpStateEvent(sender, state, error);
      },
      [this](void* sender) { ICSMailManagerOnReadySMTP(sender); },
      [this](const TSmtpOutcome& outcome) { OnDone(outcome); });
  if (!started) {
    // Left set, inFlight_ would make every later tick return at once.
    inFlight_.reset();
    RetryLater(name);
  }
  return started;
}

void TMailManager::ICSMailManagerOnSmtpStateEvent(void*, const std::string& StateText, int Error) {
  SendProtocol(ptInfo, "TMailManager.ICSMailManagerOnSmtpStateEvent... " + StateText + " " +
                           std::to_string(Error));
  if (OnSmtpStateEvent) OnSmtpStateEvent(this, smtp_.GlobalSMTPMailID, StateText, Error);
}

void TMailManager::ICSMailManagerOnReadySMTP(void* Sender) {
  Guarded("TMailManager.ICSMailManagerOnReadySMTP", [&] {
    if (!inFlight_ || inFlight_->Accepted) return;
    // From here on OnDone counts the card as sent, even if the session still ends with an error,
    // and a repeated call returns above. inFlight_ itself stays set until OnDone.
    inFlight_->Accepted = true;
    retries_.erase(inFlight_->Name);
    // By ID: a table pushed meanwhile has replaced the row the card started with.
    TKontakt* kontakt = kontakte_.KontaktOfID(inFlight_->KontaktID);
    if (kontakt != nullptr) {
      kontakt->SetVisitenkarteSended(Now());
      hub_.UpdateKontakt(this, kontakt, false);
    }
    // The contact is null when the table has no row for it; handlers must expect that.
    if (OnReadySMTP) OnReadySMTP(Sender, kontakt);
    // Only the card that went out: one written anew meanwhile waits for its own mail.
    if (FileExists(inFlight_->FullName) && ReadFile(inFlight_->FullName) == inFlight_->Snapshot)
      TryDeleteFile(inFlight_->FullName);
  });
}

void TMailManager::OnDone(const TSmtpOutcome& outcome) {
  Guarded("TMailManager.OnDone", [&] {
    if (!inFlight_) return;
    const TCardInFlight card = std::move(*inFlight_);
    // Cleared before the outcome is judged, so every branch leaves the manager ready for the next
    // card.
    inFlight_.reset();
    if (outcome.Accepted || card.Accepted) return;
    const std::string reply = std::to_string(outcome.SmtpCode) + " " + outcome.ServerText;
    // A login refusal concerns the account and not the card, so everything pauses and the card's
    // failure count stays as it is. A 534 in reply to smtpAuth pauses (534 / 100 = 5), while a 454
    // there only leads to a retry.
    if (outcome.SmtpCode == 535 || (outcome.Request == smtpAuth && outcome.SmtpCode / 100 == 5)) {
      pausedFor_ = MailSettingsKey();
      refusalReply_ = EscapeControlChars(reply);
      SendProtocol(
          ptError,
          "TMailManager... SMTP-Anmeldung abgelehnt (" + reply +
              "), kein Versand von Visitenkarten bis die Mail-Einstellungen geändert sind");
      // Emitted after the key and reply are stored, so a directly connected slot already gets the
      // text from LoginRefusalText.
      emit LoginRefused();
    } else if (outcome.Request == smtpRcptTo && outcome.SmtpCode / 100 == 5) {
      // A permanent refusal such as 550 sets the card aside; a 450 is retried. If the file was
      // rewritten or removed meanwhile, the comparison fails and nothing is moved: the new card
      // gets its own attempt.
      if (ReadFile(card.FullName) == card.Snapshot)
        MoveToFailed(card.FullName, card.Name, "vom Server abgelehnt: " + reply);
    } else {
      RetryLater(card.Name);
    }
  });
}

void TMailManager::RetryLater(const std::string& name) {
  TRetry& retry = retries_[name];
  ++retry.Failures;
  auto delay = FirstRetryDelay;
  // The third failure in a row runs this twice and waits four times FirstRetryDelay. Stopping at
  // MaxRetryDelay keeps the product from overflowing however many failures add up.
  for (int i = 1; i < retry.Failures && delay < MaxRetryDelay; ++i) delay *= 2;
  delay = std::min(delay, MaxRetryDelay);
  // The count is added to a millisecond clock, so the delay constants must be in milliseconds.
  retry.NextAttemptMs = Clock() + delay.count();
  SendProtocol(ptInfo, "TMailManager... Visitenkarte " + EscapeControlChars(name) +
                           ": nächster Versuch in " + std::to_string(delay.count() / 1000) + " s");
}

void TMailManager::MoveToFailed(const std::string& fullName, const std::string& name,
                                const std::string& reason) {
  const std::string failedFolder = folder_ + "/" + FailedFolderName;
  const std::string target = failedFolder + "/" + name;
  // Erased before the move, so a new card under this name starts without old failures, and the
  // RetryLater below begins again at the first delay.
  retries_.erase(name);
  if (ForceFolder(failedFolder) && MoveFileReplacing(fullName, target)) {
    SendProtocol(ptError, "TMailManager... Visitenkarte " + EscapeControlChars(name) + " " +
                              reason + ", verschoben nach " + EscapeControlChars(target));
    return;
  }
  // Not movable: it waits like any failed card, so it is neither lost nor reported every tick.
  SendProtocol(ptError, "TMailManager... Visitenkarte " + EscapeControlChars(name) + " " + reason +
                            ", nicht verschiebbar nach " + EscapeControlChars(target));
  RetryLater(name);
}
