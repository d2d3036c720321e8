/*
 * Sends mails over SMTP with libcurl, one connection at a time, and runs connection tests through
 * the same queue. Prepare checks the mail and builds a TConnection, Enqueue appends it to
 * waiting_, and StartNext moves it to current_ and starts its transfer once no other is running.
 * OnDebug feeds the dialogue to TSmtpDialog and posts completed replies to OnStep; the end of a
 * transfer is posted to OnFinished the same way, so it arrives after the replies it belongs to.
 * EndConnection turns what was collected into one outcome, calls the handlers and starts the next
 * mail. Posted calls carry the connection's id and are ignored once that connection is no longer
 * current_.
 */
#include "ICSHelp.h"

#include <fcntl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "CurlMultiDriver.h"
#include "ErrorGuard.h"
#include "IniFiles.h"
#include "LoggerUtils.h"
#include "MachineUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SmtpLoginProbe.h"
#include "StreamClasses.h"
#include "StringsAndCharsUtils.h"

TICSMailManager* GlobalICSMailManager = nullptr;

namespace {

// SmtpRequestName indexes this table by request number, so an entry's place must equal the value
// of its constant. The names also reach the callers' state handlers as text, so a changed spelling
// is visible to them.
constexpr const char* RequestNames[] = {
    "smtpConnect",  "smtpHelo",        "smtpMailFrom",     "smtpVrfy",   "smtpRcptTo", "smtpData",
    "smtpQuit",     "smtpRset",        "smtpOpen",         "smtpMail",   "smtpEhlo",   "smtpAuth",
    "smtpStartTls", "smtpCalcMsgSize", "smtpMailFromSIZE", "smtpToFile", "smtpCustom"};

// A failure without any reply of the server carries libcurl's code above the reply codes.
constexpr int CurlErrorBase = 10000;

// Only the text is turned to upper case, so the prefix must be given in upper case: "ehlo x"
// matches "EHLO", but nothing matches "ehlo".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

int RequestOfCommand(std::string_view line) {
  static const std::pair<const char*, int> Verbs[] = {
      {"EHLO", smtpEhlo}, {"HELO", smtpHelo},          {"STARTTLS", smtpStartTls},
      {"AUTH", smtpAuth}, {"MAIL FROM", smtpMailFrom}, {"RCPT TO", smtpRcptTo},
      {"DATA", smtpData}, {"QUIT", smtpQuit},          {"VRFY", smtpVrfy},
      {"RSET", smtpRset}};
  for (const auto& [verb, request] : Verbs)
    if (StartsWithNoCase(line, verb)) return request;
  return smtpCustom;
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted. CR and LF are what matters for Prepare:
// inside a header value they would begin a new header line.
bool HasControlChars(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The host goes into the URL as it is, so characters with a meaning there, such as "/", "@" or
// ":", are refused. A colon is taken only inside brackets, for IPv6 literals: "[::1]" passes,
// while "[]" falls through to the second loop and fails at its bracket.
bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[' && host.back() == ']' && host.size() > 2) {
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
  }
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
      return false;
  return true;
}

// The limit of five digits comes before std::stoi so that the number cannot overflow: at most
// 99999 is converted, and the range check then refuses it. "0" is refused, "00025" is taken as 25.
bool IsPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const int value = std::stoi(std::string(port));
  return value >= 1 && value <= 65535;
}

// The items of a list split at any of the separators, trimmed, empty ones left out.
std::vector<std::string> SplitTrimmed(std::string_view list, std::string_view separators) {
  std::vector<std::string> items;
  size_t start = 0;
  // With "<=" the piece after the last separator gets its own pass, even when it is empty; start
  // then becomes size + 1 and ends the loop. "a; b;" gives "a" and "b", and an empty list gives no
  // items.
  while (start <= list.size()) {
    size_t end = list.find_first_of(separators, start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front())))
      item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back())))
      item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

// The addresses of a list separated by "," or ";", trimmed; false when one is no single address.
bool SplitAddresses(std::string_view list, std::vector<std::string>& addresses, std::string& bad) {
  // Found addresses are appended, which lets Prepare collect three lists into one vector. On
  // false, bad holds the offending item and the addresses before it stay in the vector, so the
  // result must not be used then. An empty list is no error here.
  for (std::string& item : SplitTrimmed(list, ",;")) {
    if (!IsSingleMailAddress(item)) {
      bad = item;
      return false;
    }
    addresses.push_back(std::move(item));
  }
  return true;
}

// An empty file is a success with empty bytes; false means that the file could not be opened or
// that reading it broke off. The whole content is held in memory.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return !in.bad();
}

// The text must be longer than the suffix, so a file named just ".ics" does not count as having
// that ending. The suffix must be in upper case, as StartsWithNoCase requires.
bool EndsWithNoCase(std::string_view text, std::string_view upperSuffix) {
  return text.size() > upperSuffix.size() &&
         StartsWithNoCase(text.substr(text.size() - upperSuffix.size()), upperSuffix);
}

// The message as the server takes it: curl doubles a dot that starts a line.
std::string WithoutDotStuffing(std::string_view sent) {
  std::string message;
  message.reserve(sent.size());
  bool lineStart = true;
  for (size_t i = 0; i < sent.size(); ++i) {
    // Only the first of two dots at the start of a line is dropped: "..a" becomes ".a", while ".a"
    // and dots further along the line stay. The start of the text counts as the start of a line.
    if (lineStart && sent[i] == '.' && i + 1 < sent.size() && sent[i + 1] == '.') ++i;
    message += sent[i];
    lineStart = i > 0 && sent[i - 1] == '\r' && sent[i] == '\n';
  }
  return message;
}

// Mail text lines end in CR LF, whatever the settings hold.
std::string WithCrLf(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR takes a following LF with it, so an existing CR LF is not doubled; a lone CR or a lone
    // LF becomes CR LF. "a\nb\r\nc" thus comes out with two line ends, not three.
    if (text[i] == '\r') {
      result += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      result += "\r\n";
    } else {
      result += text[i];
    }
  }
  return result;
}

