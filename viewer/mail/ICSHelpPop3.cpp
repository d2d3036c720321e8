// The POP3 session of the mail client: one curl easy handle per session, reused for every
// command so that the login happens once; each completed command decides the next one.

#include "ICSHelpPop3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

#include "CurlMultiDriver.h"
#include "CurlTls.h"
#include "ErrorGuard.h"
#include "FilesAndFoldersUtils.h"
#include "LoggerUtils.h"
#include "PromptUtils.h"
#include "ProtocolUtils.h"

namespace {

// Positions in the name table of Pop3RequestName, for example 5 for "pop3Stat". They serve the log
// lines only and are not the values of TRequest.
constexpr int RequestStat = 5, RequestList = 6, RequestRetr = 7, RequestDele = 9, RequestQuit = 4,
              RequestUidl = 13;

// Write callback for status lines and collected answers. curl delivers an answer in pieces of any
// length, so the text is appended; a return value other than the given size would abort the
// transfer.
size_t CollectText(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The two numbers of the last "+OK" line (STAT: count and size); the lines before it
// answered the greeting and the login of a new connection.
bool ParseOkNumbers(const std::string& response, int& count, long long& size) {
  std::istringstream lines(response);
  std::string line, last;
  while (std::getline(lines, line))
    if (line.rfind("+OK", 0) == 0) last = line;
  // "+OK 3 4096" leaves " 3 4096", so count is 3 and size 4096. Without any "+OK" line last is
  // empty, min keeps substr in range, and the reading fails, which gives false.
  std::istringstream words(last.substr(std::min<size_t>(3, last.size())));
  return static_cast<bool>(words >> count >> size) && count >= 0;
}

size_t WriteFile(char* data, size_t size, size_t count, void* file) {
  // The element size is 1, so fwrite returns bytes, as curl expects. A full disk gives a smaller
  // number, and curl then ends the RETR with a write error.
  return std::fwrite(data, 1, size * count, static_cast<std::FILE*>(file));
}

}  // namespace

// All that belongs to one connection. It is held through a pointer and must not move in memory,
// because curl keeps the addresses of Error, Response and Body.
struct TICSMailManagerPop3::TSession {
  ~TSession() {
    // A file still open here belongs to an unfinished message, so it is closed and deleted.
    // CloseMessageFile sets File to null for a finished one.
    if (File != nullptr) {
      std::fclose(File);
      ::unlink(PartFileName.c_str());
    }
    if (Easy != nullptr) curl_easy_cleanup(Easy);
  }
  // Owned by the session. While a command runs, the driver uses it too, so it must be removed
  // there before the session is destroyed.
  CURL* Easy = nullptr;
  // Ends in a slash, so that Run can append a message number directly.
  std::string BaseUrl;
  std::string Host;
  int Port = 0;
  std::string User;
  std::string Prefix;  // of the log lines: "OnSSLPop3Cli" or "OnPop3Cli"
  bool Tls = false;    // implicit TLS; else plain with STLS
  // Set for a session that only deletes; Done then sends each completed command to DeleteDone.
  bool Deleting = false;
  // Becomes true with the first successful command, since curl connects and logs in as part of it.
  bool LoggedIn = false;
  // Set by GetAll once the login chain of STAT and LIST is through; from then on GetAllState tells
  // what an answer belongs to.
  bool InDownload = false;
  std::string Response;  // the server's status lines of the command
  std::string Body;      // its multi-line answer, unless it goes to a message file
  std::FILE* File = nullptr;
  std::string PartFileName;  // where File writes until the message is complete
  int Count = 0;             // messages in the mailbox
  int Current = 0;           // message of the running RETR or DELE (1-based)
  char Error[CURL_ERROR_SIZE] = {};
};

TICSMailManagerPop3::TICSMailManagerPop3(TMailTlsFiles files, std::string keyPassPhrase)
    : files_(std::move(files)),
      keyPassPhrase_(std::move(keyPassPhrase)),
      driver_(std::make_unique<TCurlMultiDriver>()) {}

TICSMailManagerPop3::~TICSMailManagerPop3() {
  // Comes first, so that no completion can call into an object that is being destroyed.
  if (session_ && session_->Easy != nullptr) driver_->Remove(session_->Easy);
  CloseMessageFile();
  session_.reset();
}

// True only while a command is under way; between two commands a session exists but is not busy.
bool TICSMailManagerPop3::Busy() const {
  return session_ && session_->Easy != nullptr && driver_->IsRunning(session_->Easy);
}

void TICSMailManagerPop3::Report(int type, const std::string& text) const {
  SendProtocol(static_cast<TProtocolType>(type), text);
}

// Starts the download and returns at once. True means only that the first command is on its way;
// the outcome comes through the callbacks. The folder is set beforehand because the message files
// are named from it later.
bool TICSMailManagerPop3::DownloadMails(const std::string& Username, const std::string& Password,
                                        const std::string& Pop3Server, int Pop3Port,
                                        const std::string& SaveFolder) {
  return Guarded("TICSMailManager.DownloadMails", false, [&] {
    Pop3MsgPath = SaveFolder;
    ForceFolder(SaveFolder);
    return Start(Username, Password, Pop3Server, Pop3Port, false, false);
  });
}

// Same course as DownloadMails, but with TLS from the first byte instead of a switch by STLS.
bool TICSMailManagerPop3::DownloadMailsSSL(const std::string& Username, const std::string& Password,
                                           const std::string& Pop3Server, int Pop3Port,
                                           const std::string& SaveFolder) {
  return Guarded("TICSMailManager.DownloadMailsSSL", false, [&] {
    Pop3MsgPath = SaveFolder;
    ForceFolder(SaveFolder);
    return Start(Username, Password, Pop3Server, Pop3Port, true, false);
  });
}

bool TICSMailManagerPop3::DeletePop3EmailsSSL(const std::string& Username,
                                              const std::string& Password,
                                              const std::string& Pop3Server, int Pop3Port) {
  return Guarded("TICSMailManager.DeletePop3EmailsSSL", false, [&] {
    // Starts from 0 because OnAfterDeletePop3 receives this counter, after a failure as well.
    DeleCount = 0;
    return Start(Username, Password, Pop3Server, Pop3Port, true, true);
  });
}

// Tests the TLS login only; without UseSSL nothing happens. The test runs the normal login chain,
// and the flag makes DownloadDone show the result after the second STAT and quit instead of
// fetching mails.
void TICSMailManagerPop3::VerbindungstestPop3(const std::string& UserName,
                                              const std::string& Password,
                                              const std::string& Pop3Server,
                                              const std::string& Pop3Port, bool UseSSL) {
  Guarded("TICSMailManager.VerbindungstestPop3", [&] {
    if (!UseSSL) return;
    Pop3VerbindungsTest = true;
    Pop3MsgPath.clear();
    if (!Start(UserName, Password, Pop3Server, std::stoi(Pop3Port), true, false))
      Pop3VerbindungsTest = false;
  });
}

void TICSMailManagerPop3::ReCreateClient(bool implicitTls) {
  // A command of the previous session may still be running; its handle must leave the driver
  // before make_unique replaces the session and cleans the handle up.
  if (session_ && session_->Easy != nullptr) driver_->Remove(session_->Easy);
  CloseMessageFile();
  session_ = std::make_unique<TSession>();
  TSession& s = *session_;
  s.Easy = curl_easy_init();
  if (s.Easy == nullptr) throw std::runtime_error("curl_easy_init");
  s.Prefix = implicitTls ? "OnSSLPop3Cli" : "OnPop3Cli";
  s.Tls = implicitTls;
}

void TICSMailManagerPop3::ReCreatePop3Client() { ReCreateClient(false); }

void TICSMailManagerPop3::ReCreateSSLPop3Client() { ReCreateClient(true); }

void TICSMailManagerPop3::GetAll(bool implicitTls) {
  // Only on a logged-in session of that kind that is between two commands.
  if (!session_ || session_->Easy == nullptr || session_->Tls != implicitTls ||
      session_->Deleting || !session_->LoggedIn || Busy())
    return;
  // Both values must be set before Run, because the answer to this STAT is handled by state 0 of
  // DownloadDone and no longer by LoginChainDone.
  session_->InDownload = true;
  GetAllState = 0;
  Run(TRequest::Stat);
}

void TICSMailManagerPop3::Pop3GetAll() { GetAll(false); }

void TICSMailManagerPop3::SSLPop3GetAll() { GetAll(true); }

// Sets up a new session with the options that hold for all its commands and sends the first STAT.
// If the TLS setup fails, the session is dropped and false returned without any callback.
bool TICSMailManagerPop3::Start(const std::string& user, const std::string& password,
                                const std::string& server, int port, bool implicitTls,
                                bool deleting) {
  if (implicitTls)
    ReCreateSSLPop3Client();
  else
    ReCreatePop3Client();
  TSession& s = *session_;
  s.BaseUrl =
      std::string(implicitTls ? "pop3s://" : "pop3://") + server + ":" + std::to_string(port) + "/";
  s.Host = server;
  s.Port = port;
  s.User = user;
  s.Deleting = deleting;
  Pop3MessageCount = 0;
  GetAllState = 0;
  curl_easy_setopt(s.Easy, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(s.Easy, CURLOPT_PASSWORD, password.c_str());
  // Keeps curl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(s.Easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(s.Easy, CURLOPT_CONNECTTIMEOUT, 30L);
  // Together with the next option this ends a transfer that stays below 1 byte per second for 60
  // seconds. A large mail may take as long as it needs while data keeps coming.
  curl_easy_setopt(s.Easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(s.Easy, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(s.Easy, CURLOPT_ERRORBUFFER, s.Error);
  curl_easy_setopt(s.Easy, CURLOPT_HEADERFUNCTION, &CollectText);
  curl_easy_setopt(s.Easy, CURLOPT_HEADERDATA, &s.Response);
  // The plain port must switch to TLS before the login.
  if (!implicitTls) curl_easy_setopt(s.Easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (ApplyCurlTls(s.Easy, files_, keyPassPhrase_) != CURLE_OK) {
    session_.reset();
    return false;
  }
  Run(TRequest::Stat);
  return true;
}

// Sends one command on the shared handle. Callers that are in the download stage set GetAllState
// first, since it decides who handles the answer.
void TICSMailManagerPop3::Run(TRequest request, int message) {
  TSession& s = *session_;
  s.Response.clear();
  s.Body.clear();
  // curl writes this buffer only on an error, so an old text would otherwise be reported for a
  // later failure.
  s.Error[0] = '\0';
  s.Current = message;
  CURL* easy = s.Easy;
  // With message 0 the URL names the mailbox and curl sends LIST; with 3 it ends in "/3" and curl
  // sends RETR 3.
  const std::string url = s.BaseUrl + (message > 0 ? std::to_string(message) : "");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The handle keeps its options from one command to the next, so this and the next two lines undo
  // what the previous one set. Without them a RETR after a STAT would send STAT again.
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  if (request == TRequest::Retr && s.File != nullptr) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteFile);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, s.File);
  } else {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectText);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s.Body);
  }
  switch (request) {
    case TRequest::Stat:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "STAT");
      // STAT is answered by a single line. Without NOBODY curl would wait for a multi-line answer
      // that never comes.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case TRequest::Uidl:
      // NOBODY stays off, because the list of UIDLs is a multi-line answer that has to arrive in
      // Body.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "UIDL");
      break;
    case TRequest::Dele:
      // curl appends the message number from the URL, so message 3 gives "DELE 3".
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELE");
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case TRequest::Quit:
      // curl says QUIT when it closes the connection, which it does after this command.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "NOOP");
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
      break;
    case TRequest::List:
    // No custom command is set, so curl chooses LIST or RETR from the URL.
    case TRequest::Retr:
      break;
  }
  if (!driver_->Add(easy, [this, request](CURLcode result) { Completed(request, result); }))
    throw std::runtime_error("curl_multi_add_handle");
}

