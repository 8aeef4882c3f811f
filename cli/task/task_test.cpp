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

namespace {

// Workers that each hold a copy of a crop: as many as the budget holds, never none, never more than the
// processors or the work (a 16384 x 16384 background's 16-bit crops used to be drawn ten at once).
TEST(Pool, WorkersWithinABudgetOfBytes) {
  const size_t cores = static_cast<size_t>(task::Processors());
  const int64_t GiB = int64_t{1} << 30;
  struct Case {
    int64_t each, budget;
    size_t most, want;
  };
  const Case cases[] = {
      {int64_t{16384} * 16384 * 8 * 3, GiB, 100, 1},  // one worker even when one copy exceeds the budget
      {GiB / 2, GiB, 100, std::min<size_t>(2, cores)},
      {1000 * 500 * 8 * 3, GiB, 100, std::min<size_t>(89, cores)},
      {1, GiB, 3, std::min<size_t>(3, cores)},
      {0, GiB, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(task::WorkersWithin(c.each, c.budget, c.most), c.want) << c.each;
}

}  // namespace
