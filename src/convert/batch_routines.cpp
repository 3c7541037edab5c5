/*
 * batch_routines.cpp - the .Call routines that run a batch of conversions
 * on the job pool, for R's batch functions (R/batch.R).
 *
 *   batch_start(kind, inputs, outputs, threads, max_bytes)  starts the
 *       threads (each expansion held to max_bytes, Inf for no limit) and
 *       returns a handle (an external pointer; its finalizer stops and
 *       joins them if R drops it unstopped)
 *   batch_wait(handle, seconds)  waits until files finish, at most that
 *       long, and returns what finished since the last call
 *   batch_stop(handle)  stops the running conversions, joins the threads
 *       and frees the batch
 *
 * Each job is one convert_file (conversion.h), which stages its output
 * and puts it in place itself; batch_wait hands R each finished file's
 * outcome as it stands (kind, status, path, system text, message), and R
 * does what touches R (progress, conditions) between calls, on its own
 * thread; the pool's threads never call R. The handle lives across
 * calls, so the batch is on the heap, owned by the external pointer, and
 * an interrupt or R error that ends a call leaves it intact for
 * batch_stop, which R calls on exit.
 *
 * A termination signal (SIGTERM: what a scheduler sends at a job's time
 * limit, and what future sends a worker it cancels) would end the process
 * with named temporary files left (where unnamed ones are not to be had).
 * While a batch runs, the signal is therefore caught: batch_wait then
 * stops the pool, whose conversions discard what they staged, reports
 * `terminated`, and R sends the signal again, to itself, with the previous
 * handling restored by batch_stop.
 *
 * R's glue is cpp11: every R call that can jump (an allocation, an
 * interrupt) goes through cpp11::safe, which turns the jump into a C++
 * exception, so the objects of the frame are destroyed before
 * END_CPP11 resumes the jump.
 */
#include <cpp11/R.hpp>
/* BEGIN_CPP11 and END_CPP11 alone, without the names cpp11 pulls into the
 * global namespace for generated code. */
#define CPP11_PARTIAL
#include <cpp11/declarations.hpp>
#include <cpp11/doubles.hpp>
#include <cpp11/integers.hpp>
#include <cpp11/list.hpp>
#include <cpp11/logicals.hpp>
#include <cpp11/protect.hpp>
#include <cpp11/sexp.hpp>
#include <cpp11/strings.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "conversion_job.h"
#include "job_pool.h"
#include "r_routines.h"

namespace {

using quillmere::conversion_job;
using quillmere::job_pool;

#if !defined(_WIN32)
volatile sig_atomic_t termination_requested = 0;
int termination_watchers = 0; /* batches alive; R's thread only */
struct sigaction termination_before;

extern "C" void note_termination(int) { termination_requested = 1; }

void watch_termination() {
  if (termination_watchers++ > 0) return;
  termination_requested = 0;
  struct sigaction action {};
  action.sa_handler = note_termination;
  sigemptyset(&action.sa_mask);
  (void)sigaction(SIGTERM, &action, &termination_before);
}

void unwatch_termination() {
  if (--termination_watchers == 0) (void)sigaction(SIGTERM, &termination_before, nullptr);
}

bool termination_pending() { return termination_requested != 0; }
#else
void watch_termination() {}
void unwatch_termination() {}
bool termination_pending() { return false; }
#endif

/* The jobs outlive the pool: it is declared after them, so it is destroyed
 * (stopped and joined) first. */
struct conversion_batch {
  conversion_batch() { watch_termination(); }
  ~conversion_batch() {
    pool.reset();
    unwatch_termination();
  }
  conversion_batch(const conversion_batch &) = delete;
  conversion_batch &operator=(const conversion_batch &) = delete;