// Called by the driver, so nothing may escape: an exception leaving a noexcept function would end
// the program.
void TICSMailManagerPop3::Completed(TRequest request, CURLcode result) noexcept {
  try {
    Done(request, result);
  } catch (...) {
    // A step that failed ends the session as a failed command does.
    Guarded("TICSMailManager.OnRequestDone", [&] {
      std::string message = "unbekannter Fehler";
      try {
        // Rethrows the exception that the outer handler is still dealing with, to get at its text;
        // one not derived from std::exception keeps the general wording.
        throw;
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
      }
      // The download stage reports what its own step threw; elsewhere it is the client's
      // background exception.
      if (session_ && session_->InDownload)
        Report(ptSocket, "Error: " + message);
      else
        Report(ptException, (session_ ? session_->Prefix : std::string("OnPop3Cli")) +
                                "BgException... " + message);
      // A callback may have thrown after the session was already dropped, as in Finish; then there
      // is nothing left to end.
      if (session_) Failed(request, CURLE_ABORTED_BY_CALLBACK);
    });
  }
}

void TICSMailManagerPop3::Done(TRequest request, CURLcode result) {
  if (!session_) return;
  if (result != CURLE_OK) {
    Failed(request, result);
    return;
  }
  TSession& s = *session_;
  // The first success proves that connection and login worked, so these steps are reported now,
  // after the fact. Numbers 0 to 2 are connect, user and password.
  if (!s.LoggedIn) {
    s.LoggedIn = true;
    if (s.Tls) {
      Report(ptSocket, "OnSSLPop3CliSessionConnected");
      Report(ptSocket, "OnSslPop3CliHandshakeDone");
    }
    for (int name : {0, 1, 2}) ReportRequestDone(name);
  }
  ReportResponse();
  // Indexed by TRequest, so the entries must stand in the order of its enumerators.
  static constexpr int Names[] = {RequestStat, RequestList, RequestUidl,
                                  RequestRetr, RequestDele, RequestQuit};
  ReportRequestDone(Names[static_cast<int>(request)]);
  if (s.Deleting)
    DeleteDone(request);
  else if (s.InDownload)
    DownloadDone(request);
  else
    LoginChainDone(request);
}

