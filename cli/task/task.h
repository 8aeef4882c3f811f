// Worker tasks on one process-wide pool whose size is the limit on running threads (twice the
// processors). Tasks never get an operating-system thread each.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace task {

// Number of processors available to the process.
int Processors();
// How many workers may hold bytesEach bytes at once within budget bytes (and within a share of the
// machine's physical memory: at most a quarter of it): at least one, at most the processors and at most
// most.
size_t WorkersWithin(int64_t bytesEach, int64_t budget, size_t most);
// Sets the number of pool threads (at start-up: twice the processors); a value below 1 means 1.
void SetLimit(int n);
int Limit();

// Runs fn on the pool. fn may block on a Queue or WaitGroup only if whatever it waits for cannot be
// stuck behind it in the pool; use ParallelFor for fan-out from inside a task.
void Go(std::function<void()> fn);

// Runs fn(0) .. fn(n-1) on the pool and the calling thread, and returns when all are done. The caller
// takes part in the work, so it cannot deadlock when called from a pool task.
void ParallelFor(size_t n, const std::function<void(size_t)>& fn);

class WaitGroup {
 public:
  void Add(int n);
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// A queue of bounded capacity (at least 1): Send waits while it is full, Receive while it is empty.
template <class T>
class Queue {
 public:
  explicit Queue(size_t capacity) : cap_(capacity < 1 ? 1 : capacity) {}
  void Send(T v) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return q_.size() < cap_; });
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
  }
  T Receive() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !q_.empty(); });
    T v = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<T> q_;
  size_t cap_;
};

}  // namespace task