  std::vector<conversion_job> jobs;
  std::unique_ptr<job_pool> pool;
  std::vector<std::size_t> finished; /* scratch of batch_wait */
};

/* How long batch_wait sleeps between looks at R's interrupt flag. */
constexpr std::chrono::milliseconds interrupt_check_interval(10);

SEXP batch_tag() { return cpp11::safe[Rf_install]("quillmere_batch"); }

void free_batch(SEXP handle) {
  auto *batch = static_cast<conversion_batch *>(R_ExternalPtrAddr(handle));
  if (batch == nullptr) return;
  R_ClearExternalPtr(handle);
  delete batch;
}

conversion_batch *batch_of(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != batch_tag())
    throw std::invalid_argument("not a batch handle");
  auto *batch = static_cast<conversion_batch *>(R_ExternalPtrAddr(handle));
  if (batch == nullptr) throw std::invalid_argument("the batch has been stopped");
  return batch;
}

bool is_string_vector(SEXP x, R_xlen_t length) {
  if (TYPEOF(x) != STRSXP || XLENGTH(x) != length) return false;
  for (R_xlen_t i = 0; i < length; i++) {
    if (STRING_ELT(x, i) == NA_STRING) return false;
  }
  return true;
}

conversion_kind kind_of(SEXP kind) {
  if (TYPEOF(kind) == STRSXP && XLENGTH(kind) == 1) {
    const char *name = CHAR(STRING_ELT(kind, 0));
    if (std::strcmp(name, "dbc2dbf") == 0) return conversion_kind::expand_dbc;
    if (std::strcmp(name, "dbf2dbc") == 0) return conversion_kind::compress_dbf;
  }
  throw std::invalid_argument("kind must be \"dbc2dbf\" or \"dbf2dbc\"");
}

/* Text of the native side in the native encoding, as R holds the paths
 * it came from; NA for none. */
SEXP native_string(const std::string &text) {
  if (text.empty()) return NA_STRING;
  return cpp11::safe[Rf_mkCharLenCE](text.data(), static_cast<int>(text.size()), CE_NATIVE);
}

}  // namespace

extern "C" SEXP batch_start(SEXP kind, SEXP inputs, SEXP outputs, SEXP threads, SEXP max_bytes) {
  BEGIN_CPP11
  conversion_kind what = kind_of(kind);
  R_xlen_t n = TYPEOF(inputs) == STRSXP ? XLENGTH(inputs) : -1;
  if (n < 0 || !is_string_vector(inputs, n) || !is_string_vector(outputs, n))
    throw std::invalid_argument(
        "inputs and outputs must be character vectors of one length, no NA");
  int count = TYPEOF(threads) == INTSXP && XLENGTH(threads) == 1 ? INTEGER(threads)[0] : 0;
  if (count < 1) throw std::invalid_argument("threads must be one integer of at least 1");
  double limit = TYPEOF(max_bytes) == REALSXP && XLENGTH(max_bytes) == 1 ? REAL(max_bytes)[0] : -1;
  if (!(limit >= 0)) throw std::invalid_argument("max_bytes must be one number of at least 0");
  uint64_t most = limit < 1.8e19 ? static_cast<uint64_t>(limit) : no_size_limit;

  /* The handle first: should R fail to make it, nothing is running yet. */
  cpp11::sexp handle(cpp11::safe[R_MakeExternalPtr](nullptr, batch_tag(), R_NilValue));
  cpp11::safe[R_RegisterCFinalizerEx](handle, free_batch, TRUE);

  std::unique_ptr<conversion_batch> batch(new conversion_batch);
  batch->jobs.resize(static_cast<std::size_t>(n));
  for (R_xlen_t i = 0; i < n; i++) {
    conversion_job &job = batch->jobs[static_cast<std::size_t>(i)];
    job.kind = what;
    job.input = CHAR(STRING_ELT(inputs, i));
    job.output = CHAR(STRING_ELT(outputs, i));
    job.max_bytes = most;
  }
  std::vector<conversion_job> *jobs = &batch->jobs;
  batch->pool.reset(new job_pool(jobs->size(), static_cast<unsigned>(count),
                                 [jobs](std::size_t i, const job_control &control) {
                                   quillmere::run_conversion(&(*jobs)[i], control);
                                 }));
  R_SetExternalPtrAddr(handle, batch.release());
  return handle;
  END_CPP11
}