void TICSMailManagerPop3::ReportRequestDone(int request) const {
  const TSession& s = *session_;
  if (s.Deleting)
    Report(ptSocket, "OnSSLPop3CliRequestDoneDelete " + Pop3RequestName(request));
  else if (s.Tls)
    Report(ptSocket, "OnSSLPop3CliRequestDone " + Pop3RequestName(request));
  else
    Report(ptSocket, "OnPop3CliRequestDone " + Pop3RequestName(request) + ", Error = 0");
}

// The plain client traces the server's status lines; they hold no password.
void TICSMailManagerPop3::ReportResponse() const {
  const TSession& s = *session_;
  // For a TLS session the lines are not traced.
  if (s.Tls) return;
  std::istringstream lines(s.Response);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) Report(ptSocket, "OnPop3CliResponse... " + EscapeControlChars(line));
  }
}

// Handles the first STAT and LIST of every session. After the LIST the path splits: a deleting
// session goes on to DELE or QUIT, a download session to GetAll.
void TICSMailManagerPop3::LoginChainDone(TRequest request) {
  TSession& s = *session_;
  if (request == TRequest::Stat) {
    long long size = 0;
    if (!ParseOkNumbers(s.Response, s.Count, size)) throw std::runtime_error("STAT unlesbar");
    const std::string count = std::to_string(s.Count), bytes = std::to_string(size);
    Report(ptSocket, s.Tls
                         ? "Stat ok, " + count + " Messages " + bytes + " bytes"
                         : "OnPop3CliRequestDone Stat, " + count + " messages " + bytes + " bytes");
    if (!s.Deleting && OnDownloadMailsBegin) OnDownloadMailsBegin(s.Count);
    Run(TRequest::List);
    return;
  }
  if (request == TRequest::List) {
    std::istringstream lines(s.Body);
    int count = 0;
    long long total = 0, number = 0, size = 0;
    std::string line;
    if (!s.Tls) Report(ptSocket, "OnPop3CliListBegin");
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Skips lines that do not begin with two numbers. "1 1200" and "2 800" give count 2 and
      // total 2000.
      if (!(std::istringstream(line) >> number >> size)) continue;
      ++count, total += size;
      if (!s.Tls)
        Report(ptSocket, "OnPop3CliListLine MsgNum = " + std::to_string(number) + " MsgSize = " +
                             std::to_string(size) + " Line = " + EscapeControlChars(line));
    }
    if (!s.Tls) Report(ptSocket, "OnPop3CliListEnd");
    const std::string bytes = std::to_string(total);
    Report(ptSocket, s.Tls ? "List ok, " + std::to_string(count) + " Message " + bytes + " bytes"
                           : "OnPop3CliRequestDone List, " + std::to_string(count) + " message " +
                                 bytes + " bytes");
    if (s.Deleting) {
      // An empty mailbox has no message 1, so DELE is left out and the session ends properly.
      if (count == 0) {
        GetAllState = 3;
        Run(TRequest::Quit);
      } else {
        GetAllState = 4;
        Run(TRequest::Dele, 1);
      }
      return;
    }
    // The download stage begins with a fresh STAT.
    if (s.Tls)
      SSLPop3GetAll();
    else
      Pop3GetAll();
  }
}

