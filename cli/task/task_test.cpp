#include "task/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(Pool, ParallelForRunsEveryIndexOnce) {
  task::SetLimit(4);
  std::vector<std::atomic<int>> hits(10000);
  task::ParallelFor(hits.size(), [&](size_t i) { hits[i]++; });
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);
}

TEST(Pool, NestedParallelForFromEveryPoolThreadDoesNotDeadlock) {
  task::SetLimit(2);
  std::atomic<int> sum{0};
  task::ParallelFor(8, [&](size_t) { task::ParallelFor(100, [&](size_t) { sum++; }); });
  EXPECT_EQ(sum.load(), 800);
}

TEST(Pool, ManyTasksStayWithinTheLimit) {
  task::SetLimit(3);
  std::atomic<int> running{0}, peak{0};
  task::WaitGroup wg;
  for (int i = 0; i < 200; i++) {
    wg.Add(1);
    task::Go([&] {
      int now = ++running;
      for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
      }
      std::this_thread::yield();
      running--;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_LE(peak.load(), 3 + 2);  // earlier tests' threads live on; the pool never grows past its limit
}

// Tasks that must all run at once to finish (each waits for the others), given at once while threads of
// earlier tasks sit idle: woken threads that have not yet taken their task must not count as free ones.
TEST(Pool, TasksGivenAtOnceAllRunUpToTheLimit) {
  constexpr int kTasks = 24;
  task::SetLimit(kTasks);
  std::atomic<int> warmed{0};
  task::ParallelFor(1000, [&](size_t) { warmed++; });

  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, together = 0;
  task::WaitGroup wg;
  for (int i = 0; i < kTasks; i++) {
    wg.Add(1);
    task::Go([&] {
      std::unique_lock lock(mu);
      arrived++;
      cv.notify_all();
      // A bound instead of a hang when the pool keeps some of them queued.
      if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kTasks; })) together++;
      lock.unlock();
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(together, kTasks);
}

TEST(Queue, BoundedHandOver) {
  task::Queue<int> q(2);
  std::thread producer([&] {
    for (int i = 0; i < 1000; i++) q.Send(i);
  });
  long sum = 0;
  for (int i = 0; i < 1000; i++) sum += q.Receive();
  producer.join();
  EXPECT_EQ(sum, 999L * 1000 / 2);
}

}  // namespace
