/*
 * conversion_job.cpp - runs one conversion of a batch and keeps its
 * outcome.
 */
#include "conversion_job.h"

namespace quillmere {

void run_conversion(conversion_job *job, const job_control &control) {
  /* Should the conversion run out of memory for its own strings, the job
   * says so rather than look complete. */
  job->outcome.kind = outcome_kind::no_memory;
  job->outcome.status = no_status;
  job->outcome.path = job->input;
  job->outcome.message = "Memory ran out during the conversion of '" + job->input + "'";
  job->outcome =
      convert_file(job->kind, job->input.c_str(), job->output.c_str(), &control, job->max_bytes);
}

}  // namespace quillmere