void TICSMailManagerPop3::DeleteDone(TRequest request) {
  TSession& s = *session_;
  if (request == TRequest::Stat || request == TRequest::List) {
    // The beginning is shared with the download; LoginChainDone sees Deleting and starts the first
    // DELE.
    LoginChainDone(request);
  } else if (request == TRequest::Dele) {
    Report(ptSocket, "Mail " + std::to_string(s.Current) + " wurde gelöscht...");
    // Counts accepted commands. A POP3 server removes the messages only at QUIT, which also keeps
    // the numbers of the others unchanged meanwhile, so counting up from 1 reaches each one.
    ++DeleCount;
    if (s.Current < s.Count) {
      Run(TRequest::Dele, s.Current + 1);
    } else {
      GetAllState = 3;
      Run(TRequest::Quit);
    }
  } else if (request == TRequest::Quit) {
    // Dropped before the callback, so that a handler may start a new session without having it
    // destroyed afterwards.
    session_.reset();
    if (OnAfterDeletePop3) OnAfterDeletePop3(DeleCount);
  }
}

// The state names the command that was just answered: 0 STAT, 1 UIDL, 2 RETR, 3 QUIT, 4 DELE. Each
// branch sets the next state before it sends the next command.
void TICSMailManagerPop3::DownloadDone(TRequest request) {
  TSession& s = *session_;
  switch (GetAllState) {
    case 0: {
      long long size = 0;
      if (!ParseOkNumbers(s.Response, s.Count, size)) throw std::runtime_error("STAT unlesbar");
      if (Pop3VerbindungsTest) {
        ShowTestResult("Verbindungstest Pop3 ist erfolgreich");
        GetAllState = 3;
        Run(TRequest::Quit);
      } else if (s.Count > 0) {
        IDList.clear();
        if (OnDownloadMailsNext) OnDownloadMailsNext(1, s.Count);
        GetAllState = 1;
        Run(TRequest::Uidl);
      } else {
        Report(ptSocket, "No message to download.");
        if (OnInfoMailsOfServer) OnInfoMailsOfServer(s.User, 0);
        GetAllState = 3;
        Run(TRequest::Quit);
      }
      return;
    }
    case 1: {
      std::istringstream lines(s.Body);
      std::string line;
      Report(ptSocket, s.Prefix + "UidlBegin");
      while (std::getline(lines, line)) {
        std::istringstream words(line);
        int number = 0;
        std::string uidl;
        // Keeps IDList[n - 1] equal to message n. After "1 abc" and "2 def" a line "4 xyz" is
        // skipped because 3 is expected, and so are the numbers after it.
        if (!(words >> number >> uidl) || number != static_cast<int>(IDList.size()) + 1) continue;
        if (!s.Tls)
          Report(ptSocket, "OnPop3CliUidlLine MsgNum = " + std::to_string(number) +
                               " MsgUidl = " + EscapeControlChars(uidl));
        // Whether a message is already stored is decided here, once, and FetchNext relies on it
        // for the rest of the run.
        IDList.push_back({uidl, MessageStored(uidl)});
      }
      Report(ptSocket, s.Prefix + "UidlEnd");
      if (OnInfoMailsOfServer) OnInfoMailsOfServer(s.User, static_cast<int>(IDList.size()));
      FetchNext(1);
      return;
    }
    case 2:
      // The file must get its final name before StoreMessage reads it. If that fails, this throws
      // and the session ends as after a failed command.
      CloseMessageFile(true);
      StoreMessage(s.Current);
      // StoreMessage runs a callback that can end the session, and FetchNext needs one.
      if (session_) FetchNext(s.Current + 1);
      return;
    case 3:
      Finish();
      return;
    case 4:
      Report(ptSocket, "Mail " + std::to_string(s.Current) + " wurde gelöscht...");
      // Deletes up to the length of the UIDL list, including messages that were stored by an
      // earlier run and skipped in this one.
      if (s.Current < static_cast<int>(IDList.size())) {
        Run(TRequest::Dele, s.Current + 1);
      } else {
        GetAllState = 3;
        Run(TRequest::Quit);
      }
      return;
    default:
      Report(s.Tls ? ptSocket : ptError, "Invalid state");
  }
}

