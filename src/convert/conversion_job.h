/*
 * conversion_job.h - one file of a batch, as the pool's threads run it.
 *
 * A job holds copies of its two paths and, once run, the outcome that the
 * routines R calls one file at a time would give: dbc2dbf's status and
 * message, or dbf2dbc's message (dbf2dbc has no status). Nothing here
 * knows of R, so a job may run on any thread.
 */
#ifndef QUILLMERE_CONVERT_CONVERSION_JOB_H
#define QUILLMERE_CONVERT_CONVERSION_JOB_H

#include <string>

#include "convert.h"

namespace quillmere {

enum class conversion_kind { expand_dbc, compress_dbf };

struct conversion_job {
  conversion_kind kind = conversion_kind::expand_dbc;
  std::string input;
  std::string output;
  bool has_status = false; /* dbc2dbf's status; dbf2dbc gives none */
  int status = 0;
  bool failed = false;
  std::string message; /* empty when there is nothing to say */
};

/* Runs the conversion under `control`, keeping its outcome in `job`. */
void run_conversion(conversion_job *job, const job_control &control);

}  // namespace quillmere

#endif