// A header text outside ASCII as one RFC 2047 encoded word.
std::string HeaderText(const std::string& text) {
  // One byte outside ASCII is enough to encode the whole text, while plain ASCII passes unchanged.
  // "Grüße" in UTF-8 becomes "=?UTF-8?B?R3LDvMOfZQ==?=". Line breaks are taken out of the Base64
  // because one inside the encoded word would break the header line.
  for (unsigned char c : text)
    if (c >= 0x80) {
      std::string base64 = StringToBase64(text);
      std::erase(base64, '\r');
      std::erase(base64, '\n');
      return "=?UTF-8?B?" + base64 + "?=";
    }
  return text;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Prepare puts this name into the path of the URL, from where libcurl takes the name for EHLO.
// IsHostName refuses an empty name, so it must stay ahead of name.front(). A bracketed literal is
// not used as a name either, and "localhost" steps in.
std::string EhloName() {
  const std::string name = GetComputerNameCached(true);
  return IsHostName(name) && name.front() != '[' ? name : "localhost";
}

// Returning the full size tells libcurl that the data was taken; a smaller number would abort the
// transfer. Without a write function libcurl would print the server's answers to standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Follows the dialogue line by line: which request a reply completes, whether the server took
// the message, and what of it may be traced.
class TSmtpDialog {
 public:
  // One completed request with its reply. Success speaks of this one request, Accepted of the
  // whole job: it is set only for the reply that settles the mail or the test. Code stays 0 when
  // the line does not begin with three digits, and Text is that of the last line of a reply with
  // several.
  struct TReply {
    int Request = smtpConnect;
    int Code = 0;
    bool Success = false;
    bool Accepted = false;
    std::string Text;
  };

  explicit TSmtpDialog(bool test) : test_(test) {}

  // The line as it may be traced; nothing of the AUTH exchange.
  std::optional<std::string> Command(std::string_view line) {
    // Until the login's final reply, what the client sends is credentials and not a command.
    // Returning here keeps it out of the trace and leaves pending_ at smtpAuth.
    if (inAuth_) return std::nullopt;
    // curl still says QUIT to a server that has stopped answering: the failure lies with the
    // request before.
    if (!answered_ && unanswered_ < 0) unanswered_ = pending_;
    pending_ = RequestOfCommand(line);
    answered_ = false;
    if (pending_ == smtpAuth) {
      inAuth_ = true;
      return std::nullopt;
    }
    // The go-ahead belongs to one DATA only; a 354 from an earlier one must not let a later reply
    // count as acceptance of the message.
    if (pending_ == smtpData) dataGoAhead_ = false;
    return std::string(line);
  }

  // The line as it may be traced (the server's challenges of the AUTH exchange may not), and
  // in reply the request it completes, when it does.
  std::optional<std::string> Reply(std::string_view line, std::optional<TReply>& reply) {
    int code = 0;
    if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])))
      code = std::stoi(std::string(line.substr(0, 3)));
    // In a reply of several lines each but the last has a dash after the code: "250-SIZE" goes on,
    // "250 OK" ends it. A line of only "250" also counts as the last one.
    const bool last = line.size() < 4 || line[3] != '-';
    // The start is limited to the line's length because substr throws when it lies beyond the end,
    // as it would for a line of three characters.
    const std::string text(line.substr(std::min<size_t>(line.size(), 4)));
    // 334 asks for the next step of the login and does not end it, so inAuth_ stays set. The
    // challenge is withheld from the trace; the final reply of the login is not.
    if (inAuth_ && code == 334) return std::nullopt;
    if (!last) return std::string(line);
    if (inAuth_) {
      inAuth_ = false;
      pending_ = smtpAuth;
    } else if (pending_ == smtpData && code == 354) {
      // 354 only invites the message and completes nothing. The DATA request ends with the reply
      // after the body, so a dialogue of DATA, 354, body, 250 yields a single reply with code 250.
      // A server that refuses DATA at once, with 554 for instance, completes it without the
      // go-ahead.
      dataGoAhead_ = true;
      return std::string(line);
    }
    answered_ = true;
    TReply done;
    done.Request = pending_;
    done.Code = code;
    done.Success = code >= 200 && code < 400;
    // For a mail, a positive reply to DATA counts only after the 354 and hence after the body. For
    // a test, the positive reply to MAIL FROM is the goal, as the test sends no message.
    done.Accepted = done.Success &&
                    ((pending_ == smtpData && dataGoAhead_) || (test_ && pending_ == smtpMailFrom));
    done.Text = text;
    reply = std::move(done);
    return std::string(line);
  }

  // The first request that got no reply.
  int Unanswered() const { return unanswered_ >= 0 ? unanswered_ : pending_; }

 private:
  bool test_;
  int pending_ = smtpConnect;  // the greeting completes the connect
  bool answered_ = false;
  int unanswered_ = -1;
  bool inAuth_ = false;
  bool dataGoAhead_ = false;
};

}  // namespace

// Adds nothing to TReply; it gives the class a type of its own to declare, while TSmtpDialog stays
// local to the implementation.
struct TICSMailManager::TStep : TSmtpDialog::TReply {};

// Holds what one mail or test needs from Prepare to Finish, and owns its curl handles and lists,
// which is why it cannot be copied. libcurl keeps raw pointers to it (the debug data) and to its
// ErrorBuffer, so the object must stay at one address: it lives on the heap and only the
// unique_ptr to it moves from the queue to current_.
struct TICSMailManager::TConnection {
  TConnection(TICSMailManager& manager, uint64_t id, bool test, bool useSSL)
      : Manager(manager), Id(id), Test(test), UseSSL(useSSL), Dialog(test) {}
  ~TConnection() {
    Probe.reset();  // stops a login still running, before anything else goes
    // The handles go before the MIME tree and the lists they refer to, as libcurl does not copy
    // those. The free functions accept null, so a connection that Prepare gives up half way can be
    // destroyed the same way.
    curl_easy_cleanup(Login);
    curl_easy_cleanup(Easy);
    curl_mime_free(Mime);
    curl_slist_free_all(Rcpt);
    curl_slist_free_all(Headers);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  TICSMailManager& Manager;
  // Posted calls carry this number instead of a pointer: the connection may have ended and been
  // freed by the time they run, and a number can be compared without touching it.
  const uint64_t Id;
  const bool Test;
  const bool UseSSL;
  CURL* Easy = curl_easy_init();
  // With a user name, the login runs as a transfer of its own ahead of Easy: its one command is
  // AUTH PLAIN, so a refused login is a refused command, which curl follows with QUIT (a login
  // of curl's own ends the connection without it). Easy then goes on the same connection.
  CURL* Login = nullptr;
  // Tells OnFinished which transfer has ended: while it is set, the end of Login leads on to the
  // mail; once it is cleared, the end of the transfer is the end of the connection.
  bool LoginRunning = false;
  // The mechanisms the server's EHLO offered.
  bool PlainOffered = false, LoginOffered = false, CramOffered = false;
  // No PLAIN: the login is tried on a connection of its own that ends with QUIT whatever the
  // answer, and when it was taken Easy logs in as curl does, on a fresh connection.
  bool LoginByCurl = false;
  bool ProbeRunning = false;
  std::unique_ptr<TSmtpLoginProbe> Probe;  // the login on a connection of its own
  // Kept after the transfer ends, because EndConnection and FailureReason ask this handle for
  // connection and certificate details.
  CURL* Running = nullptr;                 // Login or Easy
  std::string UserName, UserPassword;
  curl_mime* Mime = nullptr;
  curl_slist* Rcpt = nullptr;
  curl_slist* Headers = nullptr;
  // libcurl writes its message here during the transfer. An empty first character means that it
  // left none, and EndConnection then falls back on the general text of the code.
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  TSmtpDialog Dialog;
  TOnSmtpStateEvent OnState;
  TOnSmtpNotify OnReady;
  TOnSmtpDone OnDone;
  TOnVerbindungstest OnTest;
  std::optional<TStep> Failure;    // the first request that failed
  std::optional<TStep> Accepting;  // the reply that took the message
  std::chrono::steady_clock::time_point Queued;
  // Empty means that no copy is wanted: OnDebug then does not collect the message in Sent. Prepare
  // leaves it empty for a test.
  std::string SaveFileName;
  std::string Address;   // "host:port", for the user's texts
  std::string Sent;      // the message as it went out, dot-stuffed, while a copy is wanted
  bool Greeted = false;  // the server's greeting came: the session is connected
  bool StartTlsAccepted = false;
  bool HandshakeReported = false;
};

namespace {

std::string TestFailedText(bool useSSL) {
  return useSSL ? "SMTP-Verbindungstest ist fehlgeschlagen!"
                : "Smtp-Verbindungstest ist fehlgeschlagen!";
}

}  // namespace

std::string SmtpRequestName(int request) {
  // A number outside the table gets a fixed text instead of an access beyond the array.
  if (request < 0 || request >= static_cast<int>(std::size(RequestNames)))
    return "unknown smtpResult!";
  return RequestNames[request];
}

std::string MailboxHeaderText(const std::string& text) {
  if (IsAscii(text)) return text;
  // The last "<" is taken, so that one inside the display name does not cut it short. text.back()
  // needs no check for empty text, since an empty text is ASCII and has already been returned.
  const size_t open = text.rfind('<');
  if (open != std::string::npos && text.back() == '>') {
    std::string_view name = std::string_view(text).substr(0, open);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    const std::string address = text.substr(open);
    if (name.empty()) return address;
    return HeaderText(std::string(name)) + " " + address;
  }
  // An address cannot be an encoded word; a text without one is a name only.
  if (text.find('@') != std::string::npos) return text;
  return HeaderText(text);
}

// Prepare wraps the address in angle brackets for MAIL FROM and RCPT TO, so brackets, blanks, list
// separators and control characters are refused: they would end the address early or add to the
// command. Beyond that and the "@" the form is not checked.
bool IsSingleMailAddress(std::string_view text) {
  if (text.empty() || text.find('@') == std::string_view::npos) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F || c == ',' || c == ';' || c == '<' || c == '>') return false;
  return true;
}

