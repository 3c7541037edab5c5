/*
 * job_pool.cpp - the threads of job_pool.h.
 *
 * Each thread takes the next job index from one atomic counter, so jobs
 * start in order and a long job holds up only its own thread. Finished
 * indices go to a list under a mutex, which also hands the jobs' results
 * to the waiting thread (everything a job wrote happens before its index
 * is taken from the list).
 *
 * On POSIX systems the threads start with asynchronous signals blocked, so
 * that an interrupt (SIGINT) or any other signal meant for R is delivered
 * to R's own thread and handled there, never on a thread R knows nothing
 * of.
 */
#include "job_pool.h"

#include <algorithm>
#include <system_error>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace quillmere {

namespace {

#if !defined(_WIN32)
/* Blocks every signal that is not raised by the thread's own fault for as
 * long as it lives; new threads inherit the mask in force. */
class signals_blocked {
 public:
  signals_blocked() noexcept {
    sigset_t all;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&all, fault);
    blocked_ = pthread_sigmask(SIG_BLOCK, &all, &previous_) == 0;
  }
  ~signals_blocked() {
    if (blocked_) (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  signals_blocked(const signals_blocked &) = delete;
  signals_blocked &operator=(const signals_blocked &) = delete;

 private:
  sigset_t previous_{};
  bool blocked_ = false;
};
#else
/* Windows delivers Ctrl-C on a thread of its own, never on these. */
struct signals_blocked {
  signals_blocked() noexcept {}
};
#endif

}  // namespace

job_pool::job_pool(std::size_t jobs, unsigned threads, work_function work)
    : jobs_(jobs), work_(std::move(work)) {
  std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), jobs);
  slots_ = static_cast<unsigned>(wanted);
  bytes_.reset(new std::atomic<std::uint64_t>[slots_ > 0 ? slots_ : 1]);
  for (unsigned i = 0; i < slots_; i++) bytes_[i].store(0);
  running_ = slots_;
  threads_.reserve(slots_);
  {
    signals_blocked quiet;
    for (unsigned i = 0; i < slots_; i++) {
      try {
        threads_.emplace_back(&job_pool::run, this, static_cast<std::size_t>(i));
      } catch (const std::system_error &) {
        break;
      }
    }
  }
  unsigned refused = slots_ - static_cast<unsigned>(threads_.size());
  if (refused > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ -= refused;
  }
  if (threads_.empty() && jobs_ > 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread could be started");
}

job_pool::~job_pool() { stop(); }

void job_pool::stop() noexcept {
  stop_.store(true);
  for (std::thread &thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void job_pool::run(std::size_t slot) noexcept {
  std::atomic<std::uint64_t> &bytes = bytes_[slot];
  job_control control{&stop_, &bytes};
  for (;;) {
    if (stop_.load()) break;
    std::size_t index = next_.fetch_add(1);
    if (index >= jobs_) break;
    bytes.store(0, std::memory_order_relaxed);
    try {
      work_(index, control);
    } catch (...) {
      /* The work function reports its own failures; nothing may leave a
       * thread. */
    }
    bytes.store(0, std::memory_order_relaxed);
    bool stopping = stop_.load();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(index);
      if (stopping) break;
    }
    changed_.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_--;
  }
  changed_.notify_one();
}

bool job_pool::wait(std::chrono::milliseconds timeout, std::vector<std::size_t> *finished) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return !finished_.empty() || running_ == 0; });
  finished->insert(finished->end(), finished_.begin(), finished_.end());
  finished_.clear();
  return running_ == 0;
}

std::uint64_t job_pool::bytes_in_flight() const noexcept {
  std::uint64_t total = 0;
  for (unsigned i = 0; i < slots_; i++) total += bytes_[i].load(std::memory_order_relaxed);
  return total;
}

}  // namespace quillmere
