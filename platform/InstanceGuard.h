#pragma once
// Keeps a program to one running instance per user and folder: the first instance holds an
// exclusive lock on "<name>.lock" and listens on the local socket "<name>.sock"; a second
// instance finds the lock taken and asks the first, through the socket, to show itself.
// The host decides what "show yourself" means and when to poll (ListenFd suits an event loop),
// and reports Warning() where it reports: this layer knows no event protocol.

#include <functional>
#include <string>

namespace platform {

class TInstanceGuard {
 public:
  enum class TResult { First, Second, Failed };
  using TOnShow = std::function<void()>;

  TInstanceGuard(std::string folder, std::string name, TOnShow onShow);
  ~TInstanceGuard();  // releases the lock and removes the socket
  TInstanceGuard(const TInstanceGuard&) = delete;
  TInstanceGuard& operator=(const TInstanceGuard&) = delete;

  // First: this instance holds the guard. Second: another one does (AskToShow asks it to show
  // itself). Failed: the guard could not be set up (Warning says why); run on.
  TResult Acquire();
  // After Second: asks the instance holding the guard to show itself; false when it could
  // not be reached (it may still be starting).
  bool AskToShow();
  // Gives the guard up (the next start holds it); nothing when not held.
  void Release();
  // Why the last Acquire failed, or why this instance, though it holds the guard, cannot
  // be asked by later ones to show itself; empty when all went well.
  const std::string& Warning() const { return warning_; }
  // Accepts pending requests of later instances (non-blocking) and calls onShow, which must
  // not throw, once per request; returns how many there were.
  int PollShowRequests();
  int ListenFd() const { return listenFd_; }

 private:
  bool Listen();

  std::string lockPath_;
  std::string socketPath_;
  TOnShow onShow_;
  std::string warning_;
  int lockFd_ = -1;
  int listenFd_ = -1;
};

}  // namespace platform
