#pragma once
// A login on a connection of its own for servers that do not offer AUTH PLAIN: curl's own
// login ends a refused login without QUIT, so the mailer first tries the user's name and
// password here, by the mechanism the server offers, and always ends with QUIT. Only when
// the server took them does the mail go, with curl's login by the same mechanism.
//
// The connection is curl's (so the TLS rules are those of the mail's handle: greeting, EHLO
// and STARTTLS as curl does them); the AUTH exchange itself is never traced.

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

enum class TSmtpLoginMechanism { Login, CramMd5 };

// "LOGIN", "CRAM-MD5": the name for AUTH and for curl's login options.
const char* SmtpLoginMechanismName(TSmtpLoginMechanism mechanism);

struct TSmtpLoginProbeResult {
  CURLcode CurlCode = CURLE_OK;  // of the way to the login: connection, TLS, greeting, EHLO
  int SmtpCode = 0;              // the server's last answer to the login; 0: none came
  std::string ReplyText;         // its text
  std::string ErrorText;         // what went wrong without an answer
  bool Accepted() const { return SmtpCode == 235; }
};

// The CRAM-MD5 answer to a challenge (already decoded): user, blank, HMAC-MD5 in hex.
std::string CramMd5Response(std::string_view user, std::string_view password,
                            std::string_view challenge);

// Runs the login with probe, a handle set up as the mail's (URL, TLS, timeouts), on a thread
// of its own, and frees the handle there. done is called on that thread with the result.
// Destroying the object stops a login still running and waits for its thread (about a second
// at most while curl connects, a tenth during the login); done is then not called.
class TSmtpLoginProbe {
 public:
  TSmtpLoginProbe(CURL* probe, TSmtpLoginMechanism mechanism, std::string user,
                  std::string password, long replyTimeoutSeconds,
                  std::function<void(TSmtpLoginProbeResult)> done);
  ~TSmtpLoginProbe();
  TSmtpLoginProbe(const TSmtpLoginProbe&) = delete;
  TSmtpLoginProbe& operator=(const TSmtpLoginProbe&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