// Formats a local time as a mail header wants it, such as "Tue, 05 Mar 2024 14:07:09 +0100". The
// day and month names come from fixed tables, so they stay English whatever the locale is.
std::string ConvertDateToMailDate(TDateTime aDateTime) {
  static const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(aDateTime, year, month, day, hour, minute, second, msec);
  // A month below 1 would index before the table, so such a value yields an empty text.
  if (month < 1) return {};
  const std::time_t t = DateTimeToTimeT(aDateTime);
  std::tm local{};
  localtime_r(&t, &local);
  // The zone offset is the one in force at the given date, so summer time follows that date and
  // not today's. It is turned from seconds into minutes, and the sign is printed apart from the
  // digits: -12600 seconds are -210 minutes and come out as "-0330".
  const long offset = local.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                Days[DayOfWeek(aDateTime) - 1], day, Months[month - 1], year, hour, minute, second,
                offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

std::string ReadMailKeyPassPhrase(const std::string& iniFileName) {
  TIniFile ini(iniFileName);
  // The online update once kept a pass phrase of its own for the same key file: taken over
  // once (unless the one name already has a value) and kept under the one name only.
  if (ini.ValueExists(OldKeyPassPhraseSection, "KeyPassPhrase")) {
    if (!ini.ValueExists(MailIniSection, "KeyPassPhrase"))
      ini.WriteString(MailIniSection, "KeyPassPhrase",
                      ini.ReadString(OldKeyPassPhraseSection, "KeyPassPhrase", ""));
    // The old entry goes even when the new one already had a value. That makes the move happen
    // once: with the old entry gone from the file, later calls skip this block.
    ini.DeleteKey(OldKeyPassPhraseSection, "KeyPassPhrase");
    if (ini.UpdateFile())
      SendProtocol(ptInfo, "KeyPassPhrase von [" + std::string(OldKeyPassPhraseSection) +
                               "] nach [" + MailIniSection + "] übernommen: " + iniFileName);
  }
  return ini.ReadString(MailIniSection, "KeyPassPhrase", DefaultMailKeyPassPhrase);
}

// Whatever a handler of the running connection throws is the client's background exception.
template <class TBody>
void TICSMailManager::Background(TBody&& body) noexcept {
  // The function is noexcept, so an exception leaving it would end the program. The report itself
  // could throw as well and therefore runs inside Guarded. OnDebug relies on this, because an
  // exception must not pass through libcurl's C code.
  try {
    std::forward<TBody>(body)();
  } catch (...) {
    Guarded("TICSMailManager.OnBgException",
            [] { SendProtocol(ptException, "SMTP OnBgException " + CurrentExceptionText()); });
  }
}

// A caller's handler that throws changes nothing of the connection.
template <class THandler, class... TArgs>
void TICSMailManager::Notify(const THandler& handler, TArgs&&... args) noexcept {
  // An empty handler is simply skipped, so callers may leave out the events they don't need.
  if (handler) Background([&] { handler(std::forward<TArgs>(args)...); });
}

// Shared by the manager and the callback of a login probe, and so able to outlive the manager.
// Manager is read and cleared under Mutex; null means that the manager is going away and nothing
// may be posted to it.
struct TICSMailManager::TLink {
  std::mutex Mutex;
  TICSMailManager* Manager = nullptr;
};

TICSMailManager::TICSMailManager(std::string programFolder, QObject* parent)
    : TICSMailManager(std::move(programFolder), DefaultMailKeyPassPhrase, parent) {}

TICSMailManager::TICSMailManager(std::string programFolder, std::string keyPassPhrase,
                                 QObject* parent)
    : QObject(parent),
      KeyPassPhrase(std::move(keyPassPhrase)),
      programFolder_(std::move(programFolder)),
      link_(std::make_shared<TLink>()),
      driver_(std::make_unique<TCurlMultiDriver>()) {
  link_->Manager = this;
  waitTimer_ = new QTimer(this);
  // The tick also decides how precisely waiting mails expire: one can stay up to about a second
  // longer than WaitForIdle.
  waitTimer_->setInterval(1000);
  connect(waitTimer_, &QTimer::timeout, this, [this] { Background([this] { OnWaitTick(); }); });
}

TICSMailManager::~TICSMailManager() {
  {
    // Taking the lock waits for a probe callback that is just posting its result; one that comes
    // later finds null and posts nothing. Clearing the pointer without the lock could let the
    // callback use a manager already being destroyed.
    const std::lock_guard lock(link_->Mutex);
    link_->Manager = nullptr;
  }
  // Done explicitly, so that the driver is gone before any member is destroyed, among them the
  // connections whose handles it may still be running.
  driver_.reset();
}

// A test counts while it waits and while it runs. EndConnection empties current_ before it calls
// the handlers, so a test no longer counts as running inside its own OnTest.
bool TICSMailManager::SmtpVerbindungsTest() const {
  if (current_ && current_->Test) return true;
  for (const auto& waiting : waiting_)
    if (waiting->Test) return true;
  return false;
}

bool TICSMailManager::Submit(std::string_view where, const TSmtpMail& mail, bool test,
                             const std::function<void(TConnection&)>& bind,
                             std::string* refusedFor) {
  // The common way in for mails and tests. True means queued, not sent: the outcome comes later
  // through the handlers. bind must run before Enqueue, because Enqueue may start the transfer at
  // once, and it is not called for a refused mail, so its handlers are not called by the
  // connection either.
  return Guarded(where, false, [&] {
    std::string refusal;
    std::unique_ptr<TConnection> connection = Prepare(mail, test, refusal);
    if (refusedFor != nullptr) *refusedFor = refusal;
    if (!connection) {
      SendProtocol(ptError, where.empty() ? refusal : std::string(where) + "... " + refusal);
      return false;
    }
    bind(*connection);
    Enqueue(std::move(connection));
    return true;
  });
}

bool TICSMailManager::ICSSendAnyMailEx(const TSmtpMail& Mail, TOnSmtpStateEvent aOnSmtpStateEvent,
                                       TOnSmtpNotify aOnReadySMTP, TOnSmtpDone aOnDone) {
  return Submit("TICSMailManager.ICSSendAnyMail", Mail, false, [&](TConnection& connection) {
    connection.OnState = std::move(aOnSmtpStateEvent);
    connection.OnReady = std::move(aOnReadySMTP);
    connection.OnDone = std::move(aOnDone);
  });
}

bool TICSMailManager::ICSSendMailExSSL(const TSmtpMail& Mail, TOnSmtpDone aOnDone) {
  TSmtpMail mail = Mail;
  // Works on a copy, as the caller's mail is const; whatever its UseSSL says, this send goes by
  // smtps.
  mail.UseSSL = true;
  return Submit("TICSMailManager.ICSSendMailExSSL", mail, false,
                [&](TConnection& connection) { connection.OnDone = std::move(aOnDone); });
}

bool TICSMailManager::ICSSendAnyMail(
    const std::string& UserName, const std::string& UserPassword, const std::string& SMTPHost,
    const std::string& SMTPPort, const std::string& SenderName, const std::string& SenderEmail,
    const std::string& RecipientAddress, const std::string& Subject, const std::string& Body,
    const std::string& Attachments, bool UseHTML, bool UseSSL, const std::string& SaveFileName,
    const std::string& CCs, const std::string& BCCs, TOnSmtpStateEvent aOnSmtpStateEvent,
    bool Zustellbestätigung, bool Lesebestätigung, const std::string& ZustellbestätigungMailadresse,
    const std::string& LesebestätigungMailadresse, bool MailMessage, TOnSmtpDone aOnDone) {
  (void)UseHTML;  // this send always goes as HTML
  TSmtpMail mail;
  mail.UserName = UserName;
  mail.UserPassword = UserPassword;
  mail.SMTPHost = SMTPHost;
  mail.SMTPPort = SMTPPort;
  // The older send takes the two sender texts the other way round.
  mail.SenderName = SenderEmail;
  // Prepare takes the envelope address from mail.SenderName and the text of the From header from
  // mail.SenderEmail. After this swap the parameter SenderEmail must hold the bare address, while
  // SenderName may be a text like "Name <address>".
  mail.SenderEmail = SenderName;
  mail.Recipients = RecipientAddress;
  mail.CCs = CCs;
  mail.BCCs = BCCs;
  mail.Subject = Subject;
  mail.HtmlText = Body;
  // PlainText stays empty, so the message carries the HTML alone. With an empty Body, Prepare
  // falls back to its plain text branch and sends an empty text.
  mail.UseHTML = true;
  mail.UseSSL = UseSSL;
  mail.SaveFileName = SaveFileName;
  mail.Zustellbestätigung = Zustellbestätigung;
  mail.Lesebestätigung = Lesebestätigung;
  mail.ZustellbestätigungMailadresse = ZustellbestätigungMailadresse;
  mail.LesebestätigungMailadresse = LesebestätigungMailadresse;
  mail.MailMessage = MailMessage;
  // The older send reports a refusal in its bare words.
  return SendOlder("", std::move(mail), Attachments, std::move(aOnSmtpStateEvent),
                   std::move(aOnDone));
}

bool TICSMailManager::ICSSendMailSSL(
    const std::string& UserName, const std::string& UserPassword, const std::string& SMTPHost,
    const std::string& SMTPPort, const std::string& SenderName, const std::string& SenderEmail,
    const std::string& RecipientAddress, const std::string& Subject, const std::string& Body,
    const std::string& Attachments, bool UseHTML, const std::string& SaveFileName,
    const std::string& CCs, const std::string& BCCs, bool Zustellbestätigung, bool Lesebestätigung,
    const std::string& ZustellbestätigungMailadresse, const std::string& LesebestätigungMailadresse,
    bool MailMessage, TOnSmtpDone aOnDone) {
  // The empty braces stand for the state handler, which Notify then skips.
  return ICSSendAnyMail(UserName, UserPassword, SMTPHost, SMTPPort, SenderName, SenderEmail,
                        RecipientAddress, Subject, Body, Attachments, UseHTML, true, SaveFileName,
                        CCs, BCCs, {}, Zustellbestätigung, Lesebestätigung,
                        ZustellbestätigungMailadresse, LesebestätigungMailadresse, MailMessage,
                        std::move(aOnDone));
}

bool TICSMailManager::SendOlder(std::string_view where, TSmtpMail mail,
                                const std::string& attachments, TOnSmtpStateEvent onState,
                                TOnSmtpDone onDone) {
  // The attachments are read in full before anything is queued, so later changes to the files
  // don't matter. The first unreadable one refuses the whole mail: the result is false, and onDone
  // is not called.
  for (const std::string& path : SplitTrimmed(attachments, ";")) {
    TSmtpAttachment attachment;
    // Only the last part of the path is kept, so the recipient doesn't see the sender's folders.
    attachment.FileName = std::filesystem::path(path).filename().string();
    if (!ReadWholeFile(path, attachment.Bytes)) {
      SendProtocol(ptError, "TICSMailManager.ICSSendMailSSL... Anhang nicht lesbar: " +
                                EscapeControlChars(path));
      return false;
    }
    mail.Attachments.push_back(std::move(attachment));
  }
  return Submit(where, mail, false, [&](TConnection& connection) {
    connection.OnState = std::move(onState);
    connection.OnDone = std::move(onDone);
  });
}

bool TICSMailManager::VerbindungstestSmtp(const std::string& UserName, const std::string& Password,
                                          const std::string& EmilAdress,
                                          const std::string& SmtpServer,
                                          const std::string& SmtpPort, bool UseSSL,
                                          TOnVerbindungstest Done) {
  TSmtpMail mail;
  mail.UserName = UserName;
  mail.UserPassword = Password;
  mail.SMTPHost = SmtpServer;
  mail.SMTPPort = SmtpPort;
  // SenderName is the field Prepare checks as an address and uses for MAIL FROM, the command that
  // a test ends with.
  mail.SenderName = EmilAdress;
  mail.UseSSL = UseSSL;
  std::string refusal;
  // The copy is needed because the binding moves Done into the connection; if the submission still
  // fails after that, this copy delivers the answer. A refused test is answered from within this
  // call, before it returns false, an accepted one later from the event loop.
  TOnVerbindungstest done = Done;
  if (Submit(
          "TICSMailManager.VerbindungstestSmtp", mail, true,
          [&](TConnection& connection) { connection.OnTest = std::move(Done); }, &refusal))
    return true;
  Notify(done, false,
         TestFailedText(UseSSL) + "\n" +
             (refusal.empty() ? std::string("Der Test konnte nicht gestartet werden.") : refusal));
  return false;
}

bool TICSMailManager::VerbindungstestSmtp(const TOptions& Options, TOnVerbindungstest Done) {
  return VerbindungstestSmtp(Options.MailUserName(), Options.MailPassword(),
                             Options.MailMailAdresse(), Options.MailSMTPServer(),
                             std::to_string(Options.MailSMTPPort()), Options.MailUseSSL(),
                             std::move(Done));
}

// Checks the fields first, in the order host, port, sender, recipients, headers, and builds the
// connection only then. Each early return sets refusal and gives null; what was built up to that
// point is freed by the connection's destructor.
std::unique_ptr<TICSMailManager::TConnection> TICSMailManager::Prepare(const TSmtpMail& mail,
                                                                       bool test,
                                                                       std::string& refusal) {
  if (!IsHostName(mail.SMTPHost)) {
    refusal = mail.SMTPHost.empty()
                  ? std::string("Kein SMTP-Server angegeben")
                  : "Ungültiger SMTP-Server: \"" + EscapeControlChars(mail.SMTPHost) + "\"";
    return nullptr;
  }
  if (!IsPort(mail.SMTPPort)) {
    refusal = "Ungültiger SMTP-Port: \"" + EscapeControlChars(mail.SMTPPort) + "\"";
    return nullptr;
  }
  if (!IsSingleMailAddress(mail.SenderName)) {
    refusal = "Ungültige Absenderadresse: \"" + EscapeControlChars(mail.SenderName) + "\"";
    return nullptr;
  }
  std::vector<std::string> recipients;
  std::string bad;
  // A test sends no recipients and no headers, so these checks are for real mails only. All three
  // lists end up in one envelope list; an address that stands in two of them is kept twice.
  if (!test) {
    for (const std::string* list : {&mail.Recipients, &mail.CCs, &mail.BCCs})
      if (!SplitAddresses(*list, recipients, bad)) {
        refusal = "Ungültige Empfängeradresse: \"" + EscapeControlChars(bad) + "\"";
        return nullptr;
      }
    if (recipients.empty()) {
      refusal = "Kein Empfänger angegeben";
      return nullptr;
    }
    // SplitAddresses trims white space around each address, so a line break between two addresses
    // gets past it, yet the untrimmed lists go into the To and Cc headers. BCCs is left out
    // because it appears in no header, and the sender's address was checked above.
    if (HasControlChars(mail.SenderEmail) || HasControlChars(mail.Subject) ||
        HasControlChars(mail.Recipients) || HasControlChars(mail.CCs) ||
        HasControlChars(mail.ZustellbestätigungMailadresse) ||
        HasControlChars(mail.LesebestätigungMailadresse)) {
      refusal = "Kopfzeile mit Steuerzeichen";
      return nullptr;
    }
  }

  auto c = std::make_unique<TConnection>(*this, nextId_++, test, mail.UseSSL);
  if (c->Easy == nullptr) {
    refusal = "curl_easy_init failed";
    return nullptr;
  }
  if (!test) c->SaveFileName = mail.SaveFileName;
  c->Address = mail.SMTPHost + ":" + mail.SMTPPort;
  CURL* easy = c->Easy;
  // The path after the port is the name libcurl announces in EHLO. The "smtps" scheme starts TLS
  // at once, "smtp" begins in the clear and goes on by STARTTLS. libcurl copies string options, so
  // url need not outlive this function.
  const std::string url = std::string(mail.UseSSL ? "smtps://" : "smtp://") + mail.SMTPHost + ":" +
                          mail.SMTPPort + "/" + EhloName();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // A plain port is only the way in to STARTTLS: without it, nothing is sent.
  if (!mail.UseSSL) curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  const TMailTlsFiles tlsFiles = FindMailTlsFiles(programFolder_);
  if (const CURLcode tls = ApplyCurlTls(easy, tlsFiles, KeyPassPhrase); tls != CURLE_OK) {
    const std::string unusable = UnusableCaSource(tlsFiles);
    refusal = "TLS-Einstellungen nicht anwendbar: " +
              (unusable.empty() ? std::string(curl_easy_strerror(tls)) : UnusableCaText(unusable));
    return nullptr;
  }
  c->UserName = mail.UserName;
  c->UserPassword = mail.UserPassword;
  const std::string from = "<" + mail.SenderName + ">";
  curl_easy_setopt(easy, CURLOPT_MAIL_FROM, from.c_str());
  // One connection per mail, so every mail starts with its own greeting, EHLO and AUTH.
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  // Keeps libcurl from using signals for its timeouts, which is unsuitable for a program with
  // several threads. The three limits after it cover making the connection, waiting for a single
  // reply, and the transfer as a whole.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, ReplyTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, ConnectionTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DiscardBody);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, c->ErrorBuffer);
  // The dialogue reaches the trace only through OnDebug's filter.
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &TICSMailManager::OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, c.get());

  if (!mail.UserName.empty()) {
    // The place of this copy matters: Login takes over the address, TLS settings, limits and trace
    // set so far, but must not get the test command, recipients, headers and body that are set on
    // Easy further down.
    c->Login = curl_easy_duphandle(easy);
    if (c->Login == nullptr) {
      refusal = "curl_easy_duphandle failed";
      return nullptr;
    }
    // The PLAIN token is an empty identity, the user name and the password with a zero byte before
    // each of the last two. The zero bytes are built as std::string(1, '\0') because a "\0"
    // literal would be read as an empty string. Line breaks in the Base64 would split the command,
    // so they are erased.
    std::string token = StringToBase64(std::string(1, '\0') + mail.UserName + std::string(1, '\0') +
                                       mail.UserPassword);
    std::erase(token, '\r');
    std::erase(token, '\n');
    const std::string command = "AUTH PLAIN " + token;
    curl_easy_setopt(c->Login, CURLOPT_CUSTOMREQUEST, command.c_str());
    // Kept open for Easy, which closes it.
    curl_easy_setopt(c->Login, CURLOPT_FORBID_REUSE, 0L);
  }

  if (test) {
    // The test ends after MAIL FROM: curl sends it as its one command.
    const std::string command = "MAIL FROM:" + from;
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, command.c_str());
    // No recipients, headers or body are set for a test, so the custom command is what the
    // transfer sends.
    return c;
  }

  for (const auto& recipient : recipients)
    c->Rcpt = curl_slist_append(c->Rcpt, ("<" + recipient + ">").c_str());
  curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, c->Rcpt);

  // The To header shows the list as the caller wrote it, while the envelope gets the separate
  // addresses. BCC recipients are in the envelope only, so the others don't learn of them.
  std::string to = mail.Recipients;
  std::vector<std::string> headers = {
      "Date: " + ConvertDateToMailDate(Now()),
      "From: " + MailboxHeaderText(mail.SenderEmail),
      "To: " + to,
      "Subject: " + HeaderText(mail.Subject),
      "Message-ID: <" + NewStoredID() + "@" +
          mail.SenderName.substr(mail.SenderName.find('@') + 1) + ">",
      std::string("X-Mailer: Velmaris Mail") + (mail.MailMessage ? " / MailMessage" : "")};
  // Position 3 lies right behind Date, From and To, so Cc stands before Subject. Adding a header
  // ahead of To means changing this number.
  if (!mail.CCs.empty()) headers.insert(headers.begin() + 3, "Cc: " + mail.CCs);
  // Priorities other than 0 and 1 add no header.
  if (mail.Priority == 0) headers.push_back("X-Priority: 3 (Normal)");
  if (mail.Priority == 1) headers.push_back("X-Priority: 1 (Highest)");
  if (mail.Zustellbestätigung)
    headers.push_back("Return-Receipt-To: " + mail.ZustellbestätigungMailadresse);
  if (mail.Lesebestätigung)
    headers.push_back("Disposition-Notification-To: " + mail.LesebestätigungMailadresse);
  for (const auto& header : headers) c->Headers = curl_slist_append(c->Headers, header.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, c->Headers);

  c->Mime = curl_mime_init(easy);
  // Adds one text part. curl_mime_data copies the bytes, so the local text may go at the end of
  // the call. Quoted-printable keeps UTF-8 bytes and long lines within what mail transport allows.
  auto addText = [&](curl_mime* mime, const std::string& text, const char* type) {
    const std::string lines = WithCrLf(text);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_data(part, lines.data(), lines.size());
    curl_mime_type(part, type);
    curl_mime_encoder(part, "quoted-printable");
  };
  if (mail.UseHTML && !mail.HtmlText.empty()) {
    curl_mime* alternative = curl_mime_init(easy);
    // The order counts: in multipart/alternative the last part is the preferred one, so the plain
    // text comes before the HTML.
    if (!mail.PlainText.empty()) addText(alternative, mail.PlainText, "text/plain; charset=UTF-8");
    addText(alternative, mail.HtmlText, "text/html; charset=UTF-8");
    curl_mimepart* part = curl_mime_addpart(c->Mime);
    // From here on the part owns the inner tree, which is freed together with c->Mime; freeing it
    // separately would free it twice.
    curl_mime_subparts(part, alternative);
    curl_mime_type(part, "multipart/alternative");
  } else {
    addText(c->Mime, mail.PlainText,
            mail.IsVCalendar ? "text/calendar; method=REQUEST; charset=UTF-8"
                             : "text/plain; charset=UTF-8");
  }
  // Counts the PNG files only, in the order of the attachments. For a.pdf, b.png and c.png the ids
  // are "image1.png@1" for b.png and "image2.png@2" for c.png, so the HTML must number its
  // pictures the same way.
  int ImageCounter = 0;
  for (const auto& attachment : mail.Attachments) {
    curl_mimepart* part = curl_mime_addpart(c->Mime);
    curl_mime_data(part, attachment.Bytes.data(), attachment.Bytes.size());
    curl_mime_filename(part, attachment.FileName.c_str());
    const std::string& name = attachment.FileName;
    if (EndsWithNoCase(name, ".ICS")) {
      curl_mime_type(part, "application/ics; charset=\"utf-8\"");
    } else if (EndsWithNoCase(name, ".PNG")) {
      // The HTML part can show the picture as cid:imageN.png@N.
      const std::string n = std::to_string(++ImageCounter);
      curl_mime_type(part, "image/png");
      curl_mime_encoder(part, "base64");
      // The final 1 hands the header list over to the part, which frees it; it must not be freed
      // with the connection's own lists.
      curl_mime_headers(
          part, curl_slist_append(nullptr, ("Content-Id: <image" + n + ".png@" + n + ">").c_str()),
          1);
    } else {
      curl_mime_type(part, "application/octet-stream");
      curl_mime_encoder(part, "base64");
    }
  }
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, c->Mime);
  return c;
}

