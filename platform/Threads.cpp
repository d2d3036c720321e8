/*
 * Wraps std::thread so that it is joined on destruction, and builds a one-thread job queue on it.
 * Post, PostFirst and Hold change the queue's state under lock_ and wake Run, which takes one job
 * at a time and runs it with the lock released. Jobs may therefore call back into the queue, but
 * must not destroy it, as the thread would then join itself.
 */
#include "Threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

void NameCurrentThread(const std::string& name) {
  // The kernel keeps 15 characters and the terminating zero.
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName() {
  char name[16] = "";
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

void LowerCurrentThreadPriority(int steps) {
  if (steps <= 0) return;
  const auto thread = static_cast<id_t>(gettid());
  // -1 is also a valid nice value, so only errno tells a failure apart. A thread at 15 lowered by
  // 10 ends at 19, the weakest.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, thread, std::min(nice + steps, 19));
}

unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = sched_getaffinity(0, sizeof cores, &cores) == 0
                        ? CPU_COUNT(&cores)
                        : static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when it does not know.
  return static_cast<unsigned>(std::max(count, 1));
}

TNamedThread::TNamedThread(std::string name, TThreadPriority priority, std::function<void()> body)
    : thread_([name = std::move(name), priority, body = std::move(body)] {
        NameCurrentThread(name);
        LowerCurrentThreadPriority(priority.LowerBy);
        body();
      }) {}

TNamedThread& TNamedThread::operator=(TNamedThread&& other) noexcept {
  if (this != &other) {
    // Assigning to a std::thread that is still joinable ends the process, so this waits for the
    // old body first.
    Join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void TNamedThread::Join() {
  if (thread_.joinable()) thread_.join();
}

TJobQueue::TJobQueue(std::string name, TThreadPriority priority, TKeep keep)
    : keep_(keep), thread_(std::move(name), priority, [this] { Run(); }) {}

TJobQueue::~TJobQueue() {
  std::deque<std::function<void()>> dropped;
  std::deque<std::function<void()>> droppedFirst;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    // Swapped out so that the jobs' captures are destroyed without the lock, after the join below.
    dropped.swap(jobs_);
    droppedFirst.swap(firstJobs_);
  }
  wake_.notify_all();
  thread_.Join();
}

void TJobQueue::Post(std::function<void()> job) {
  // Outlives the guard, so the replaced job's captures are destroyed after unlocking; their
  // destructors may use the queue.
  std::function<void()> replaced;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (keep_ == TKeep::NewestOnly && !jobs_.empty()) {
      replaced = std::move(jobs_.front());
      jobs_.pop_front();
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TJobQueue::PostFirst(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    firstJobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TJobQueue::Hold(bool hold) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = hold;
  }
  wake_.notify_one();
}

bool TJobQueue::Idle() const {
  std::lock_guard<std::mutex> guard(lock_);
  return !busy_ && jobs_.empty() && firstJobs_.empty();
}

void TJobQueue::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock,
                 [this] { return stop_ || !firstJobs_.empty() || (!held_ && !jobs_.empty()); });
      if (stop_) return;
      // If firstJobs_ is empty, the wait has ensured that jobs_ is not, and that the queue is not
      // held.
      std::deque<std::function<void()>>& from = firstJobs_.empty() ? jobs_ : firstJobs_;
      job = std::move(from.front());
      from.pop_front();
      busy_ = true;
    }
    try {
      job();
    } catch (...) {
      // The job's own concern; the queue goes on with the next.
    }
    // Releases the captures while busy_ is still set; otherwise Idle could report true too early.
    job = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    busy_ = false;
  }
}

}  // namespace platform
