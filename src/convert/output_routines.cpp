/*
 * output_routines.cpp - the .Call routines through which R asks the native
 * side about files, rather than guessing from R's own view of them.
 *
 *   quillmere_path_keys(paths)  one key per path: the device and file
 *       number of what it names (links followed), or of its directory and
 *       its name when nothing is there yet; NA when the directory is
 *       missing too. Equal keys are one file, however spelt, hard links
 *       and bind mounts included.
 *   quillmere_stage_output(input, output)  for a writer that must open its
 *       output by name (nanoparquet): a private directory beside the
 *       output and the file to write in it; or an outcome that refuses
 *       (the output is the input, a directory, cannot be staged).
 *   quillmere_place_output(file, directory, output)  moves the staged file
 *       into place, with the old file's permissions, and removes the
 *       private directory: the outcome.
 *   quillmere_discard_output(directory, file)  removes what was staged.
 *   quillmere_named_temporaries(named)  sets whether staged outputs use
 *       named temporary files (the portable route) and returns the old
 *       setting; quillmere_next_temporary(directory) the path the next one
 *       would try first. Both for tests.
 *
 * Outcomes are lists of the fields of conversion_outcome, as batch_wait
 * gives them for each file. R's glue is cpp11: every call into R that can
 * jump goes through cpp11::safe.
 */
#include <cpp11/R.hpp>
#define CPP11_PARTIAL
#include <cpp11/declarations.hpp>
#include <cpp11/doubles.hpp>
#include <cpp11/integers.hpp>
#include <cpp11/list.hpp>
#include <cpp11/logicals.hpp>
#include <cpp11/protect.hpp>
#include <cpp11/sexp.hpp>
#include <cpp11/strings.hpp>

#include <errno.h>
#include <string.h>

#include <stdexcept>
#include <string>

#include "../dbf/formatted.h"
#include "conversion.h"
#include "input_files.h"
#include "r_routines.h"
#include "staged_output.h"

namespace {

std::string string_argument(SEXP x, const char *name) {
  if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
    throw std::invalid_argument(std::string(name) + " must be one string, not NA");
  return CHAR(STRING_ELT(x, 0));
}

SEXP text(const std::string &value) {
  if (value.empty()) return NA_STRING;
  return cpp11::safe[Rf_mkCharLenCE](value.data(), static_cast<int>(value.size()), CE_NATIVE);
}

cpp11::sexp outcome_list(const conversion_outcome &outcome) {
  cpp11::writable::list list(9);
  list[0] = cpp11::as_sexp(outcome_kind_name(outcome.kind));
  list[1] = cpp11::as_sexp(outcome.status == no_status ? NA_INTEGER : outcome.status);
  cpp11::writable::strings path(1);
  SET_STRING_ELT(path, 0, text(outcome.path));
  list[2] = path;
  cpp11::writable::strings system(1);
  SET_STRING_ELT(system, 0, text(outcome.system));
  list[3] = system;
  cpp11::writable::strings message(1);
  SET_STRING_ELT(message, 0, text(outcome.message));
  list[4] = message;
  list[5] = cpp11::as_sexp(outcome.complete());
  list[6] = cpp11::as_sexp(outcome.unused_warning);
  list[7] = cpp11::as_sexp(outcome.size_warning);
  list[8] =
      cpp11::as_sexp(outcome.complete() ? static_cast<double>(outcome.output_bytes) : NA_REAL);
  list.names() = {"kind",     "status",         "path",         "system",      "message",
                  "complete", "unused_warning", "size_warning", "output_bytes"};
  return list;
}

conversion_outcome refusal(outcome_kind kind, const std::string &path, int error_number,
                           std::string message) {
  return conversion_failure(kind, no_status, path, error_number, std::move(message));
}

std::string identity_key(const file_identity &identity) {
  return formatted("%llx:%llx", identity.volume, identity.index);
}

std::string base_name(const std::string &path) {
  std::string directory = directory_of(path);
  if (directory == "." && path.find('/') == std::string::npos) return path;
  return path.substr(path.find_last_of("/\\") + 1);
}

}  // namespace

extern "C" SEXP quillmere_path_keys(SEXP paths) {
  BEGIN_CPP11
  if (TYPEOF(paths) != STRSXP) throw std::invalid_argument("paths must be a character vector");
  R_xlen_t n = XLENGTH(paths);
  cpp11::writable::strings keys(n);
  for (R_xlen_t i = 0; i < n; i++) {
    std::string key;
    if (STRING_ELT(paths, i) != NA_STRING) {
      output_target target = resolve_output(CHAR(STRING_ELT(paths, i)));
      if (target.exists && target.identity.known) {
        key = identity_key(target.identity);
      } else if (target.error_number == 0) {
        file_identity directory = path_identity(directory_of(target.path).c_str());
        if (directory.known) key = identity_key(directory) + "/" + base_name(target.path);
      }
    }
    SET_STRING_ELT(keys, i, text(key));
  }
  return keys;
  END_CPP11
}