void TICSMailManager::Enqueue(std::unique_ptr<TConnection> connection) {
  // The waiting time counts from here, on the steady clock, so that a change of the system time
  // neither expires a mail early nor keeps it longer.
  connection->Queued = std::chrono::steady_clock::now();
  waiting_.push_back(std::move(connection));
  StartNext();
  // Checked after StartNext, so the timer runs only when something was really left waiting.
  // OnWaitTick stops it again once the queue is empty.
  if (!waiting_.empty() && !waitTimer_->isActive()) waitTimer_->start();
}

void TICSMailManager::StartNext() {
  // Does nothing while a connection is current, so it may be called at any point where one could
  // have ended. A transfer that cannot start is reported through the event queue too, so current_
  // stays set and the loop starts one connection per call.
  while (!current_ && !waiting_.empty()) {
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    state_ = SmtpGlobalResultStart;
    lastRequest_ = smtpCustom;
    lastError_ = 0;
    current_->LoginRunning = current_->Login != nullptr;
    StartTransfer(*current_, current_->LoginRunning ? current_->Login : current_->Easy);
  }
}

void TICSMailManager::StartTransfer(TConnection& connection, CURL* easy) {
  connection.Running = easy;
  // The callback holds the id and not the connection, which may already be gone when the posted
  // result is handled.
  const uint64_t id = connection.Id;
  const bool added = driver_->Add(easy, [this, id](CURLcode result) {
    // Through the queue, so that it comes after the replies the same read delivered.
    PostFinished(id, result);
  });
  // A refused start takes the same path as a failed transfer, so the caller's handlers get their
  // outcome without a special case here.
  if (!added) PostFinished(id, CURLE_FAILED_INIT);
}

