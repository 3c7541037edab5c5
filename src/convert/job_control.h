/*
 * job_control.h - what a conversion run by the batch pool shares with the
 * thread that watches it: a flag that, once set, asks it to stop, and a
 * count of the input bytes its codec has taken, for progress. A conversion
 * called on its own has none (a null job_control) and runs exactly as
 * before.
 */
#ifndef QUILLMERE_CONVERT_JOB_CONTROL_H
#define QUILLMERE_CONVERT_JOB_CONTROL_H

#include <stdint.h>

#include <atomic>

struct job_control {
  const std::atomic<bool> *stop;
  std::atomic<uint64_t> *bytes_read;
};

inline bool stop_requested(const job_control *control) {
  return control != nullptr && control->stop->load(std::memory_order_relaxed);
}

#endif
