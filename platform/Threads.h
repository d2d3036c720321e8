#pragma once
// The one way work runs on a thread of its own: a named thread that is always joined, and a
// job queue on such a thread. The name shows in top, gdb and the kernel's task list; the
// priority lets a worker give way to the thread a person or the event loop waits on.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// How a thread ranks against the thread that starts it. Lower(n): n nice steps below the
// process's own (at most 19); Linux keeps a nice value per thread.
struct TThreadPriority {
  int LowerBy = 0;
  static TThreadPriority Same() { return {}; }
  static TThreadPriority Lower(int steps) { return {steps}; }
};

// The calling thread's name (cut to the kernel's 15 characters) and priority.
void NameCurrentThread(const std::string& name);
std::string CurrentThreadName();
void LowerCurrentThreadPriority(int steps);
// The cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

// A thread that runs one function under a name and priority, and is joined when Join is
// called or the object goes: no thread outlives its owner. Moving hands the thread over.
class TNamedThread {
 public:
  TNamedThread() = default;
  TNamedThread(std::string name, TThreadPriority priority, std::function<void()> body);
  ~TNamedThread() { Join(); }
  TNamedThread(TNamedThread&&) noexcept = default;
  TNamedThread& operator=(TNamedThread&& other) noexcept;
  TNamedThread(const TNamedThread&) = delete;
  TNamedThread& operator=(const TNamedThread&) = delete;

  void Join();
  bool Joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

// Jobs run one after another, in the order posted, on a named thread of the queue's own. A
// job that throws is ended there (nothing leaves the thread). The destructor drops what is
// still queued (on the caller's thread), waits for the running job and joins the thread.
class TJobQueue {
 public:
  // NewestOnly: a job posted while another waits replaces the waiting one (the running one
  // goes on); for work that a newer job makes pointless.
  enum class TKeep { All, NewestOnly };
  TJobQueue(std::string name, TThreadPriority priority, TKeep keep = TKeep::All);
  ~TJobQueue();
  TJobQueue(const TJobQueue&) = delete;
  TJobQueue& operator=(const TJobQueue&) = delete;

  void Post(std::function<void()> job);
  // Runs before every job Post queued, and even while the queue is held.
  void PostFirst(std::function<void()> job);
  // While held, jobs from Post wait (PostFirst's still run).
  void Hold(bool hold);
  // No job runs or waits: whatever a job held (its captures included) it let go of before
  // this call.
  bool Idle() const;

 private:
  void Run();

  const TKeep keep_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::deque<std::function<void()>> firstJobs_;
  bool held_ = false;
  bool busy_ = false;
  bool stop_ = false;
  TNamedThread thread_;  // last: it starts once the rest is made
};

}  // namespace platform