void TICSMailManager::PostFinished(uint64_t id, int curlCode) {
  QMetaObject::invokeMethod(
      this,
      [this, id, curlCode] {
        // Two separate guards: were both calls in one, an exception in OnFinished would skip
        // StartNext and the waiting mails would stay where they are.
        Background([&] { OnFinished(id, curlCode); });
        // Even after a handler threw, the queue goes on.
        Background([&] { StartNext(); });
      },
      Qt::QueuedConnection);
}

void TICSMailManager::OnWaitTick() {
  if (waiting_.empty()) {
    waitTimer_->stop();
    return;
  }
  SendProtocol(ptSocket, "ssl smtp wait... smtp is in work");
  const auto now = std::chrono::steady_clock::now();
  // Mails are appended in order of time, so the loop can stop at the first one that has not waited
  // long enough. Each is taken out of the queue before Finish calls its handlers, because these
  // may submit a new mail and so change the queue.
  while (!waiting_.empty() && now - waiting_.front()->Queued >= WaitForIdle) {
    std::unique_ptr<TConnection> expired = std::move(waiting_.front());
    waiting_.pop_front();
    TSmtpOutcome outcome;
    outcome.ErrorText = "smtp is in work";
    Finish(std::move(expired), std::move(outcome));
  }
}

int TICSMailManager::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
  auto& connection = *static_cast<TConnection*>(userp);
  // The message body comes as data, not as header lines, and is collected only when a copy is
  // wanted. SaveMailSSL removes the doubled dots later.
  if (type == CURLINFO_DATA_OUT && !connection.SaveFileName.empty())
    connection.Manager.Background([&] { connection.Sent.append(data, size); });
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
  connection.Manager.Background([&] {
    std::string_view text(data, size);
    // One call may bring several lines, and the data has no terminating zero, so they are cut out
    // by length. The CR before each line end is removed, and empty lines are passed over.
    while (!text.empty()) {
      size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      std::optional<TSmtpDialog::TReply> reply;
      const bool out = type == CURLINFO_HEADER_OUT;
      // Recognises the EHLO line that lists the login mechanisms, such as "250-AUTH PLAIN LOGIN":
      // the code fills places 0 to 2, AUTH stands at 4 to 7, a blank or "=" at 8, and the names
      // follow from 9. The length check comes first because line[8] is read.
      if (!out && line.size() > 8 && line.substr(0, 3) == "250" &&
          StartsWithNoCase(line.substr(4), "AUTH") && (line[8] == ' ' || line[8] == '=')) {
        for (const std::string& mechanism : SplitTrimmed(line.substr(9), " ")) {
          if (SameAnsiText(mechanism, "PLAIN")) connection.PlainOffered = true;
          if (SameAnsiText(mechanism, "LOGIN")) connection.LoginOffered = true;
          if (SameAnsiText(mechanism, "CRAM-MD5")) connection.CramOffered = true;
        }
      }
      const std::optional<std::string> trace =
          out ? connection.Dialog.Command(line) : connection.Dialog.Reply(line, reply);
      if (trace)
        SendProtocol(ptInfoDetail, [&] {
          return std::string(out ? "SMTP > " : "SMTP < ") + EscapeControlChars(*trace);
        });
      if (reply) {
        TICSMailManager* manager = &connection.Manager;
        // Posted instead of called, so that no caller's handler runs inside libcurl's callback.
        // The step is copied into the call because reply ends with this pass of the loop.
        QMetaObject::invokeMethod(
            manager,
            [manager, id = connection.Id, step = TStep{*reply}] {
              manager->Background([&] { manager->OnStep(id, step); });
            },
            Qt::QueuedConnection);
      }
    }
  });
  return 0;
}

