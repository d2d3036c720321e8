#pragma once
// The online update: the viewer asks its update server for the newest version, and when that
// is newer than its own and the user agrees, downloads the installer with its detached
// signature, verifies the signature against the publisher key it is configured with, starts
// the installer and ends itself. One check at a time; the main window's two timers drive the
// automatic check and the freeing of the HTTPS client.
//
// Settings: viewer INI ("VelmarisMailServer.ini"), section "OnlineUpdate":
//   ServerURL      https address of the update server, e.g. https://updates.example.org;
//                  without it no check runs
//   PublicKey      PEM file of the publisher's public key (RSA, EC or Ed25519), relative to
//                  the program folder unless absolute
// The pass phrase of the program folder's "01key.pem" is the mail client's ([Mail] KeyPassPhrase,
// ReadMailKeyPassPhrase).
// The server serves "<ServerURL>/downloads/velmarismailserverinstall.txt" (the version, a
// decimal number with "." or ","), "/downloads/velmarismailserverinstall.run" (the installer,
// an executable such as a self-extracting tarball) and ".../velmarismailserverinstall.run.sig"
// (its signature: SHA-256 with RSA or ECDSA as `openssl dgst -sha256 -sign` writes it, or a
// plain Ed25519 signature).

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HTTPSUtils.h"

class QTimer;
class TOptions;

inline constexpr char OnlineUpdateIniSection[] = "OnlineUpdate";
inline constexpr char UpdateVersionFileName[] = "velmarismailserverinstall.txt";
inline constexpr char UpdateInstallerFileName[] = "velmarismailserverinstall.run";
inline constexpr char UpdateSignatureFileName[] = "velmarismailserverinstall.run.sig";

// The program's own version for the comparison: "major.minor" of the build.
std::string ProgramUpdateVersionText();

struct TOnlineUpdateSettings {
  std::string ServerURL;      // without trailing "/"; empty: no check runs
  std::string PublicKeyFile;  // absolute path, empty when not set
  std::string KeyPassPhrase = THTTPSManager::DefaultKeyPassPhrase;
  std::string ProgramFolder;    // the TLS files' folder (MailTlsFiles.h)
  std::string DownloadsFolder;  // where the three files are put
  std::string ProgramVersion = ProgramUpdateVersionText();
  THTTPSTimeouts Timeouts;
  int SettleDelayMs = 1000;  // pause after a download before the next step
};

// Section "OnlineUpdate" of the viewer INI. A ServerURL that is not an https address is
// reported and left empty.
TOnlineUpdateSettings ReadOnlineUpdateSettings(const std::string& iniFileName,
                                               const std::string& programFolder,
                                               const std::string& downloadsFolder);

// What an answer to the version request means.
struct TVersionAnswer {
  bool Valid = false;   // an HTTP 200 whose trimmed body is just a decimal number
  bool Newer = false;   // valid and above the program's version
  std::string Version;  // the trimmed body with "," as "."
};
// status: the HTTP status (0 without an answer); body: the file's content.
TVersionAnswer JudgeVersionAnswer(int status, const std::string& body,
                                  const std::string& programVersion);

// Empty when signatureFile holds a valid signature of content by the key in publicKeyFile,
// else the reason for the user.
std::string VerifyUpdateSignature(const std::string& content, const std::string& signatureFile,
                                  const std::string& publicKeyFile);

// Starts the installer held by descriptor detached, without a shell and without arguments,
// in folder; name is what it is called (its argv[0]). 0 or an errno value.
int StartVerifiedInstaller(int descriptor, const std::string& name, const std::string& folder);

// What the check needs of the main window and its main form. Unset entries take the
// defaults named.
struct TOnlineUpdateCallbacks {
  // The main form's progress bar (OnReadBytesStart/Read/End); default: nothing.
  std::function<void(int64_t Size)> ReadBytesStart;
  std::function<void(int64_t Position)> ReadBytesRead;
  std::function<void()> ReadBytesEnd;
  // The main form's CanInstallUpdate; default: the same question in the yes/no box.
  std::function<bool(const std::string& Version)> CanInstallUpdate;
  // The main form's ShowInfo; default: the toolkit's message box.
  std::function<void(const std::string& Text)> ShowInfo;
  // The main window's message box for a failed download or start of the installer; default:
  // the platform's error box.
  std::function<void(const std::string& Text)> ShowError;
  // Starts the verified installer detached from the descriptor whose bytes were verified (a
  // sealed copy of the download); 0 or an errno value. Default: StartVerifiedInstaller in the
  // downloads folder.
  std::function<int(int Installer)> StartInstaller;
  // After a started installer, before the trace log closes: the main window's StopTimers,
  // the connector's DoDisconnect and TFileHandler::SaveClasses. Default: nothing.
  std::function<void()> PrepareQuit;
  // Then ends the program with exit code 0, without the steps of a normal quit (no INI file,
  // no window placement). Default: the event loop ends with code 0.
  std::function<void()> QuitForUpdate;
};

class TOnlineUpdate : public QObject {
  Q_OBJECT

 public:
  TOnlineUpdate(TOptions& Options, TOnlineUpdateSettings Settings, TOnlineUpdateCallbacks Callbacks,
                QObject* parent = nullptr);
  ~TOnlineUpdate() override;

  // The main window's TimerOnlineUpdates (the automatic check) and TimerFreeAndNilHTTPSManager
  // (frees the client); both are connected here and armed by the check.
  void BindTimers(QTimer* TimerOnlineUpdates, QTimer* TimerFreeAndNilHTTPSManager);

  void TimerOnlineUpdatesTimer();                    // the automatic check, once per run
  void OnCheckOnlineUpdate(void* Sender = nullptr);  // the user's check
  void TimerFreeAndNilHTTPSManagerTimer();
  void DeleteUpdateFiles();

  THTTPSManager* HTTPSManager() const { return FHTTPSManager.get(); }
  bool CheckOnlineUpdateManuell() const { return FCheckOnlineUpdateManuell; }
  std::string VersionFile() const;
  std::string InstallerFile() const;
  std::string SignatureFile() const;

 private:
  bool StartCheck();
  void CreateManager();
  void HTTPSManagerOnRequestDone(THTTPSManager& Sender);
  void VersionFileDone(THTTPSManager& Sender);
  void InstallerDone(THTTPSManager& Sender);
  void SignatureDone(THTTPSManager& Sender);
  void OfferUpdate(const std::string& Version);
  void VerifyAndStart(bool signatureAnswered);
  void ReportNoUpdate();
  void EndProgress();
  void ArmFreeTimer();
  // Runs step after the settle delay; the client is not freed meanwhile.
  void AfterSettle(std::function<void()> step);
  std::string Url(const char* fileName) const;

  TOptions& FOptions;
  TOnlineUpdateSettings FSettings;
  TOnlineUpdateCallbacks FCallbacks;
  std::unique_ptr<THTTPSManager> FHTTPSManager;
  bool FCheckOnlineUpdateManuell = false;
  int FPendingSteps = 0;
  bool FSignatureAnswered = false;
  bool FDocumentOpen = false;  // a download announced its size and has not ended yet
  QPointer<QTimer> FTimerOnlineUpdates;
  QPointer<QTimer> FTimerFreeAndNilHTTPSManager;
};
