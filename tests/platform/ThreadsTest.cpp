/*
 * Exercises named threads and a job queue with real threads, so every test needs a point after
 * which it may read what another thread wrote. The end of a block that owns the thread or queue, a
 * promise, an atomic flag or a poll of Idle() gives that point. Variables without a lock or atomic
 * are read only behind it. The queue tests post jobs that block or signal on purpose, which fixes
 * the order of events without relying on timing alone.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Threads.h"

namespace {

using platform::TJobQueue;
using platform::TNamedThread;
using platform::TThreadPriority;

// Set by a thread that ran and is gone: its captures are destroyed when the thread ends.
struct TGoneMark {
  std::atomic<bool>* Gone;
  ~TGoneMark() { Gone->store(true); }
};

TEST(NamedThreadTest, RunsUnderItsNameAndPriorityAndIsJoinedByItsOwner) {
  std::string name;
  int nice = 0;
  std::atomic<bool> gone{false};
  // -1 is a legal nice value as well as getpriority's error result, so errno, cleared beforehand,
  // is what tells the two apart.
  errno = 0;
  const int ownNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  ASSERT_EQ(errno, 0);
  {
    auto mark = std::make_shared<TGoneMark>(TGoneMark{&gone});
    // The lambda writes to plain variables of the test; they may be read only after the block
    // below has ended and the thread's owner is gone.
    TNamedThread thread("a-rather-long-thread-name", TThreadPriority::Lower(3), [&, mark] {
      name = platform::CurrentThreadName();
      nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    mark.reset();
    EXPECT_TRUE(thread.Joinable());
  }
  // Gone with its owner, cut to the kernel's 15 characters, and lowered from the starter's.
  EXPECT_TRUE(gone.load());
  EXPECT_EQ(name, "a-rather-long-t");
  // Lower(3) adds 3 to the starter's nice value, and 19 is the weakest there is: 0 becomes 3,
  // while 18 becomes 19 and not 21.
  EXPECT_EQ(nice, std::min(ownNice + 3, 19));
  // The starter's own priority is untouched.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), ownNice);
}

TEST(NamedThreadTest, AMovedThreadIsJoinedOnceByItsNewOwner) {
  std::atomic<int> runs{0};
  std::vector<TNamedThread> threads;
  // The vector grows while it is filled, so threads already running are moved to new storage as
  // well.
  for (int i = 0; i < 3; ++i)
    threads.emplace_back("mover", TThreadPriority::Same(), [&] { runs.fetch_add(1); });
  TNamedThread taken = std::move(threads[0]);
  EXPECT_FALSE(threads[0].Joinable());
  // `taken` still owns the first thread here. Assigning over a joinable std::thread would end the
  // process; this type has to finish with the old thread first, and the final count shows that its
  // lambda ran.
  taken = TNamedThread("mover", TThreadPriority::Same(), [&] { runs.fetch_add(1); });
  // Destroys one emptied object and two that still own threads; both kinds must go without
  // trouble.
  threads.clear();
  taken.Join();
  EXPECT_FALSE(taken.Joinable());
  // Three runs from the loop and one from the assigned thread; a thread left unjoined could make
  // this count too low.
  EXPECT_EQ(runs.load(), 4);
}

TEST(JobQueueTest, RunsJobsInOrderOnItsNamedThreadAndGoesOnAfterOneThrows) {
  std::vector<int> order;
  std::string name;
  std::promise<void> done;
  {
    TJobQueue queue("job-queue-test", TThreadPriority::Same());
    for (int i = 0; i < 50; ++i) {
      queue.Post([&, i] {
        // Only the queue's one thread touches `order`, so it needs no lock. The push comes before
        // the throw, which is why job 10 is in the result too.
        order.push_back(i);
        if (i == 10) throw std::runtime_error("a job's own failure");
      });
    }
    // Posted last, so by the queue's order all 50 jobs are over when this one signals.
    queue.Post([&] {
      name = platform::CurrentThreadName();
      done.set_value();
    });
    // The wait must stay inside the block: a queue that is destroyed drops the jobs still waiting.
    done.get_future().wait();
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  // The name has 14 characters, one below the limit, and so arrives uncut.
  EXPECT_EQ(name, "job-queue-test");
}

TEST(JobQueueTest, AHeldQueueRunsOnlyFirstJobsAndIdleMeansTheJobLetGo) {
  TJobQueue queue("held", TThreadPriority::Same());
  std::mutex lock;
  std::vector<std::string> ran;
  auto record = [&](std::string what) {
    // The queue's thread writes `ran` and the test reads it, hence the lock on both sides.
    std::lock_guard<std::mutex> guard(lock);
    ran.push_back(std::move(what));
  };
  queue.Hold(true);
  // Posted before the other job, yet it cannot run until Hold(false).
  queue.Post([&] { record("job"); });
  std::promise<void> first;
  queue.PostFirst([&] {
    record("first");
    first.set_value();
  });
  // Returns although the hold is still on, which shows that PostFirst() gets past it.
  first.get_future().wait();
  EXPECT_FALSE(queue.Idle());  // the held job still waits
  std::atomic<bool> released{false};
  auto held = std::make_shared<TGoneMark>(TGoneMark{&released});
  queue.Post([held] {});
  held.reset();
  queue.Hold(false);
  while (!queue.Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Idle comes only after the last job's captures were destroyed.
  EXPECT_TRUE(released.load());
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "job"}));
}

TEST(JobQueueTest, NewestOnlyReplacesTheWaitingJobAndTheEndDropsWhatWaits) {
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::vector<int> ran;
  std::atomic<bool> droppedGone{false};
  {
    // Declared first, so that it ends last: it lets the running job end while the queue
    // is being destroyed.
    TNamedThread releaser;
    TJobQueue queue("newest", TThreadPriority::Same(), TJobQueue::TKeep::NewestOnly);
    // Keeps the queue's thread busy, so that the next two posts have to wait and compete for the
    // one waiting place.
    queue.Post([&] {
      started = true;
      while (!release.load()) std::this_thread::yield();
      ran.push_back(0);
    });
    while (!started.load()) std::this_thread::yield();
    queue.Post([&] { ran.push_back(1); });  // replaced by the next
    queue.Post([&] { ran.push_back(2); });
    release = true;
    while (!queue.Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Job 0 was already running and could not be replaced; of the two that waited, only the newer
    // ran.
    EXPECT_EQ(ran, (std::vector<int>{0, 2}));

    // A job still waiting when the queue goes is dropped, never run.
    release = false;
    // The queue is idle here, so no job is reading the flags while they are reset for a second
    // blocking job.
    started = false;
    queue.Post([&] {
      started = true;
      while (!release.load()) std::this_thread::yield();
    });
    while (!started.load()) std::this_thread::yield();
    auto mark = std::make_shared<TGoneMark>(TGoneMark{&droppedGone});
    queue.Post([&, mark] { ran.push_back(3); });
    mark.reset();
    releaser = TNamedThread("releaser", TThreadPriority::Same(), [&] {
      // The pause gives the test time to reach the queue's destructor while the job still blocks;
      // let go sooner, the queue could start job 3.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release = true;
    });
  }
  EXPECT_TRUE(droppedGone.load());
  EXPECT_EQ(ran, (std::vector<int>{0, 2}));
}

}  // namespace
