/*
 * job_pool.h - runs a list of independent jobs on a few native threads.
 *
 * A batch knows its jobs in advance (one per file) and each runs once, on
 * whichever thread is free, in the order given. The thread that made the
 * pool never runs a job: it waits for jobs to finish and reports them, so
 * that it alone may touch R. A stop, asked from that thread, starts no
 * more jobs and tells the running ones through the flag in their
 * job_control, which the conversions read between codec blocks. The
 * destructor stops and joins, so no thread outlives its pool, and nothing
 * here knows of R.
 */
#ifndef QUILLMERE_CONVERT_JOB_POOL_H
#define QUILLMERE_CONVERT_JOB_POOL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "job_control.h"

namespace quillmere {

class job_pool {
 public:
  /* Runs job `index`. It must not throw (what it throws is dropped, and
   * the job counts as finished) and keeps its results where the caller
   * will look for them once the pool reports the job finished. */
  using work_function = std::function<void(std::size_t index, const job_control &control)>;

  /* Starts min(threads, jobs) threads, at least one when there are jobs.
   * Threads that the system refuses are done without, as long as one
   * starts; throws std::system_error when none does. */
  job_pool(std::size_t jobs, unsigned threads, work_function work);
  ~job_pool();
  job_pool(const job_pool &) = delete;
  job_pool &operator=(const job_pool &) = delete;

  /* Waits up to `timeout` until some job has finished since the last
   * call, then appends the indices of all those to `finished`. Returns
   * true once no job will finish any more: all have, or a stop left the
   * rest unstarted. Called from one thread only. */
  bool wait(std::chrono::milliseconds timeout, std::vector<std::size_t> *finished);

  /* Asks the running jobs to stop and starts no more; returns once every
   * thread has ended. Safe to call more than once. */
  void stop() noexcept;

  /* Input bytes read so far by the jobs now running. */
  std::uint64_t bytes_in_flight() const noexcept;

  unsigned thread_count() const noexcept { return static_cast<unsigned>(threads_.size()); }

 private:
  void run(std::size_t slot) noexcept;

  std::size_t jobs_;
  work_function work_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> next_{0};
  /* One counter per thread, for the job it runs. */
  std::unique_ptr<std::atomic<std::uint64_t>[]> bytes_;
  unsigned slots_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> finished_; /* not yet handed out by wait() */
  unsigned running_ = 0;              /* threads that have not ended */

  std::vector<std::thread> threads_;
};

}  // namespace quillmere

#endif
