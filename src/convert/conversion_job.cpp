/*
 * conversion_job.cpp - runs one conversion of a batch and keeps its
 * outcome, in the terms of the routines R calls for one file.
 */
#include "conversion_job.h"

namespace quillmere {

void run_conversion(conversion_job *job, const job_control &control) {
  if (job->kind == conversion_kind::expand_dbc) {
    char text[message_capacity] = "";
    char *message = text;
    int status = 0;
    expand_dbc_file(job->input.c_str(), job->output.c_str(), &status, &message, &control);
    job->has_status = true;
    job->status = status;
    /* -8 (unused bytes) is a complete DBF with a warning. */
    job->failed = status != 0 && status != -8;
    if (status != 0) job->message = text;
    return;
  }
  dbf2dbc_result result = write_dbc_file(job->input.c_str(), job->output.c_str(), &control);
  job->has_status = false;
  job->failed = result.outcome != DBF2DBC_OK;
  if (job->failed) {
    char text[dbf2dbc_message_capacity];
    dbf2dbc_message(result, job->input.c_str(), job->output.c_str(), text);
    job->message = text;
  }
}

}  // namespace quillmere
