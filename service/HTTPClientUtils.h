#pragma once
// HTTP and HTTPS clients on libcurl (a blocking GET, and GET, POST and PUT run on the
// service's event loop), and the lookup of the network's public IPv4 address.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AsioSupport.h"
#include "SpeicherUtils.h"
#include "StreamUtils.h"

class THTTPClient {
 public:
  using TResponseDataEvent = std::function<void(void* Sender, const std::string& Data)>;
  using TResponseErrorEvent = std::function<void(void* Sender, int ErrorCode)>;

  explicit THTTPClient(const std::string& aURLString);
  virtual ~THTTPClient();
  THTTPClient(const THTTPClient&) = delete;
  THTTPClient& operator=(const THTTPClient&) = delete;

  // Request settings: HTTP/1.0, Accept-Language "en, fr", Connection "Keep-Alive", no
  // proxy; TLS clients add their verification settings.
  virtual void PrepareConnection();
  // One synchronous GET. A transport failure sets ErrorCode and raises OnGetResponseError;
  // success raises OnGetResponseData. An HTTP error status (400 and above) throws after
  // the events, like the failure it is.
  void Get();
  // The same request run on IoContext: the call returns at once and the events fire later
  // on the loop's thread. POST and PUT send the whole SendStream (none: an empty body).
  // Without a loop the request fails at once through OnGetResponseError; any request while
  // one runs throws. Destroying the client stops its request, and no event fires after;
  // the loop must outlive the client.
  void GetASync();
  void PostASync();
  void PutASync();
  bool Busy() const { return Async_ != nullptr; }

  std::string URLString;
  std::vector<std::string> HeaderList;  // extra request header lines, sent unchanged
  std::unique_ptr<TMemoryStream> SendStream;
  asio::io_context* IoContext = nullptr;  // the loop that runs asynchronous requests
  std::string ResponseStr;
  int64_t ByteCount = 0;
  uint64_t StartTime = 0;  // milliseconds of a steady clock when the document began
  int ErrorCode = 0;       // libcurl's code of the last request; 0 = success
  int StatusCode = 0;      // HTTP status of the last request
  uint32_t ConnectTimeoutMs = 10000;
  uint32_t TimeoutMs = 30000;
  TResponseDataEvent OnGetResponseData;
  TResponseErrorEvent OnGetResponseError;

 protected:
  virtual void ApplyTlsSettings(void* Curl) {}
  virtual const char* ClassName() const { return "THTTPClient"; }
  void LogTransferRate() const;

 private:
  enum class TMethod { Get, Post, Put };
  struct TRequest;
  struct TAsyncRequest;
  void SetUpRequest(TRequest& Request, TMethod Method);
  void FinishRequest(TRequest& Request, int Code);
  void StartAsync(TMethod Method);

  bool Prepared_ = false;
  std::shared_ptr<TAsyncRequest> Async_;  // the running asynchronous request
  TAllocCount allocCount_{this};
};

class TSslHTTPClient : public THTTPClient {
 public:
  using THTTPClient::THTTPClient;
  void PrepareConnection() override;

  bool CacheSession = false;
  // File of trusted root certificates; empty means the system's store.
  std::string CAFile;

 protected:
  void ApplyTlsSettings(void* Curl) override;
  const char* ClassName() const override { return "TSslHTTPClient"; }
};

// Chooses the TLS client when the URL mentions HTTPS anywhere (letter case ignored).
class TAnyHTTPClient {
 public:
  TAnyHTTPClient(const std::string& aURLString, bool ShowProtocol = false);
  ~TAnyHTTPClient();

  void PrepareConnection() { Client().PrepareConnection(); }
  void Get();
  void GetASync();
  void PostASync();
  void PutASync();
  void SetIoContext(asio::io_context* Io) { Inner_->IoContext = Io; }

  THTTPClient& Client() { return *Inner_; }
  bool IsSSL = false;
  bool WaitForResponse = false;
  int LastResponseError = 0;
  THTTPClient::TResponseDataEvent OnGetResponseData;
  THTTPClient::TResponseErrorEvent OnGetResponseError;

  // Only the URL changes; the choice of client made at creation stays.
  void SetURL(const std::string& Value) { Inner_->URLString = Value; }
  const std::string& URL() const { return Inner_->URLString; }
  const std::string& ResponseStr() const { return Inner_->ResponseStr; }
  int ErrorCode() const { return Inner_->ErrorCode; }
  int StatusCode() const { return Inner_->StatusCode; }
  TMemoryStream* SendStream() { return Inner_->SendStream.get(); }
  // The whole send stream from its start; writing replaces its content and rewinds it.
  std::string SendBody() const;
  void SetSendBody(const std::string& Value);
  const std::vector<std::string>& HeaderList() const { return Inner_->HeaderList; }
  void SetHeaderList(const std::vector<std::string>& Lines) { Inner_->HeaderList = Lines; }

 private:
  void StartAsync(void (THTTPClient::*Start)());

  std::unique_ptr<THTTPClient> Inner_;
  // Expires with the client, so its handlers can tell when a user event freed it.
  std::shared_ptr<bool> Alive_ = std::make_shared<bool>(true);
  TAllocCount allocCount_{this};
};

// Address-echo page asked for the public address (service INI); empty: no lookup.
extern std::string PublicAddressURL;
constexpr const char* DefaultPublicAddressURL = "https://api.ipify.org/";

// The first valid dotted IPv4 address on the page at URL (PublicAddressURL when empty).
bool GetInternetIP(const std::string& URL, std::string& IP, bool ShowProtocol = false);
std::string GetInternetIPString(const std::string& URL, bool ShowProtocol = false);
// The first run of four dotted decimal groups in Text that is a valid address.
bool ExtractIPAddress(const std::string& Text, std::string& IP);
// Four numbers 0..255 separated by "."; Normalized drops leading zeros.
bool IsValidIPAddress(const std::string& S, std::string& Normalized);