extern "C" SEXP batch_wait(SEXP handle, SEXP seconds) {
  BEGIN_CPP11
  conversion_batch *batch = batch_of(handle);
  double limit = TYPEOF(seconds) == REALSXP && XLENGTH(seconds) == 1 ? REAL(seconds)[0] : 0;
  auto until = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(limit > 0 ? limit : 0));
  std::vector<std::size_t> &finished = batch->finished;
  finished.clear();
  bool done = false;
  bool terminated = false;
  for (;;) {
    /* An interrupt ends the call here; R then stops the batch on its way
     * out, and the files reported by no call count as unfinished. */
    cpp11::check_user_interrupt();
    done = batch->pool->wait(interrupt_check_interval, &finished);
    if (termination_pending()) {
      batch->pool->stop();
      terminated = done = true;
    }
    if (done || !finished.empty() || std::chrono::steady_clock::now() >= until) break;
  }

  R_xlen_t n = static_cast<R_xlen_t>(finished.size());
  cpp11::writable::integers index(n);
  cpp11::writable::integers status(n);
  cpp11::writable::strings kind_names(n);
  cpp11::writable::strings message(n);
  cpp11::writable::strings path(n);
  cpp11::writable::strings system(n);
  cpp11::writable::logicals complete(n);
  cpp11::writable::logicals unused_warning(n);
  cpp11::writable::logicals size_warning(n);
  cpp11::writable::doubles unused_bytes(n);
  cpp11::writable::doubles output_bytes(n);
  for (R_xlen_t k = 0; k < n; k++) {
    std::size_t i = finished[static_cast<std::size_t>(k)];
    const conversion_outcome &outcome = batch->jobs[i].outcome;
    index[k] = static_cast<int>(i) + 1;
    status[k] = outcome.status == no_status ? NA_INTEGER : outcome.status;
    SET_STRING_ELT(kind_names, k, cpp11::safe[Rf_mkChar](outcome_kind_name(outcome.kind)));
    SET_STRING_ELT(message, k, native_string(outcome.message));
    SET_STRING_ELT(path, k, native_string(outcome.path));
    SET_STRING_ELT(system, k, native_string(outcome.system));
    complete[k] = outcome.complete() ? TRUE : FALSE;
    unused_warning[k] = outcome.unused_warning ? TRUE : FALSE;
    size_warning[k] = outcome.size_warning ? TRUE : FALSE;
    unused_bytes[k] = static_cast<double>(outcome.unused_bytes);
    output_bytes[k] = outcome.complete() ? static_cast<double>(outcome.output_bytes) : NA_REAL;
  }
  cpp11::writable::list result(14);
  result[0] = index;
  result[1] = status;
  result[2] = kind_names;
  result[3] = message;
  result[4] = path;
  result[5] = system;
  result[6] = complete;
  result[7] = unused_warning;
  result[8] = size_warning;
  result[9] = unused_bytes;
  result[10] = output_bytes;
  result[11] = cpp11::as_sexp(static_cast<double>(batch->pool->bytes_in_flight()));
  result[12] = cpp11::as_sexp(done);
  result[13] = cpp11::as_sexp(terminated);
  result.names() = {"index",        "status",       "kind",         "message",
                    "path",         "system",       "complete",     "unused_warning",
                    "size_warning", "unused_bytes", "output_bytes", "bytes_in_flight",
                    "done",         "terminated"};
  return result;
  END_CPP11
}

extern "C" SEXP batch_stop(SEXP handle) {
  BEGIN_CPP11
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != batch_tag())
    throw std::invalid_argument("not a batch handle");
  free_batch(handle);
  return R_NilValue;
  END_CPP11
}
