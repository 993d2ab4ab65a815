// Threads a revision-2 read decodes rows on, when its caller asks for them.
// The pool lives for one read: no state outlives it or is shared between
// reads.  Jobs must not throw and must not call CFITSIO, whose error stack
// belongs to the reading thread.
#ifndef OIFITS_WORK_POOL_H
#define OIFITS_WORK_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace oifits {

class WorkPool {
public:
  // Starts up to `threads` threads; those the system refuses are done
  // without, down to none, when submit runs each job at once.  (POSIX
  // threads, as std::thread reports a refusal only by an exception.)
  explicit WorkPool(int threads) {
    for (pthread_t t; int(threads_.size()) < threads &&
                      pthread_create(&t, nullptr, &WorkPool::start, this) == 0;)
      threads_.push_back(t);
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

// Raw-row buffers shared by the reading thread, which fills one, and the
// job decoding it, which gives it back.
class BufferRing {
public:
  BufferRing(std::size_t count, std::size_t bytes) : buffers_(count), busy_(count) {
    for (std::vector<unsigned char> &b : buffers_)
      b.resize(bytes);
  }
  std::size_t count() const { return buffers_.size(); }
  unsigned char *take(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [&] { return !busy_[i]; });
    busy_[i] = true;
    return buffers_[i].data();
  }
  void give_back(std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_[i] = false;
    }
    free_.notify_all();
  }

private:
  std::vector<std::vector<unsigned char>> buffers_;
  std::vector<bool> busy_;
  std::mutex mutex_;
  std::condition_variable free_;
};

} // namespace oifits

#endif // OIFITS_WORK_POOL_H
