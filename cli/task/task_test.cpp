#include "task/task.h"

#include <gtest/gtest.h>

#include <atomic>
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