// A handler, if set, decides alone; the folder is looked at only without one. The file name must
// be built just as in FetchNext, or stored mails would be fetched again.
bool TICSMailManagerPop3::MessageStored(const std::string& uidl) const {
  if (OnMailExist) return OnMailExist(session_->User, uidl);
  return FileExists(Pop3MsgPath + "/" + Pop3SafeFileName(uidl) + ".eml");
}

// Passes over stored messages and starts the next RETR. If 1 and 2 are stored and 3 is not, it
// reports the first two, requests 3 and returns; the completion continues with 4. Past the end, or
// with an empty list, it goes to EndStep.
void TICSMailManagerPop3::FetchNext(int from) {
  const int count = static_cast<int>(IDList.size());
  for (int n = from; n <= count; ++n) {
    const TPop3Uidl& entry = IDList[n - 1];
    const bool tls = session_->Tls;
    if (entry.Stored) {
      if (!tls) Report(ptSocket, "Message " + std::to_string(n) + " already here");
      if (OnDownloadMailsNext) OnDownloadMailsNext(n, count);
      continue;
    }
    Report(ptSocket, tls ? "Download " + std::to_string(n) + " " + EscapeControlChars(entry.Uidl)
                         : "Message " + std::to_string(n));
    Pop3FileName = Pop3MsgPath + "/" + Pop3SafeFileName(entry.Uidl) + ".eml";
    // Must precede Run, which directs the answer into the file only if one is open and would
    // otherwise collect it in memory.
    OpenMessageFile();
    GetAllState = 2;
    Run(TRequest::Retr, n);
    return;
  }
  EndStep();
}

