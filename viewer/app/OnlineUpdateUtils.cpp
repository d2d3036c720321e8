/*
 * Runs an update check as a chain of downloads: version text, installer, signature, then
 * verification and start. Each finished request arrives in HTTPSManagerOnRequestDone, which picks
 * the next step by the local file name; questions, download errors and the final start are put off
 * through AfterSettle. One HTTPS client serves the whole chain and is freed by a timer, once it is
 * idle and FPendingSteps is zero. BindTimers has to come before the first check, or nothing frees
 * that client. The free functions read the settings, judge the version answer and check the
 * signature without touching the object's state.
 */
#include "OnlineUpdateUtils.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "DateTimeCore.h"
#include "DialogUtils.h"
#include "ErrorGuard.h"
#include "FormatUtils.h"
#include "ICSHelp.h"
#include "IniFiles.h"
#include "LoggerUtils.h"
#include "OptionsUtils.h"
#include "Process.h"
#include "ProtocolUtils.h"
#include "ShowMessageFrm.h"
#include "YesNoFrm.h"

namespace fs = std::filesystem;

namespace {

constexpr TAlphaColor UpdateButtonColor = 0xFF1F497D;
constexpr char NoUpdatesText[] = "Es liegen keine neuen Updates vor";
constexpr char CheckFailedText[] = "Die Suche nach Updates ist fehlgeschlagen.";
constexpr char DownloadFailedText[] = "Das Update konnte nicht geladen werden.";
constexpr char StartFailedText[] = "Fehler beim Starten des Updates!";
// Shared by the request handler and the delayed steps, so a failure in either is reported under
// the same place.
constexpr char RequestDoneWhere[] = "TfrmMain.HTTPSManagerOnRequestDone";

// Binary mode keeps the bytes exact, which the signature check depends on. An empty file is a
// success with empty content, so callers that need content test for that themselves.
bool ReadWholeFile(const std::string& fileName, std::string& content) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  content = text.str();
  return !in.bad();
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  // Once a first non-blank is found, the search from the end finds one too. For " 1.5\n" first is
  // 1 and the last non-blank is 3, which gives length 3 and "1.5".
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Digits, optionally one "." or "," and more digits: nothing else counts as a version.
bool IsPlainDecimal(const std::string& text) {
  size_t at = 0;
  // Moves the shared position over a run of digits and tells whether there was at least one. So
  // "3,14" passes, while ".5" and "3." fail for a missing run and "1.2.3" fails because text is
  // left over at the second point.
  auto digits = [&] {
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > start;
  };
  if (!digits()) return false;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    if (!digits()) return false;
  }
  return at == text.size();
}

// Why a download brought no usable file, for the user; empty when it did.
std::string DownloadFailure(const THTTPSManager& sender) {
  // Tested before the status: a request with an error code counts as broken off even if a status
  // of 200 had already come in.
  if (sender.ErrorCode() != 0 || sender.StatusCode() == 0) {
    const std::string& error = sender.ErrorText();
    return "Die Übertragung ist abgebrochen" + (error.empty() ? std::string(".") : ": " + error);
  }
  if (sender.StatusCode() != 200)
    return "Der Update-Server antwortet mit HTTP-Status " + std::to_string(sender.StatusCode()) +
           ".";
  if (!sender.DocumentWritten()) return "Die Datei konnte nicht gespeichert werden.";
  return {};
}

