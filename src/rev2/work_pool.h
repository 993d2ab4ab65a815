// Threads a revision-2 read reads and decodes rows on, when its caller asks
// for them, and a write encodes rows on.
// The pool lives for one read or write, made at its first table large
// enough to need it: no state outlives it or is shared between them.  Jobs
// must not throw and must not call CFITSIO, whose error stack belongs to
// the calling thread.
#ifndef OIFITS_WORK_POOL_H
#define OIFITS_WORK_POOL_H

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <climits>
#include <pthread.h>
#include <thread>
#include <vector>

namespace oifits {

// The machine's cores, at least one (the count threads are sized to).
inline unsigned machine_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

class WorkPool {
public:
  // Starts up to `threads` threads; those the system refuses are done
  // without, down to none, when submit runs each job at once.  (POSIX
  // threads, as std::thread reports a refusal only by an exception.)
  explicit WorkPool(int threads) {
    // Jobs decode rows and read bytes, needing little stack: a small one
    // costs little to map and, as the thread ends, to unmap.
    pthread_attr_t attr;
    const bool sized = pthread_attr_init(&attr) == 0;
    if (sized)
      pthread_attr_setstacksize(&attr, std::max<std::size_t>(kStack, PTHREAD_STACK_MIN));
    for (pthread_t t; int(threads_.size()) < threads &&
                      pthread_create(&t, sized ? &attr : nullptr, &WorkPool::start, this) == 0;)
      threads_.push_back(t);
    if (sized)
      pthread_attr_destroy(&attr);
  }
  ~WorkPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (pthread_t t : threads_)
      pthread_join(t, nullptr);
  }
  WorkPool(const WorkPool &) = delete;
  WorkPool &operator=(const WorkPool &) = delete;

  std::size_t size() const { return threads_.size(); }

  void submit(std::function<void()> job) {
    if (threads_.empty())
      return job();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
      ++pending_;
    }
    ready_.notify_one();
  }

  // Until every job submitted has run.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

private:
#if defined(__SANITIZE_ADDRESS__)
  static constexpr std::size_t kStack = std::size_t(1) << 20; // the sanitizer's frames are larger
#else
  static constexpr std::size_t kStack = std::size_t(64) << 10;
#endif

  static void *start(void *pool) {
    static_cast<WorkPool *>(pool)->serve();
    return nullptr;
  }

  void serve() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty())
        return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      if (--pending_ == 0)
        done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_, done_;
  std::deque<std::function<void()>> jobs_;
  long pending_ = 0;
  bool stop_ = false;
  std::vector<pthread_t> threads_;
};

// Raw-row buffers shared by the thread that takes one to fill or decode
// it and the job that gives it back.  A ring serves every table of a read,
// so that its pages fault in once, and tables queued one after another.
class BufferRing {
public:
  // At least `count` buffers of `bytes` each, their contents undefined;
  // false when they cannot be had.  Buffers that must grow are made anew
  // once none is taken: the jobs of earlier tables still holding one give
  // it back first.
  bool reserve(std::size_t count, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (count <= buffers_.size() && bytes <= bytes_)
      return true;
    free_.wait(lock, [&] { return std::none_of(busy_.begin(), busy_.end(), [](bool b) { return b; }); });
    count = std::max(count, buffers_.size());
    bytes_ = std::max(bytes, bytes_);
    buffers_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      buffers_.emplace_back(new (std::nothrow) unsigned char[bytes_]);
      if (!buffers_.back()) {
        buffers_.clear();
        busy_.clear();
        bytes_ = 0;
        return false;
      }
    }
    busy_.assign(count, false);
    return true;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_.size();
  }
  unsigned char *take(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [&] { return !busy_[i]; });
    busy_[i] = true;
    return buffers_[i].get();
  }
  // Any buffer not taken, once there is one; its index to `i`.
  unsigned char *take_any(std::size_t *i) {
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [&] { return std::find(busy_.begin(), busy_.end(), false) != busy_.end(); });
    *i = std::size_t(std::find(busy_.begin(), busy_.end(), false) - busy_.begin());
    busy_[*i] = true;
    return buffers_[*i].get();
  }
  void give_back(std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_[i] = false;
    }
    free_.notify_all();
  }

private:
  std::vector<std::unique_ptr<unsigned char[]>> buffers_;
  std::size_t bytes_ = 0;
  std::vector<bool> busy_;
  mutable std::mutex mutex_;
  std::condition_variable free_;
};

} // namespace oifits

#endif // OIFITS_WORK_POOL_H
