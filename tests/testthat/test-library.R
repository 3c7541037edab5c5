# What the shared library shows: its exported symbols and what R can call.

expected_exports <- c("R_init_quillmere", "blast", "cleanup", "dbc2dbf",
                      "dbf2dbc", "implode", "set_error")

test_that("the library exports exactly the expected symbols", {
  nm <- Sys.which("nm")
  skip_if(nm == "", "nm not installed")
  skip_if(.Platform$OS.type == "windows", "nm -D reads ELF symbols; the DLL's export table is checked by make cross-test")
  library_path <- getLoadedDLLs()[["quillmere"]][["path"]]
  lines <- system2(nm, c("-D", "--defined-only", shQuote(library_path)),
                   stdout = TRUE)
  # Lines are "address type name[@version]". Keep global symbols of every
  # kind (code, data, weak, unique), so that a leaked template or table
  # shows up too, and drop the names the linker itself defines.
  fields <- strsplit(trimws(lines), "[[:space:]]+")
  fields <- Filter(function(f) length(f) == 3L, fields)
  types <- vapply(fields, `[[`, "", 2L)
  names <- sub("@.*$", "", vapply(fields, `[[`, "", 3L))
  linker_names <- c("_init", "_fini", "_edata", "_end", "__bss_start",
                    "__bss_start__", "__bss_end__", "_bss_end__", "__end__")
  exported <- names[grepl("^[A-Zu]$", types) & types != "A" &
                      !names %in% linker_names]
  expect_setequal(exported, expected_exports)
  expect_false(anyDuplicated(exported) > 0)
})

test_that("the library's own references to its exported names bind inside it", {
  # A relocation that names an export (a PLT slot of blast, the GOT entry of
  # cleanup) lets a symbol of that name loaded earlier into R take its
  # place; calls go to hidden names or are bound by -Bsymbolic-functions.
  readelf <- Sys.which("readelf")
  skip_if(readelf == "", "readelf not installed")
  skip_if(Sys.info()[["sysname"]] != "Linux", "ELF relocations: Linux only")
  library_path <- getLoadedDLLs()[["quillmere"]][["path"]]
  relocations <- system2(readelf, c("--relocs", "--wide", shQuote(library_path)),
                         stdout = TRUE)
  # Lines are "offset info type value name + addend".
  pattern <- paste0("[[:space:]](", paste(expected_exports, collapse = "|"),
                    ")(@[^[:space:]]*)?[[:space:]]+[+]")
  expect_identical(grep(pattern, relocations, value = TRUE), character(0))
})

test_that("R reaches .C dbc2dbf, .Call dbf2dbc and the package's own routines, nothing else", {
  routines <- getDLLRegisteredRoutines("quillmere")
  expect_identical(names(routines$.C), "dbc2dbf")
  expect_identical(routines$.C$dbc2dbf$numParameters, 4L)
  calls <- c(dbf2dbc = 2L, batch_start = 5L, batch_wait = 2L, batch_stop = 1L,
             quillmere_path_keys = 1L, quillmere_stage_output = 2L,
             quillmere_place_output = 3L, quillmere_discard_output = 2L,
             quillmere_named_temporaries = 1L, quillmere_next_temporary = 1L,
             quillmere_read_headers = 3L, quillmere_read_tables = 1L,
             quillmere_open_chunked_read = 1L, quillmere_read_chunk = 2L,
             quillmere_close_chunked_read = 1L, quillmere_profile_columns = 1L,
             quillmere_write_table = 1L, quillmere_parquet_start = 1L,
             quillmere_parquet_append = 2L, quillmere_parquet_finish = 2L,
             quillmere_vocabulary = 0L)
  expect_setequal(names(routines$.Call), names(calls))
  for (name in names(calls)) {
    expect_identical(routines$.Call[[name]]$numParameters, calls[[name]], label = name)
  }
  expect_length(routines$.Fortran, 0L)
  expect_length(routines$.External, 0L)
  expect_true(is.loaded("dbc2dbf", PACKAGE = "quillmere", type = "C"))
  expect_true(is.loaded("dbf2dbc", PACKAGE = "quillmere", type = "Call"))
  # Lookup of unregistered symbols is off: the other exports stay native.
  for (symbol in setdiff(expected_exports, c("dbc2dbf", "dbf2dbc"))) {
    expect_false(is.loaded(symbol, PACKAGE = "quillmere"), label = symbol)
  }
  expect_error(.C("set_error", PACKAGE = "quillmere"))
  expect_error(.C("blast", PACKAGE = "quillmere"))
  expect_error(.Call("implode", PACKAGE = "quillmere"))
  expect_error(.C("dbf2dbc", PACKAGE = "quillmere"))
})