void TICSMailManager::OnStep(uint64_t id, const TStep& step) {
  if (!current_ || current_->Id != id) return;
  TConnection& connection = *current_;
  lastRequest_ = step.Request;
  // The first reply of a connection shows that the session stands, whatever its code says, and
  // EndConnection uses the flag to tell a server that spoke from one that never did.
  if (!connection.Greeted) {
    connection.Greeted = true;
    SendProtocol(ptSocket, "SMTP OnSessionConnected, 0");
  }
  if ((connection.UseSSL || connection.StartTlsAccepted) && !connection.HandshakeReported) {
    // The handshake lies before the greeting (smtps) or before the reply after STARTTLS.
    connection.HandshakeReported = true;
    SendProtocol(ptSocket, "SMTP OnSslHandshakeDone, 0");
  }
  // Must stay behind the handshake check above: the reply that accepts STARTTLS still comes in the
  // clear, and the handshake is reported only with the next reply, which has come over TLS.
  if (step.Request == smtpStartTls && step.Success) connection.StartTlsAccepted = true;
  if (!step.Success && step.Request == smtpAuth && connection.LoginRunning &&
      !connection.PlainOffered) {
    // Not a refused login: the server offers no PLAIN, or no AUTH at all. Easy logs in with
    // what it offers, or goes without a login as curl does where none is offered.
    connection.LoginByCurl = true;
    return;
  }
  if (!step.Success) {
    // The first failure is kept as the cause for the outcome; later ones are still reported but
    // don't replace it.
    if (!connection.Failure) connection.Failure = step;
    ReportFailure(connection, step.Request, step.Code,
                  std::to_string(step.Code) + " " + EscapeControlChars(step.Text));
    return;
  }
  const std::string name = SmtpRequestName(step.Request);
  SendProtocol(ptSocket, "RequestDone Rq = " + name);
  Notify(connection.OnState, this, name, 0);
  if (step.Request == smtpConnect) state_ = SmtpGlobalResultStart;
  if (step.Accepted && !connection.Accepting) {
    // Set once, so OnReady fires a single time per connection. It fires before the copy is
    // written: the message has been taken by then, and a failing copy doesn't change that.
    connection.Accepting = step;
    Notify(connection.OnReady, this);
    if (!connection.Test && !connection.SaveFileName.empty()) SaveMailSSL(connection);
  }
}

