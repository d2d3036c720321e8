#pragma once
// What the session sees of the connection to the service: it writes whole frames, asks for
// a close and lifts the frame limit after the login. The TLS connection implements it over
// a socket; tests implement it without any.

#include <cstdint>
#include <string>

class TServiceTransport {
 public:
  virtual ~TServiceTransport() = default;

  // True once the service's certificate has been verified; nothing leaves before.
  virtual bool CanSend() const = 0;
  // One whole frame; answers the bytes accepted.
  virtual int64_t WriteFrame(const std::string& frame) = 0;
  // Graceful: what was written before still goes out, then the connection closes.
  virtual void Close() = 0;
  // Before the login a frame from the service may carry at most 64 KiB.
  virtual void SetLoggedIn() = 0;
};