// Turns the received file into a TPop3Mail, saves it in two further forms and hands it to the
// callback. Standard exceptions are only logged, so one unreadable mail does not stop the download
// of the others.
void TICSMailManagerPop3::StoreMessage(int message) {
  try {
    TPop3Mail mail;
    if (!mail.LoadFromRawFile(Pop3FileName)) return;
    // UIDL, size and priority do not come from loading and must be set before SaveToFile, or they
    // would be missing in the saved mail.
    mail.SetUidl(IDList[message - 1].Uidl);
    mail.SetSizeTotal(mail.Size());
    mail.TakePriorityFromHeaders();
    const std::filesystem::path raw(Pop3FileName);
    // Only the last extension is replaced, so "a.b.eml" becomes "a.b.Pop3" and dots within the
    // UIDL stay.
    mail.SaveToFile(std::filesystem::path(raw).replace_extension(".Pop3").string());
    mail.SaveToStructFile(std::filesystem::path(raw).replace_extension(".Str").string());
    if (!session_->Tls)
      Report(ptSocket, "OnPop3CliHeaderEnd " + EscapeControlChars(mail.Subject()) + " / " +
                           EscapeControlChars(mail.From()) + " / " +
                           EscapeControlChars(mail.Dest()));
    if (OnDownloadMail) {
      const TPop3Cli client{session_->Host, session_->Port, session_->User,
                            session_->Tls,  message,        session_->Count};
      // The mail is a local object and is gone after this call, so a handler that needs it longer
      // has to copy it.
      OnDownloadMail(mail, client);
    }
  } catch (const std::exception& e) {
    Report(ptSocket, "TICSMailManager." + session_->Prefix + "GetAllRequestDone... " + e.what());
  }
}

// Runs when no message is left to fetch. Deleting starts only now, after the last download, and
// only with a UIDL list that has entries.
void TICSMailManagerPop3::EndStep() {
  Report(ptSocket, "Finished");
  if (WantDeleteAfterPop3 && !IDList.empty()) {
    GetAllState = 4;
    Run(TRequest::Dele, 1);
  } else {
    GetAllState = 3;
    Run(TRequest::Quit);
  }
}

void TICSMailManagerPop3::Finish() {
  // Copied because the session is dropped before the callbacks, which may start a new one.
  const int count = session_->Count;
  session_.reset();
  Pop3VerbindungsTest = false;
  if (OnReadyDownloadMails) OnReadyDownloadMails();
  if (OnDownloadMailsEnd) OnDownloadMailsEnd(count);
}

