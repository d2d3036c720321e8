/*
 * Tries one SMTP login over a connection that curl opens and reports the server's verdict. The
 * constructor starts a thread on which RunProbe lets curl connect, then takes over the socket and
 * speaks AUTH and QUIT itself through TLineChannel, since curl's part ends before the login. An
 * atomic stop flag is shared by the object, curl's progress callback and the channel's waits; the
 * destructor sets it and then joins the thread. The result separates a failed connection
 * (CurlCode), a server answer (SmtpCode) and an exchange that broke off (SmtpCode 0 with
 * ErrorText).
 */
#include "SmtpLoginProbe.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "LoggerUtils.h"
#include "ProtocolUtils.h"
#include "StringsAndCharsUtils.h"

namespace {

// Line breaks inside the Base64 text would end the SMTP line early, and the server would take the
// rest as another command.
std::string Base64Line(std::string_view text) {
  std::string line = StringToBase64(text);
  std::erase(line, '\r');
  std::erase(line, '\n');
  return line;
}

std::optional<std::string> FromBase64(std::string_view text) {
  std::string in(text);
  std::erase_if(in, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  // Base64 comes in groups of four characters, each giving three bytes, which is also how the
  // output is sized below.
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes. "TWE=" gives n = 3, and its one "="
  // brings the size down to 2.
  for (size_t i = in.size(); i > 0 && in[i - 1] == '=' && size > 0; --i) --size;
  out.resize(size);
  return out;
}

// Greeting, EHLO and STARTTLS as curl sends them; curl sends no AUTH on this handle.
int TraceDialog(CURL*, curl_infotype type, char* data, size_t size, void*) {
  // curl also reports its own remarks, payload and TLS bytes here; just the protocol lines are
  // logged.
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
  std::string_view text(data, size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    SendProtocol(ptInfoDetail, [&] {
      return std::string(type == CURLINFO_HEADER_OUT ? "SMTP > " : "SMTP < ") +
             EscapeControlChars(line);
    });
  }
  return 0;
}

// Lines to and from the server over curl's connection, each wait bounded by the reply timeout.
class TLineChannel {
 public:
  TLineChannel(CURL* easy, curl_socket_t socket, long timeoutSeconds, const std::atomic<bool>& stop)
      : easy_(easy), socket_(socket), timeout_(std::chrono::seconds(timeoutSeconds)), stop_(stop) {}

  bool Send(std::string line, std::string& error) {
    line += "\r\n";
    // One deadline covers the whole line, so partial sends do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (size_t done = 0; done < line.size();) {
      size_t n = 0;
      const CURLcode code = curl_easy_send(easy_, line.data() + done, line.size() - done, &n);
      if (code == CURLE_AGAIN) {
        if (!Wait(POLLOUT, deadline)) return Fail(error, "Zeitüberschreitung beim Senden");
        continue;
      }
      if (code != CURLE_OK) return Fail(error, curl_easy_strerror(code));
      done += n;
    }
    // The line may have carried the encoded password, so its bytes are overwritten once sent.
    std::fill(line.begin(), line.end(), '\0');
    return true;
  }

  // One reply, possibly of several lines: its code and the text of its last line.
  std::optional<std::pair<int, std::string>> Reply(std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      // Lines already buffered are used up before reading more, because one receive can bring
      // several lines or half of one.
      for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) {
              return std::isdigit(static_cast<unsigned char>(c)) != 0;
            })) {
          error = "unerwartete Antwort des Servers";
          return std::nullopt;
        }
        // A hyphen after the code marks a line that others follow: "250-SIZE" is skipped, "250 OK"
        // ends the reply.
        if (line.size() > 3 && line[3] == '-') continue;
        return std::make_pair(std::stoi(line.substr(0, 3)),
                              line.size() > 4 ? line.substr(4) : std::string());
      }
      char chunk[4096];
      size_t n = 0;
      // Receiving is tried before waiting: TLS may hold decrypted bytes already, which poll on the
      // socket would not show.
      const CURLcode code = curl_easy_recv(easy_, chunk, sizeof chunk, &n);
      if (code == CURLE_AGAIN) {
        if (!Wait(POLLIN, deadline)) {
          error = "keine Antwort vom Server";
          return std::nullopt;
        }
        continue;
      }
      // CURLE_OK with zero bytes means that the server closed the connection.
      if (code != CURLE_OK || n == 0) {
        error = code != CURLE_OK ? curl_easy_strerror(code) : "Verbindung vom Server beendet";
        return std::nullopt;
      }
      buffer_.append(chunk, n);
    }
  }

 private:
  // In slices, so that a stop request is seen soon.
  bool Wait(short events, std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A stop request ends the wait just like an expired deadline, so callers see one kind of
      // failure for both.
      if (left.count() <= 0 || stop_) return false;
      pollfd fd{socket_, events, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      // poll also returns a positive count for a hang-up or socket error; the curl call that
      // follows then reports it.
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }
  static bool Fail(std::string& error, const char* text) {
    error = text;
    return false;
  }

  CURL* easy_;
  curl_socket_t socket_;
  std::chrono::seconds timeout_;
  // Refers to the flag in TSmtpLoginProbe, which outlives this channel because its destructor
  // joins the thread first.
  const std::atomic<bool>& stop_;
  // Bytes received beyond the last line handled, kept for the next Reply.
  std::string buffer_;
};