bool SameFileName(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

bool IsHttpsUrl(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && url.scheme() == "https" && !url.host().isEmpty() && !url.hasQuery() &&
         !url.hasFragment();
}

struct TPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::unique_ptr<EVP_PKEY, TPkeyFree> ReadPublicKey(const std::string& fileName) {
  std::string pem;
  if (!ReadWholeFile(fileName, pem)) return nullptr;
  // The memory BIO reads straight from pem without copying it. pem is declared first and so
  // outlives the BIO. A file that is no PEM public key ends as null, just like an unreadable one.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (bio == nullptr) return nullptr;
  return std::unique_ptr<EVP_PKEY, TPkeyFree>(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool ReadWholeDescriptor(int descriptor, std::string& content) {
  content.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    // Reads at an explicit offset, which leaves the descriptor's own file position alone; the same
    // descriptor is handed on to start the installer. An interrupted read is repeated at the same
    // offset.
    const ssize_t got = ::pread(descriptor, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    content.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

// Closes the descriptor on every way out of its scope; a negative value means there is none to
// close.
struct TDescriptor {
  int Value = -1;
  ~TDescriptor() {
    if (Value >= 0) ::close(Value);
  }
};

}  // namespace

int StartVerifiedInstaller(int descriptor, const std::string& name, const std::string& folder) {
  pid_t pid = -1;
  const int result = platform::SpawnDetachedDescriptor(descriptor, {name}, folder, pid);
  // pid is used only after a successful start; a failure just passes its errno value back to the
  // caller.
  if (result == 0) platform::ReapInBackground(pid);
  return result;
}

std::string ProgramUpdateVersionText() {
  return std::to_string(VELMARIS_VERSION_MAJOR) + "." + std::to_string(VELMARIS_VERSION_MINOR);
}

TOnlineUpdateSettings ReadOnlineUpdateSettings(const std::string& iniFileName,
                                               const std::string& programFolder,
                                               const std::string& downloadsFolder) {
  TOnlineUpdateSettings settings;
  settings.ProgramFolder = programFolder;
  settings.DownloadsFolder = downloadsFolder;
  const TIniFile ini(iniFileName);
  std::string url = Trimmed(ini.ReadString(OnlineUpdateIniSection, "ServerURL", ""));
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!url.empty() && !IsHttpsUrl(url)) {
    SendProtocol(ptWarning, "Online-Update: ServerURL " + url + " in " + iniFileName +
                                " ist keine HTTPS-Adresse; es wird nicht nach Updates gesucht");
    // An empty address is what both kinds of check test for, so a refused one stops them in the
    // same way as a missing one.
    url.clear();
  }
  settings.ServerURL = url;
  std::string key = Trimmed(ini.ReadString(OnlineUpdateIniSection, "PublicKey", ""));
  // With the program folder "/opt/app", "keys/pub.pem" becomes "/opt/app/keys/pub.pem". An empty
  // entry stays empty instead of turning into the folder's path, so that VerifyUpdateSignature can
  // report the key as not set.
  if (!key.empty() && key.front() != '/') key = programFolder + "/" + key;
  settings.PublicKeyFile = key;
  settings.KeyPassPhrase = ReadMailKeyPassPhrase(iniFileName);
  return settings;
}

TVersionAnswer JudgeVersionAnswer(int status, const std::string& body,
                                  const std::string& programVersion) {
  TVersionAnswer answer;
  const std::string text = Trimmed(body);
  // The untouched answer is neither valid nor newer, so an early return can never lead to an
  // offer. A body "2,5\n" passes as "2,5" and is kept as Version "2.5".
  if (status != 200 || !IsPlainDecimal(text)) return answer;
  answer.Valid = true;
  answer.Version = text;
  for (char& c : answer.Version)
    if (c == ',') c = '.';
  // Compares numbers, not text, and strictly: a server version equal to the program's own is not
  // newer.
  answer.Newer = StrToFloatTolerant(text, 0) > StrToFloatTolerant(programVersion, 0);
  return answer;
}

std::string VerifyUpdateSignature(const std::string& content, const std::string& signatureFile,
                                  const std::string& publicKeyFile) {
  // An empty result means the signature is valid, so every other way out has to return a text. The
  // key is checked before the signature file, which lets a wrong setting be named as such.
  if (publicKeyFile.empty())
    return "Es ist kein öffentlicher Schlüssel für Updates eingestellt (PublicKey, Abschnitt "
           "[OnlineUpdate]).";
  const auto key = ReadPublicKey(publicKeyFile);
  if (key == nullptr) return "Der öffentliche Schlüssel " + publicKeyFile + " ist nicht lesbar.";
  std::string signature;
  // ReadWholeFile succeeds on an empty file, hence the separate test.
  if (!ReadWholeFile(signatureFile, signature) || signature.empty())
    return "Die Signatur des Updates fehlt.";
  // Ed25519 and Ed448 sign the message itself; RSA and ECDSA its SHA-256 digest.
  const int type = EVP_PKEY_get_base_id(key.get());
  const EVP_MD* digest =
      type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors, so
  // only exactly 1 counts as valid. The one-shot call takes the whole content at once, which the
  // Ed25519 and Ed448 keys require.
  const bool valid =
      ctx != nullptr && EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(content.data()),
                       content.size()) == 1;
  return valid ? std::string() : "Die Signatur des Updates ist ungültig.";
}

// Fills the callbacks that are later called without a test. The progress callbacks and PrepareQuit
// get no default and are tested before each call, so a new optional callback needs one or the
// other.
TOnlineUpdate::TOnlineUpdate(TOptions& Options, TOnlineUpdateSettings Settings,
                             TOnlineUpdateCallbacks Callbacks, QObject* parent)
    : QObject(parent),
      FOptions(Options),
      FSettings(std::move(Settings)),
      FCallbacks(std::move(Callbacks)) {
  // The main form's question translates its lines; without a main form they show as they
  // stand.
  if (!FCallbacks.CanInstallUpdate)
    FCallbacks.CanInstallUpdate = [](const std::string& version) {
      return ShowYesNoBox(
                 std::string("Es ist ein neues Update für Velmaris-Mail-Server vorhanden.\n") +
                     "Möchten Sie jetzt die Installation durchführen?\nVersion " + version,
                 UpdateButtonColor) == mrYes;
    };
  if (!FCallbacks.ShowInfo)
    FCallbacks.ShowInfo = [](const std::string& text) {
      ShowMessageBox(text, UpdateButtonColor, nullptr, nullptr);
    };
  if (!FCallbacks.ShowError)
    FCallbacks.ShowError = [](const std::string& text) {
      ShowPlatformMessage(TPromptKind::Error, text);
    };
  if (!FCallbacks.StartInstaller)
    FCallbacks.StartInstaller = [name = InstallerFile(),
                                 folder = FSettings.DownloadsFolder](int installer) {
      return StartVerifiedInstaller(installer, name, folder);
    };
  if (!FCallbacks.QuitForUpdate) FCallbacks.QuitForUpdate = [] { QCoreApplication::exit(0); };
}

TOnlineUpdate::~TOnlineUpdate() = default;

// Either timer may be null. Call this once: a second call with the same timers would connect the
// slots again and run them twice per tick. The timers are not owned; the QPointer members turn
// null when they are destroyed.
void TOnlineUpdate::BindTimers(QTimer* TimerOnlineUpdates, QTimer* TimerFreeAndNilHTTPSManager) {
  FTimerOnlineUpdates = TimerOnlineUpdates;
  FTimerFreeAndNilHTTPSManager = TimerFreeAndNilHTTPSManager;
  if (TimerOnlineUpdates != nullptr)
    connect(TimerOnlineUpdates, &QTimer::timeout, this, &TOnlineUpdate::TimerOnlineUpdatesTimer);
  if (TimerFreeAndNilHTTPSManager != nullptr)
    connect(TimerFreeAndNilHTTPSManager, &QTimer::timeout, this,
            &TOnlineUpdate::TimerFreeAndNilHTTPSManagerTimer);
}

std::string TOnlineUpdate::VersionFile() const {
  return FSettings.DownloadsFolder + "/" + UpdateVersionFileName;
}
std::string TOnlineUpdate::InstallerFile() const {
  return FSettings.DownloadsFolder + "/" + UpdateInstallerFileName;
}
std::string TOnlineUpdate::SignatureFile() const {
  return FSettings.DownloadsFolder + "/" + UpdateSignatureFileName;
}
std::string TOnlineUpdate::Url(const char* fileName) const {
  return FSettings.ServerURL + "/downloads/" + fileName;
}

// Clears what an earlier check left in the downloads folder. A file that is missing or cannot be
// removed is passed over and does not stop the new check.
void TOnlineUpdate::DeleteUpdateFiles() {
  std::error_code ignored;
  for (const std::string& file : {VersionFile(), InstallerFile(), SignatureFile()})
    fs::remove(file, ignored);
}

void TOnlineUpdate::TimerOnlineUpdatesTimer() {
  Guarded("TfrmMain.TimerOnlineUpdatesTimer", [this] {
    // Stopped before any of the tests, so the timer does not repeat by itself whichever way this
    // call ends.
    if (FTimerOnlineUpdates != nullptr) FTimerOnlineUpdates->stop();
    if (!FOptions.OnlineUpdateActive()) return;
    if (FSettings.ServerURL.empty()) {
      SendProtocol(
          ptInfo,
          "Online-Update: kein Update-Server eingestellt (ServerURL, Abschnitt [OnlineUpdate])");
      return;
    }
    // A check the user started is under way: its files are not deleted under it.
    if (FHTTPSManager != nullptr && (FHTTPSManager->Busy() || FPendingSteps > 0)) return;
    // Recorded before the request goes out, so a check that fails later counts as a request too.
    FOptions.SetOnlineUpdateLastRequest(Now());
    DeleteUpdateFiles();
    FCheckOnlineUpdateManuell = false;
    // A client left idle by an earlier check, still waiting for its free timer, is used again.
    if (FHTTPSManager == nullptr) CreateManager();
    FHTTPSManager->GetFile(Url(UpdateVersionFileName), VersionFile());
  });
}

void TOnlineUpdate::OnCheckOnlineUpdate(void* /*Sender*/) {
  Guarded("TfrmMain.OnCheckOnlineUpdate", [this] {
    // Stricter than the automatic check: any existing client, even an idle one waiting to be
    // freed, makes this call return without a message. This is why each end of a check has to arm
    // the free timer.
    if (FHTTPSManager != nullptr) return;
    if (FSettings.ServerURL.empty()) {
      SendProtocol(
          ptWarning,
          "Online-Update: kein Update-Server eingestellt (ServerURL, Abschnitt [OnlineUpdate])");
      FCallbacks.ShowInfo("Es ist kein Update-Server eingestellt.");
      return;
    }
    // Set before the request, because the answer handlers read it to decide whether the user sees
    // a result.
    FCheckOnlineUpdateManuell = true;
    DeleteUpdateFiles();
    CreateManager();
    FHTTPSManager->GetFile(Url(UpdateVersionFileName), VersionFile());
  });
}

void TOnlineUpdate::CreateManager() {
  FHTTPSManager = std::make_unique<THTTPSManager>(nullptr, FSettings.ProgramFolder,
                                                  FSettings.KeyPassPhrase, FSettings.Timeouts);
  FHTTPSManager->OnBeginDoc = [this](THTTPSManager&, int64_t, int64_t size) {
    // Remembers that the progress display is open, so that a request which ends without OnEndDoc
    // can still close it.
    FDocumentOpen = true;
    if (FCallbacks.ReadBytesStart) FCallbacks.ReadBytesStart(size);
  };
  FHTTPSManager->OnDocData = [this](THTTPSManager&, int64_t position, int64_t) {
    if (FCallbacks.ReadBytesRead) FCallbacks.ReadBytesRead(position);
  };
  FHTTPSManager->OnEndDoc = [this](THTTPSManager&, int64_t, int64_t) { EndProgress(); };
  FHTTPSManager->OnRequestDone = [this](THTTPSManager& sender) {
    HTTPSManagerOnRequestDone(sender);
  };
  // Bound for both kinds of check: a request that cannot start must still free the client.
  FHTTPSManager->OnException = [this](THTTPSManager&, const std::string&) { ArmFreeTimer(); };
}

void TOnlineUpdate::EndProgress() {
  // Cleared first, so the request handler that follows a normal document end does not close the
  // display a second time.
  FDocumentOpen = false;
  if (FCallbacks.ReadBytesEnd) FCallbacks.ReadBytesEnd();
}

void TOnlineUpdate::HTTPSManagerOnRequestDone(THTTPSManager& Sender) {
  // A download that broke off ends without its document's end: the bar must not stay put.
  if (FDocumentOpen) EndProgress();
  // A failed decision still frees the client, or no later check could start.
  const bool decided = Guarded(RequestDoneWhere, false, [&] {
    // Each GetFile call here names one of three local targets, so this name alone tells which step
    // has ended. A name that matches none of them ends the check.
    const std::string& name = Sender.LocalFileName();
    if (SameFileName(name, VersionFile()))
      VersionFileDone(Sender);
    else if (SameFileName(name, InstallerFile()))
      InstallerDone(Sender);
    else if (SameFileName(name, SignatureFile()))
      SignatureDone(Sender);
    else
      ArmFreeTimer();
    return true;
  });
  if (!decided) ArmFreeTimer();
}

void TOnlineUpdate::VersionFileDone(THTTPSManager& Sender) {
  std::string body;
  if (Sender.DocumentWritten()) ReadWholeFile(VersionFile(), body);
  // An error code turns the status into 0, so a transfer that broke off after a 200 is not judged
  // by the part it delivered.
  const int status = Sender.ErrorCode() == 0 ? Sender.StatusCode() : 0;
  const TVersionAnswer answer = JudgeVersionAnswer(status, body, FSettings.ProgramVersion);
  if (!answer.Valid) {
    // Only a plain number from a successful answer is a version: an error page must never
    // read as one, and a failed check must not read as "no updates". A request that got no
    // answer at all (no connection, a refused certificate) was reported by the client and is
    // not shown; the user who asked is told why an answer was no version.
    SendProtocol(ptWarning, "Online-Update: keine gültige Versionsangabe von " + Sender.URL() +
                                " (HTTP-Status " + std::to_string(status) + ")");
    ArmFreeTimer();
    if (status == 0 || !FCheckOnlineUpdateManuell) return;
    const std::string reason = status != 200
                                   ? DownloadFailure(Sender)
                                   : "Der Update-Server nennt keine gültige Versionsnummer.";
    FCallbacks.ShowInfo(std::string(CheckFailedText) + "\n" + reason);
    return;
  }
  if (!answer.Newer) {
    SendProtocol(ptInfo, "Keine neuen Updates vorhanden...");
    ReportNoUpdate();
    // Reset only now, since ReportNoUpdate reads the flag to decide whether to show the message.
    FCheckOnlineUpdateManuell = false;
    return;
  }
  // The version is captured by value because answer is gone by the time the delayed step runs.
  AfterSettle([this, version = answer.Version] { OfferUpdate(version); });
}

void TOnlineUpdate::OfferUpdate(const std::string& Version) {
  if (FCallbacks.CanInstallUpdate(Version)) {
    SendProtocol(ptInfo, "Update V" + Version + " wird geladen...");
    // The client still exists here, however long the question stayed open: this runs as a delayed
    // step, and FPendingSteps stays raised until it returns.
    FHTTPSManager->GetFile(Url(UpdateInstallerFileName), InstallerFile());
  } else {
    ArmFreeTimer();
  }
  FCheckOnlineUpdateManuell = false;
}

void TOnlineUpdate::InstallerDone(THTTPSManager& Sender) {
  if (Sender.ErrorCode() == 0 && Sender.StatusCode() == 200 && Sender.DocumentWritten()) {
    // The signature is requested only once the installer is completely written, on the same client
    // and without a pause, as there is nothing to ask the user in between.
    Sender.GetFile(Url(UpdateSignatureFileName), SignatureFile());
    return;
  }
  // The user has said yes and waits for the installer: whatever stopped it, he is told.
  const std::string reason = DownloadFailure(Sender);
  SendProtocol(ptError, "Online-Update: " + Sender.URL() + " nicht geladen. " + reason);
  // The reason is worked out beforehand and copied, so the delayed step does not depend on the
  // client's state. The timer is armed before the box because the box may stay open for a long
  // time.
  AfterSettle([this, reason] {
    ArmFreeTimer();
    FCallbacks.ShowError(std::string(DownloadFailedText) + "\n" + reason);
  });
}

void TOnlineUpdate::SignatureDone(THTTPSManager& Sender) {
  // Judged now, while the client's values still belong to this request. A failed signature request
  // goes on to VerifyAndStart as well, which then reports the signature as missing.
  const bool answered =
      Sender.ErrorCode() == 0 && Sender.StatusCode() == 200 && Sender.DocumentWritten();
  AfterSettle([this, answered] { VerifyAndStart(answered); });
}

void TOnlineUpdate::VerifyAndStart(bool signatureAnswered) {
  // No further request follows, so the client can go whichever return is taken below. It is not
  // freed during this step, because the step still counts as pending.
  ArmFreeTimer();
  std::error_code ignored;
  if (!fs::is_regular_file(InstallerFile(), ignored)) return;
  // An error page in place of the signature is no signature.
  if (!signatureAnswered) fs::remove(SignatureFile(), ignored);
  // What is verified and what runs is one sealed private copy of the download: no process
  // that replaces or rewrites the file on disk afterwards changes what starts.
  TDescriptor installer;
  std::string content;
  std::string error;
  // A failed copy skips the read. The content comes from the descriptor and not from the path, so
  // the bytes checked below are the ones StartInstaller receives.
  if (platform::SealedCopyOfFile(InstallerFile(), installer.Value) != 0 ||
      !ReadWholeDescriptor(installer.Value, content))
    error = "Das Update " + InstallerFile() + " ist nicht lesbar.";
  else
    error = VerifyUpdateSignature(content, SignatureFile(), FSettings.PublicKeyFile);
  if (!error.empty()) {
    SendProtocol(ptError, std::string(StartFailedText) + " " + error);
    FCallbacks.ShowError(std::string(StartFailedText) + "\n" + error);
    return;
  }
  // The descriptor stays open during this call; installer closes it when the function returns. The
  // result is an errno value, which is why strerror can turn it into text.
  const int result = FCallbacks.StartInstaller(installer.Value);
  if (result != 0) {
    FCallbacks.ShowError(std::string(StartFailedText) + "\n" + std::strerror(result));
    return;
  }
  // Reached only with a running installer; after a failed start the program carries on untouched.
  // The order matters: PrepareQuit and the trace line may still write to the log, Done() closes
  // it, and quitting comes last.
  if (FCallbacks.PrepareQuit) FCallbacks.PrepareQuit();
  TraceLine("Programm wird neu gestartet...");
  if (GlobalLogger != nullptr) GlobalLogger->Done();
  FCallbacks.QuitForUpdate();
}

void TOnlineUpdate::ReportNoUpdate() {
  ArmFreeTimer();
  if (FCheckOnlineUpdateManuell) FCallbacks.ShowInfo(NoUpdatesText);
}

void TOnlineUpdate::ArmFreeTimer() {
  // Starting a timer that already runs restarts its interval, so arming it again only puts the
  // freeing off. Without a bound timer nothing happens and the client stays.
  if (FTimerFreeAndNilHTTPSManager != nullptr) FTimerFreeAndNilHTTPSManager->start();
}

void TOnlineUpdate::AfterSettle(std::function<void()> step) {
  // Raised at once and not when the step begins, so the client also survives the waiting time,
  // 1000 ms by default. A counter rather than a flag lets several steps overlap.
  ++FPendingSteps;
  QTimer::singleShot(FSettings.SettleDelayMs, this, [this, step = std::move(step)] {
    // The comma expression yields true once the step has returned; a step that throws gives the
    // fallback false, and the check ends by arming the timer. With this as context, a step still
    // waiting is dropped when the object is destroyed.
    if (!Guarded(RequestDoneWhere, false, [&] { return step(), true; })) ArmFreeTimer();
    // Lowered only after the step, even a failed one. Otherwise a free tick arriving while the
    // step has a box open could delete the client it still needs.
    --FPendingSteps;
  });
}

void TOnlineUpdate::TimerFreeAndNilHTTPSManagerTimer() {
  // Makes each arming good for one tick; the branch below arms it again while the client is in
  // use.
  if (FTimerFreeAndNilHTTPSManager != nullptr) FTimerFreeAndNilHTTPSManager->stop();
  if (FHTTPSManager == nullptr) return;
  // Inside one of its events (a message box opened from it) or between two steps of a check:
  // a later tick frees it.
  if (FHTTPSManager->Busy() || FPendingSteps > 0) {
    ArmFreeTimer();
    return;
  }
  // From here on OnCheckOnlineUpdate accepts a new check.
  FHTTPSManager.reset();
}
