/*
 * conversion_job.h - one file of a batch, as the pool's threads run it.
 *
 * A job holds copies of its two paths and, once run, the outcome of
 * convert_file (conversion.h): a kind, the path concerned, the system's
 * text and the message. Nothing here knows of R, so a job may run on any
 * thread.
 */
#ifndef QUILLMERE_CONVERT_CONVERSION_JOB_H
#define QUILLMERE_CONVERT_CONVERSION_JOB_H

#include <string>

#include "conversion.h"

namespace quillmere {

struct conversion_job {
  conversion_kind kind = conversion_kind::expand_dbc;
  std::string input;
  std::string output;
  uint64_t max_bytes = no_size_limit; /* an expansion's limit */
  conversion_outcome outcome;
};

/* Runs the conversion under `control`, keeping its outcome in `job`. */
void run_conversion(conversion_job *job, const job_control &control);

}  // namespace quillmere

#endif
