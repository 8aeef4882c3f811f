#include "task/task.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>
#include <vector>

namespace task {

namespace {

// The pool: threads are started lazily, up to the limit, and live until the process ends.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  int threads = 0;
  int idle = 0;
  int limit = 2;

  void worker() {
    std::unique_lock lock(mu);
    for (;;) {
      idle++;
      cv.wait(lock, [&] { return !jobs.empty(); });
      idle--;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  void submit(std::function<void()> fn) {
    std::unique_lock lock(mu);
    jobs.push_back(std::move(fn));
    // A woken thread counts as idle until it has taken its job, so idle threads only cover the queue
    // when they outnumber it; otherwise the job needs a new thread.
    if (jobs.size() > static_cast<size_t>(idle) && threads < limit) {
      threads++;
      // Started outside the lock: making a thread takes long enough to hold up every worker that
      // finishes a task meanwhile and comes for the next.
      lock.unlock();
      std::thread([this] { worker(); }).detach();
    } else {
      cv.notify_one();
    }
  }
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: detached workers may still wait on it at exit
  return *p;
}

}  // namespace

int Processors() {
  unsigned n = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  return n < 1 ? 1 : static_cast<int>(n);
}

void SetLimit(int n) {
  std::lock_guard lock(pool().mu);
  pool().limit = n < 1 ? 1 : n;
}

int Limit() {
  std::lock_guard lock(pool().mu);
  return pool().limit;
}

void Go(std::function<void()> fn) { pool().submit(std::move(fn)); }

void ParallelFor(size_t n, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  struct Shared {
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex mu;
    std::condition_variable cv;
  };
  auto shared = std::make_shared<Shared>();
  size_t total = n;
  auto loop = [shared, total, &fn] {
    size_t mine = 0;
    for (size_t i; (i = shared->next.fetch_add(1)) < total;) {
      fn(i);
      mine++;
    }
    if (mine && shared->done.fetch_add(mine) + mine == total) {
      std::lock_guard lock(shared->mu);
      shared->cv.notify_all();
    }
  };
  size_t helpers = std::min<size_t>(n - 1, static_cast<size_t>(Limit()));
  // Helpers that start after all the work is taken find nothing and return; fn outlives them only
  // through the completion wait below, which every taken index reaches before it counts as done.
  for (size_t h = 0; h < helpers; h++) Go(loop);
  loop();
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return shared->done.load() == total; });
}

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mu_);
  if (--count_ <= 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ <= 0; });
}

}  // namespace task

namespace task {

size_t WorkersWithin(int64_t bytesEach, int64_t budget, size_t most) {
  constexpr int64_t kMemoryShare = 4;
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) budget = std::min<int64_t>(budget, int64_t{pages} * page / kMemoryShare);
  const int64_t fit = std::max<int64_t>(1, budget / std::max<int64_t>(1, bytesEach));
  return static_cast<size_t>(std::max<int64_t>(
      1, std::min<int64_t>({fit, int64_t{Processors()}, static_cast<int64_t>(std::min<size_t>(most, INT64_MAX))})));
}

}  // namespace task