// A nonzero return makes curl abort the transfer, which ends curl_easy_perform early.
int StopRequested(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// The caller must have set CURLOPT_CONNECT_ONLY on probe, as curl_easy_send and curl_easy_recv
// work only on such a handle.
TSmtpLoginProbeResult RunProbe(CURL* probe, TSmtpLoginMechanism mechanism, const std::string& user,
                               const std::string& password, long timeoutSeconds,
                               const std::atomic<bool>& stop) {
  TSmtpLoginProbeResult result;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(probe, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(probe, CURLOPT_DEBUGFUNCTION, &TraceDialog);
  curl_easy_setopt(probe, CURLOPT_DEBUGDATA, nullptr);
  curl_easy_setopt(probe, CURLOPT_VERBOSE, 1L);
  // curl calls the progress function only when this is off; without it a stop would go unnoticed
  // while connecting.
  curl_easy_setopt(probe, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(probe, CURLOPT_XFERINFOFUNCTION, &StopRequested);
  curl_easy_setopt(probe, CURLOPT_XFERINFODATA, &stop);
  result.CurlCode = curl_easy_perform(probe);
  if (result.CurlCode != CURLE_OK) {
    result.ErrorText =
        errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(result.CurlCode);
    return result;
  }
  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_easy_getinfo(probe, CURLINFO_ACTIVESOCKET, &socket);
  if (socket == CURL_SOCKET_BAD) {
    result.ErrorText = "keine Verbindung";
    return result;
  }
  TLineChannel channel(probe, socket, timeoutSeconds, stop);
  std::string error;
  // Each answer overwrites the previous code and text, so result ends with the last one. False
  // means that no usable reply came, not that the login was refused.
  auto answer = [&](std::string line) -> bool {
    if (!channel.Send(std::move(line), error)) return false;
    const auto reply = channel.Reply(error);
    if (!reply) return false;
    result.SmtpCode = reply->first;
    result.ReplyText = reply->second;
    return true;
  };
  bool talked = answer(std::string("AUTH ") + SmtpLoginMechanismName(mechanism));
  if (mechanism == TSmtpLoginMechanism::Login) {
    // 334 asks for the name, then for the password.
    if (talked && result.SmtpCode == 334) talked = answer(Base64Line(user));
    // An accepted login runs 334, 334, 235. A refusal such as 535 at any step fails the 334 tests,
    // so nothing further is sent.
    if (talked && result.SmtpCode == 334) talked = answer(Base64Line(password));
  } else if (talked && result.SmtpCode == 334) {
    const std::optional<std::string> challenge = FromBase64(result.ReplyText);
    // A challenge that cannot be decoded is answered with "*", which cancels the exchange in SMTP
    // AUTH.
    talked = answer(challenge ? Base64Line(CramMd5Response(user, password, *challenge))
                              : std::string("*"));
  }
  if (talked && result.SmtpCode == 334) talked = answer("*");  // a further question: give up
  if (!talked) {
    // A 334 from an earlier step must not remain as if it were the verdict.
    result.SmtpCode = 0;
    result.ReplyText.clear();
    result.ErrorText = error;
    return result;
  }
  // Whatever the answer, the connection ends with QUIT.
  SendProtocol(ptInfoDetail, "SMTP > QUIT");
  // Trouble during QUIT goes into a string of its own and leaves the login's result unchanged.
  std::string quitError;
  if (channel.Send("QUIT", quitError))
    if (const auto bye = channel.Reply(quitError))
      SendProtocol(ptInfoDetail, [&] {
        return "SMTP < " + std::to_string(bye->first) + " " + EscapeControlChars(bye->second);
      });
  return result;
}

}  // namespace

const char* SmtpLoginMechanismName(TSmtpLoginMechanism mechanism) {
  return mechanism == TSmtpLoginMechanism::CramMd5 ? "CRAM-MD5" : "LOGIN";
}

std::string CramMd5Response(std::string_view user, std::string_view password,
                            std::string_view challenge) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The password is the key and the challenge the message. MD5 yields 16 bytes, hence 32 hex
  // digits; a byte 0xA7 becomes "a7".
  HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest, &size);
  static constexpr char Hex[] = "0123456789abcdef";
  std::string response(user);
  response += ' ';
  for (unsigned int i = 0; i < size; ++i) {
    response += Hex[digest[i] >> 4];
    response += Hex[digest[i] & 0x0F];
  }
  return response;
}

// The thread starts during member initialization and reads stop_ at once, so stop_ must stay
// declared before thread_. done must not destroy this object, since the destructor would then join
// its own thread.
TSmtpLoginProbe::TSmtpLoginProbe(CURL* probe, TSmtpLoginMechanism mechanism, std::string user,
                                 std::string password, long replyTimeoutSeconds,
                                 std::function<void(TSmtpLoginProbeResult)> done)
    : thread_([this, probe, mechanism, replyTimeoutSeconds, user = std::move(user),
               password = std::move(password), done = std::move(done)]() mutable {
        TSmtpLoginProbeResult result;
        try {
          result = RunProbe(probe, mechanism, user, password, replyTimeoutSeconds, stop_);
        } catch (...) {
          // An exception leaving the thread function would terminate the program, so it is turned
          // into a failed result.
          result.CurlCode = CURLE_OUT_OF_MEMORY;
          result.SmtpCode = 0;
          result.ErrorText = CurrentExceptionText();
        }
        std::fill(password.begin(), password.end(), '\0');
        // Closes the connection; the QUIT above has ended the session already.
        curl_easy_setopt(probe, CURLOPT_SERVER_RESPONSE_TIMEOUT, 1L);
        curl_easy_cleanup(probe);
        // A stop set after this check no longer holds done back; the destructor then waits until
        // done has returned.
        if (stop_) return;
        try {
          done(std::move(result));
        } catch (...) {
          ReportCurrentException("TICSMailManager.LoginProbe");
        }
      }) {}

TSmtpLoginProbe::~TSmtpLoginProbe() {
  // Set before joining, otherwise the join would last as long as the whole login.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}