extern "C" SEXP quillmere_stage_output(SEXP input, SEXP output) {
  BEGIN_CPP11
  std::string in = string_argument(input, "input");
  std::string out = string_argument(output, "output");
  output_target target = resolve_output(out.c_str());
  conversion_outcome refused;
  bool refuse = true;
  if (target.error_number != 0) {
    refused =
        refusal(outcome_kind::unwritable, out, target.error_number,
                formatted("Could not write '%s': %s", out.c_str(), strerror(target.error_number)));
  } else if (same_file_identity(path_identity(in.c_str()), target.identity)) {
    refused = refusal(
        outcome_kind::same_file, out, 0,
        formatted("Refusing to overwrite the input file with the output file '%s'", out.c_str()));
  } else if (target.directory) {
    refused = refusal(outcome_kind::unwritable, out, EISDIR,
                      formatted("Could not write '%s': %s", out.c_str(), strerror(EISDIR)));
  } else {
    refuse = false;
  }
  if (refuse) return outcome_list(refused);

  cpp11::writable::list staged(2);
  staged.names() = {"directory", "file"};
  if (target.exists && !target.regular) {
    /* A device or FIFO is written as it is. */
    staged[0] = cpp11::as_sexp(NA_STRING);
    cpp11::writable::strings file(1);
    SET_STRING_ELT(file, 0, text(target.path));
    staged[1] = file;
    return staged;
  }
  std::string directory;
  int error_number = make_private_directory(target, &directory);
  if (error_number != 0)
    return outcome_list(
        refusal(error_number == ENOSPC ? outcome_kind::disk_full : outcome_kind::unwritable, out,
                error_number,
                formatted("Could not create a temporary directory beside '%s': %s", out.c_str(),
                          strerror(error_number))));
  cpp11::writable::strings where(1);
  SET_STRING_ELT(where, 0, text(directory));
  staged[0] = where;
  cpp11::writable::strings file(1);
  SET_STRING_ELT(file, 0, text(directory + "/output"));
  staged[1] = file;
  return staged;
  END_CPP11
}

extern "C" SEXP quillmere_place_output(SEXP file, SEXP directory, SEXP output) {
  BEGIN_CPP11
  std::string staged = string_argument(file, "file");
  std::string out = string_argument(output, "output");
  bool direct = TYPEOF(directory) != STRSXP || STRING_ELT(directory, 0) == NA_STRING;
  conversion_outcome outcome;
  if (!direct) {
    std::string where = CHAR(STRING_ELT(directory, 0));
    int error_number = place_staged_file(staged, resolve_output(out.c_str()));
    remove_private_directory(where, error_number == 0 ? std::string() : staged);
    if (error_number != 0)
      return outcome_list(
          refusal(outcome_kind::unwritable, out, error_number,
                  formatted("Could not move the converted file into place at '%s': %s", out.c_str(),
                            strerror(error_number))));
  }
  int64_t size = path_size(out.c_str());
  if (size >= 0) outcome.output_bytes = static_cast<uint64_t>(size);
  return outcome_list(outcome);
  END_CPP11
}

extern "C" SEXP quillmere_discard_output(SEXP directory, SEXP file) {
  BEGIN_CPP11
  if (TYPEOF(directory) == STRSXP && XLENGTH(directory) == 1 &&
      STRING_ELT(directory, 0) != NA_STRING)
    remove_private_directory(CHAR(STRING_ELT(directory, 0)), string_argument(file, "file"));
  return R_NilValue;
  END_CPP11
}

extern "C" SEXP quillmere_named_temporaries(SEXP named) {
  BEGIN_CPP11
  bool before = named_temporaries();
  if (TYPEOF(named) == LGLSXP && XLENGTH(named) == 1 && LOGICAL(named)[0] != NA_LOGICAL)
    use_named_temporaries(LOGICAL(named)[0] != 0);
  return cpp11::as_sexp(before);
  END_CPP11
}

extern "C" SEXP quillmere_next_temporary(SEXP directory) {
  BEGIN_CPP11
  cpp11::writable::strings path(1);
  SET_STRING_ELT(path, 0, text(next_temporary_path(string_argument(directory, "directory"))));
  return path;
  END_CPP11
}
