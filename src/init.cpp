/*
 * init.cpp - what R sees of the library.
 *
 * R calls R_init_quillmere once after loading. It registers the routines
 * under their names and then turns off R's search for unregistered symbols,
 * so that the other exports (the codec, set_error, cleanup) stay reachable
 * from native code only. The batch routines are registered without being
 * exported: R reaches them through this table alone.
 */
#include <R.h>
#include <R_ext/Rdynload.h>

#include "convert/r_routines.h"

namespace {

/* R keeps every routine as a generic function pointer; going through
 * void (*)(void) is the conversion compilers accept without a warning. */
template <typename Function>
DL_FUNC as_routine(Function *function) noexcept {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(function));
}

/* The four .C arguments' types: R refuses a call with others (a number
 * for a path or a status) before the routine runs, rather than hand it
 * memory of another kind. What R passes for the right types is as before. */
R_NativePrimitiveArgType dbc2dbf_types[] = {STRSXP, STRSXP, INTSXP, STRSXP};

const R_CMethodDef c_routines[] = {{"dbc2dbf", as_routine(&dbc2dbf), 4, dbc2dbf_types},
                                   {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef call_routines[] = {
    {"dbf2dbc", as_routine(&dbf2dbc), 2},
    {"batch_start", as_routine(&batch_start), 5},
    {"batch_wait", as_routine(&batch_wait), 2},
    {"batch_stop", as_routine(&batch_stop), 1},
    {"quillmere_path_keys", as_routine(&quillmere_path_keys), 1},
    {"quillmere_stage_output", as_routine(&quillmere_stage_output), 2},
    {"quillmere_place_output", as_routine(&quillmere_place_output), 3},
    {"quillmere_discard_output", as_routine(&quillmere_discard_output), 2},
    {"quillmere_named_temporaries", as_routine(&quillmere_named_temporaries), 1},
    {"quillmere_next_temporary", as_routine(&quillmere_next_temporary), 1},
    {"quillmere_read_headers", as_routine(&quillmere_read_headers), 3},
    {"quillmere_read_tables", as_routine(&quillmere_read_tables), 1},
    {"quillmere_open_chunked_read", as_routine(&quillmere_open_chunked_read), 1},
    {"quillmere_read_chunk", as_routine(&quillmere_read_chunk), 2},
    {"quillmere_close_chunked_read", as_routine(&quillmere_close_chunked_read), 1},
    {"quillmere_profile_columns", as_routine(&quillmere_profile_columns), 1},
    {"quillmere_write_table", as_routine(&quillmere_write_table), 1},
    {"quillmere_parquet_start", as_routine(&quillmere_parquet_start), 1},
    {"quillmere_parquet_append", as_routine(&quillmere_parquet_append), 2},
    {"quillmere_parquet_finish", as_routine(&quillmere_parquet_finish), 2},
    {"quillmere_vocabulary", as_routine(&quillmere_vocabulary), 0},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" QUILLMERE_EXPORT void R_init_quillmere(DllInfo *dll) {
  R_registerRoutines(dll, c_routines, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