void TICSMailManager::SaveMailSSL(TConnection& connection) {
  GlobalSaveFileName = connection.SaveFileName;
  // The copy is made from the bytes that went out, less the doubled dots. Sent is then emptied and
  // its memory given back, since with attachments it can be large and the connection still lives
  // until its end is handled.
  const std::string message = WithoutDotStuffing(connection.Sent);
  connection.Sent.clear();
  connection.Sent.shrink_to_fit();
  // The copy holds the whole message: only its owner may read it.
  const int fd = ::open(GlobalSaveFileName.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  int error = fd < 0 ? errno : 0;
  // The mode given to open applies only to a file it creates; a file that was already there would
  // keep its wider rights without fchmod.
  if (error == 0 && ::fchmod(fd, 0600) != 0) error = errno;
  // write may take only part of the data, so the loop goes on from where it stopped. An
  // interrupted call is repeated, and a result of 0 is treated as EIO, which would otherwise
  // repeat without end.
  for (size_t done = 0; error == 0 && done < message.size();) {
    const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      error = n < 0 ? errno : EIO;
    else
      done += static_cast<size_t>(n);
  }
  // close can report a write error that shows up late, so its result counts, but only when no
  // earlier error is there to be kept.
  if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
  SendProtocol(ptSocket, "SMTP OnSmtpClientBeforeOutStreamFree");
  // A failed copy is only logged: the server has the message, so the mail's outcome stays a
  // success and no state event is sent.
  if (error != 0) {
    SendProtocol(ptError, "TICSMailManager.SaveMailSSL... " + GlobalSaveFileName + ": " +
                              std::strerror(error));
    return;
  }
  const std::string name = SmtpRequestName(smtpToFile);
  lastRequest_ = smtpToFile;
  SendProtocol(ptSocket, "RequestDone Rq = " + name);
  Notify(connection.OnState, this, name, 0);
}

// Records and announces a failure without ending the connection; that is left to EndConnection.
// error is either the server's code, such as 535, or libcurl's code above CurlErrorBase, such as
// 10028 for a timeout, so a handler can tell the two apart.
void TICSMailManager::ReportFailure(TConnection& connection, int request, int error,
                                    const std::string& text) {
  state_ = SmtpGlobalResultError;
  lastError_ = error;
  SendProtocol(ptError, "TICSMailManager.OnSslSmtpClientRequestDone Rq = " +
                            std::to_string(request) + " Error = " + text);
  Notify(connection.OnState, this, SmtpRequestName(request), error);
}

void TICSMailManager::OnFinished(uint64_t id, int curlCode) {
  if (!current_ || current_->Id != id) return;
  if (current_->LoginRunning) {
    TConnection& connection = *current_;
    // Cleared first, so that the next end reported for this id, the one of Easy, skips this block
    // and ends the connection.
    connection.LoginRunning = false;
    if (connection.LoginByCurl && (connection.CramOffered || connection.LoginOffered)) {
      // Without CRAM-MD5 nothing but the name goes in the clear over the TLS connection.
      const TSmtpLoginMechanism mechanism =
          connection.CramOffered ? TSmtpLoginMechanism::CramMd5 : TSmtpLoginMechanism::Login;
      // Starts from Login to keep its address and TLS settings, then removes the AUTH command and
      // asks for nothing but a fresh connection, on which the probe speaks itself. If the copy
      // cannot be made, the code goes on below and Easy logs in without a probe.
      CURL* probe = curl_easy_duphandle(connection.Login);
      if (probe != nullptr) {
        curl_easy_setopt(probe, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(probe, CURLOPT_FRESH_CONNECT, 1L);
        // Kept for the login after the connection is made; no other transfer can take it.
        curl_easy_setopt(probe, CURLOPT_FORBID_REUSE, 0L);
        // Binds Easy to the mechanism being tried, so that the real login uses the one the server
        // has just accepted.
        curl_easy_setopt(connection.Easy, CURLOPT_LOGIN_OPTIONS,
                         (std::string("AUTH=") + SmtpLoginMechanismName(mechanism)).c_str());
        connection.ProbeRunning = true;
        std::shared_ptr<TLink> link = link_;
        connection.Probe = std::make_unique<TSmtpLoginProbe>(
            probe, mechanism, connection.UserName, connection.UserPassword, ReplyTimeoutSeconds,
            [link, id = connection.Id](TSmtpLoginProbeResult result) {
              // The lock is held while posting, so the manager cannot be destroyed between the
              // check and the post. The callback captures the link and the id, not the connection.
              const std::lock_guard lock(link->Mutex);
              if (TICSMailManager* manager = link->Manager)
                QMetaObject::invokeMethod(
                    manager,
                    [manager, id, result = std::move(result)] {
                      manager->Background([&] { manager->OnLoginProbed(id, result); });
                      manager->Background([&] { manager->StartNext(); });
                    },
                    Qt::QueuedConnection);
            });
        // current_ stays set while the probe runs, so the queue waits until OnLoginProbed takes
        // over.
        return;
      }
    }
    if (connection.LoginByCurl) {
      StartMailWithCurlLogin(connection);
      return;
    }
    // Both are checked because a refused command and a broken transfer are told in different ways.
    // With neither, Easy goes on over the connection that Login left open and is already logged in
    // there, so it needs no user name.
    if (curlCode == CURLE_OK && !connection.Failure) {
      StartTransfer(connection, connection.Easy);
      return;
    }
  }
  EndConnection(curlCode);
}

// The mail on a fresh connection of its own, logging in as curl does.
void TICSMailManager::StartMailWithCurlLogin(TConnection& connection) {
  // A new connection begins a new dialogue: greeting, STARTTLS and handshake will come again and
  // must be followed and reported from the start. An error text left by the login would otherwise
  // be taken for this transfer's.
  connection.Dialog = TSmtpDialog(connection.Test);
  connection.Greeted = connection.StartTlsAccepted = connection.HandshakeReported = false;
  connection.ErrorBuffer[0] = '\0';
  curl_easy_setopt(connection.Easy, CURLOPT_USERNAME, connection.UserName.c_str());
  curl_easy_setopt(connection.Easy, CURLOPT_PASSWORD, connection.UserPassword.c_str());
  curl_easy_setopt(connection.Easy, CURLOPT_FRESH_CONNECT, 1L);
  StartTransfer(connection, connection.Easy);
}

void TICSMailManager::OnLoginProbed(uint64_t id, const TSmtpLoginProbeResult& result) {
  // A result counts only while its own connection is still waiting for it.
  if (!current_ || current_->Id != id || !current_->ProbeRunning) return;
  TConnection& connection = *current_;
  connection.ProbeRunning = false;
  connection.Probe.reset();  // its thread has handed over its result: it ends now
  if (result.Accepted()) {
    StartMailWithCurlLogin(connection);
    return;
  }
  lastRequest_ = smtpAuth;
  // A code means that the server answered and refused; 0 means that no final answer came, which is
  // handled below as a failed connection.
  if (result.SmtpCode != 0) {
    // A refused login, as with PLAIN: the server's code and text.
    TStep step;
    step.Request = smtpAuth;
    step.Code = result.SmtpCode;
    step.Text = result.ReplyText;
    // Stored as the failure so that EndConnection reports the server's code and text; the curl
    // code passed below then only adds to the log lines and the outcome.
    connection.Failure = step;
    ReportFailure(connection, smtpAuth, step.Code,
                  std::to_string(step.Code) + " " + EscapeControlChars(step.Text));
    EndConnection(CURLE_LOGIN_DENIED);
    return;
  }
  // No answer to the login: the connection failed on its way there or during it.
  std::snprintf(connection.ErrorBuffer, sizeof connection.ErrorBuffer, "%s",
                result.ErrorText.c_str());
  // The outcome needs a failing code: with CURLE_OK the log would show 0, as for a connection that
  // ended well. Where the probe names none, a timeout is assumed.
  EndConnection(result.CurlCode != CURLE_OK ? result.CurlCode : CURLE_OPERATION_TIMEDOUT);
}

void TICSMailManager::EndConnection(int curlCode) {
  // Taken out of current_ before the handlers run. A handler may submit another mail, which can
  // then start at once, while this connection stays alive here until Finish is through.
  std::unique_ptr<TConnection> connection = std::move(current_);
  // 0 when the transfer ended well, else the code above the base: CURLE_COULDNT_CONNECT, which is
  // 7, is logged as 10007.
  const std::string code = std::to_string(curlCode == CURLE_OK ? 0 : CurlErrorBase + curlCode);
  // Without a greeting no reply reached OnStep, so the connect and handshake lines are written
  // here instead. The connect gets 0 when TCP stood and the failure came later, in TLS for
  // instance.
  if (!connection->Greeted) {
    const bool connected = CurlTcpConnected(connection->Running, static_cast<CURLcode>(curlCode));
    SendProtocol(ptSocket, "SMTP OnSessionConnected, " + (connected ? "0" : code));
    if (connected && connection->UseSSL) {
      connection->HandshakeReported = true;
      SendProtocol(ptSocket, "SMTP OnSslHandshakeDone, " + code);
    }
  } else if (connection->StartTlsAccepted && !connection->HandshakeReported) {
    connection->HandshakeReported = true;
    SendProtocol(ptSocket, "SMTP OnSslHandshakeDone, " + code);
  }
  SendProtocol(ptSocket, "SMTP OnSessionClosed, " + code);
  TSmtpOutcome outcome;
  outcome.CurlCode = curlCode;
  // Acceptance outweighs what follows: if the server took the message and the connection then
  // broke during QUIT, the mail still counts as sent. Calling it failed would lead to sending it
  // twice.
  if (connection->Accepting) {
    outcome.Accepted = true;
    outcome.Request = connection->Accepting->Request;
    outcome.SmtpCode = connection->Accepting->Code;
    outcome.ServerText = EscapeControlChars(connection->Accepting->Text);
  } else if (connection->Failure) {
    outcome.Request = connection->Failure->Request;
    outcome.SmtpCode = connection->Failure->Code;
    outcome.ServerText = EscapeControlChars(connection->Failure->Text);
    outcome.ErrorText = outcome.ServerText;
  } else {
    // No reply refused anything: the connection itself failed (refused, TLS, gone, timed out).
    outcome.Request = connection->Dialog.Unanswered();
    outcome.ErrorText = connection->ErrorBuffer[0] != '\0'
                            ? std::string(connection->ErrorBuffer)
                            : std::string(curl_easy_strerror(static_cast<CURLcode>(curlCode)));
    ReportFailure(*connection, outcome.Request, CurlErrorBase + curlCode, outcome.ErrorText);
  }
  state_ = SmtpGlobalResultQuit;
  SendProtocol(ptSocket, "SMTP done...");
  // Finish comes after state_ is set, so handlers that ask see the connection as ended. StartNext
  // follows for the mails still waiting and does nothing if a handler has already started one.
  Finish(std::move(connection), std::move(outcome));
  StartNext();
}

void TICSMailManager::Finish(std::unique_ptr<TConnection> connection, TSmtpOutcome outcome) {
  // OnDone comes before OnTest. The connection is freed only when this function returns, so
  // FailureReason can still query its curl handle.
  Notify(connection->OnDone, outcome);
  if (connection->OnTest) {
    if (outcome.Accepted)
      Notify(connection->OnTest, true, "Smtp-Verbindungstest ist erfolgreich");
    else
      Notify(connection->OnTest, false,
             TestFailedText(connection->UseSSL) + "\n" + FailureReason(*connection, outcome));
  }
}

std::string TICSMailManager::FailureReason(TConnection& connection, const TSmtpOutcome& outcome) {
  // A reply of the server: its code and text.
  if (outcome.SmtpCode != 0) return std::to_string(outcome.SmtpCode) + " / " + outcome.ErrorText;
  // From here on no server reply explains the failure, so the text is chosen by libcurl's code,
  // the more specific causes first.
  const auto code = static_cast<CURLcode>(outcome.CurlCode);
  if (code == CURLE_OPERATION_TIMEDOUT)
    return "keine Antwort vom Server " + connection.Address +
           (connection.Greeted ? " (nach " + SmtpRequestName(outcome.Request) + ")" : "");
  // The verify result is asked only for the two codes a bad certificate can lead to. If it is
  // X509_V_OK, the certificate was not the cause, and the general TLS text below is used.
  long verify = X509_V_OK;
  if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) &&
      curl_easy_getinfo(connection.Running, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK &&
      verify != X509_V_OK)
    return "Das Zertifikat des Servers " + connection.Address +
           " ist nicht vertrauenswürdig: " + X509_verify_cert_error_string(verify);
  if (code == CURLE_COULDNT_CONNECT)
    return "keine Verbindung zum Server " + connection.Address + ": " + outcome.ErrorText;
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CLIENTCERT:
    // Also reached on a plain port when the server does not offer STARTTLS, since Prepare demands
    // TLS there.
    case CURLE_USE_SSL_FAILED:
      return "TLS-Fehler mit " + connection.Address + ": " + outcome.ErrorText;
    default:
      break;
  }
  return outcome.ErrorText.empty() ? std::string(curl_easy_strerror(code)) : outcome.ErrorText;
}