// Ends the session after an error. OnReadyDownloadMails is called as after a success, but
// OnDownloadMailsEnd is not, which lets a listener tell the two apart.
void TICSMailManagerPop3::Failed(TRequest request, CURLcode result) {
  TSession& s = *session_;
  // A message cut off mid-way must not count as stored at the next download.
  if (request == TRequest::Retr && s.File != nullptr) {
    // An open file means that the message is not complete. After a successful rename File is null,
    // so a finished mail is not removed here.
    CloseMessageFile();
    std::remove(Pop3FileName.c_str());
  }
  CloseMessageFile();
  // Copied into a string because the buffer goes with the session below. curl may leave the buffer
  // empty; then the general text for the code is used.
  const std::string message = s.Error[0] != '\0' ? s.Error : curl_easy_strerror(result);
  const std::string code = std::to_string(static_cast<int>(result));
  const bool deleting = s.Deleting;
  if (!s.LoggedIn && s.Tls) {
    // Where the connection got to: the TCP connect, then the TLS handshake.
    curl_off_t handshaken = 0;
    // This time stays 0 unless the TLS handshake was completed, so it shows whether the failure
    // came before or after it.
    curl_easy_getinfo(s.Easy, CURLINFO_APPCONNECT_TIME_T, &handshaken);
    const bool connected = CurlTcpConnected(s.Easy, result);
    Report(ptSocket, "OnSSLPop3CliSessionConnected" + (connected ? "" : " Error = " + code));
    if (connected)
      Report(ptSocket, "OnSslPop3CliHandshakeDone" + (handshaken > 0 ? "" : " Error = " + code));
  }
  ReportResponse();
  if (deleting)
    Report(ptError, "OnSSLPop3CliRequestDoneDelete Error = " + code + " / " + message);
  else if (s.InDownload)
    Report(ptError, s.Tls ? "Error " + code + " / " + message : "Error " + message);
  else if (s.Tls)
    Report(ptError, "OnSSLPop3CliRequestDone Error = " + code + " / " + message);
  else
    Report(ptError, "OnPop3CliRequestDone... Error " + code + " / " + message);
  session_.reset();
  if (Pop3VerbindungsTest) {
    // Cleared at once, so that the next download is not taken for a test.
    Pop3VerbindungsTest = false;
    ShowTestResult("Pop3-Verbindungstest ist fehlgeschlagen!\n" + code + " / " + message);
  }
  if (deleting) {
    if (OnAfterDeletePop3) OnAfterDeletePop3(DeleCount);
  } else if (OnReadyDownloadMails) {
    OnReadyDownloadMails();
  }
}

// The message is received into a new file of its own in the folder (created exclusively,
// so never through a link someone left there, and readable by the user only); only a
// complete message takes the name of the UIDL, so a broken download leaves nothing that
// would later count as stored.
void TICSMailManagerPop3::OpenMessageFile() {
  // A UIDL of the permitted 70 characters takes up to 210 when escaped; with ".eml" and these 12
  // it makes 226, within the 255 that common file systems allow.
  std::string temp = Pop3FileName + ".part-XXXXXX";
  // Replaces the six X in place, so temp holds the real name afterwards.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot create " + Pop3FileName);
  ::fchmod(fd, 0600);
  std::FILE* file = ::fdopen(fd, "wb");
  // When fdopen fails, the descriptor still belongs to this function and has to be closed here.
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot create " + Pop3FileName);
  }
  // From here on the session owns the file: Run writes to it, and CloseMessageFile or the
  // destructor of TSession closes it.
  session_->File = file;
  session_->PartFileName = std::move(temp);
}

// Called with true only when the RETR succeeded; otherwise the partial file is dropped. Without an
// open file it does nothing, so it may be called repeatedly.
void TICSMailManagerPop3::CloseMessageFile(bool complete) {
  if (!session_ || session_->File == nullptr) return;
  // The result counts because buffered data is written only now, and a full disk may show up here
  // first.
  const bool written = std::fclose(session_->File) == 0;
  // Set before anything below can throw, so that the destructor of TSession does not close the
  // same file again.
  session_->File = nullptr;
  const std::string part = std::exchange(session_->PartFileName, {});
  // rename replaces whatever has the name, a link included, and never writes through it.
  if (complete && written && std::rename(part.c_str(), Pop3FileName.c_str()) == 0) return;
  ::unlink(part.c_str());
  // Only a completed message throws; the cleanup calls pass false and merely drop the file.
  if (complete) throw std::runtime_error("cannot store " + Pop3FileName);
}

void TICSMailManagerPop3::ShowTestResult(const std::string& text) const {
  TPromptRequest request;
  request.Kind = TPromptKind::Information;
  request.Text = text;
  request.Buttons = {{"OK", mrOk}};
  // Button, default and cancel give the same result, so it does not matter how the message is
  // closed.
  request.DefaultResult = request.CancelResult = mrOk;
  CurrentPrompt().Ask(request);
}
