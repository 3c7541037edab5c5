# Developer entry points. `make demo` runs the main job on the bundled
# sample; `make test` runs every test; `make cross-test` runs the native
# tests as Windows and big-endian programs; `make bench` measures the codec
# and the conversions (bench/README.md). All work on a fresh machine.

R       ?= R
RSCRIPT ?= Rscript
BUILD   := build
RLIB    := $(BUILD)/rlib
JOBS    ?= 2
# clang 14 first: its libFuzzer and sanitizer runtimes are what
# `tools/install-deps.sh fuzz` installs.
CLANGXX ?= $(shell command -v clang++-14 || command -v clang++ || command -v clang++-15 || command -v clang++-16)

.PHONY: all demo test test-all test-sanitizers deps build-deps install docs sample test-native test-native-asan test-native-clang \
        test-native-tsan test-r check bench bench-batch bench-deps bench-memory bench-write valgrind fuzz fuzz-build \
        fuzz-smoke fuzz-deps fuzz-seeds lint lint-deps format clean cross-test cross-deps cross-windows-package \
        cross-test-windows cross-windows-suite cross-test-s390x readme readme-check

all: install

# Tools a fresh machine may lack: GoogleTest, CMake, a C++ compiler.
deps:
	@sh tools/install-deps.sh build test

# Installs from a copy of the package files, so that no object files land
# in the source tree and parallel builds do not clobber each other.
PKG_FILES := DESCRIPTION NAMESPACE LICENSE NEWS.md README.md configure configure.win cleanup R src inst man vignettes

# What building the package needs: cpp11's headers and cli, from CRAN when
# the machine lacks them.
build-deps:
	@sh tools/install-deps.sh build

install: build-deps
	@rm -rf $(BUILD)/pkg && mkdir -p $(BUILD)/pkg $(RLIB)
	@for f in $(PKG_FILES); do [ -e $$f ] && cp -R $$f $(BUILD)/pkg/; done; \
	    find $(BUILD)/pkg/src \( -name "*.o" -o -name "*.so" -o -name "*.dll" \) -delete
	@R_MAKEVARS_USER=$(CURDIR)/tools/dev-Makevars $(R) CMD INSTALL --no-test-load \
	    -l $(RLIB) $(BUILD)/pkg > $(BUILD)/install.log 2>&1 || { cat $(BUILD)/install.log; exit 1; }
	@echo "installed quillmere into $(RLIB)"

demo: install
	@R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) tools/demo.R

# `make test` is the quick run (the native suites once, then the R tests);
# `make test-all` adds the builds with the sanitizers, ThreadSanitizer and
# clang, as CI runs it.
test: deps test-native test-r

test-all: test test-sanitizers

test-sanitizers: deps test-native-asan test-native-clang test-native-tsan

define native_suite
	cmake -S tests/native -B $(BUILD)/$(1) -DCMAKE_BUILD_TYPE=Debug $(2) > /dev/null
	cmake --build $(BUILD)/$(1) -j $(JOBS)
	ctest --test-dir $(BUILD)/$(1) --output-on-failure -j $(JOBS)
endef

test-native:
	$(call native_suite,native,)

# AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the run.
test-native-asan:
	$(call native_suite,native-asan,-DQUILLMERE_SANITIZE=ON)

# The concurrency test under ThreadSanitizer: the codec shares nothing
# between calls, and a table's columns are parsed on several threads at
# once, so any report is a fault.
test-native-tsan:
	cmake -S tests/native -B $(BUILD)/native-tsan -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_TSAN=ON > /dev/null
	cmake --build $(BUILD)/native-tsan -j $(JOBS) --target test_threads
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(BUILD)/native-tsan --output-on-failure -R '^Threads\.'

# The same sources must also build warning-free with clang, where installed.
test-native-clang: fuzz-deps
	@if [ -n "$(CLANGXX)" ]; then \
	    $(MAKE) --no-print-directory native-clang; \
	else echo "clang++ not installed: clang build skipped"; fi

native-clang:
	$(call native_suite,native-clang,-DCMAKE_CXX_COMPILER=$(CLANGXX))

# Other platforms, from this machine: the native tests cross-compiled for
# Windows x86-64 (MinGW-w64, run under Wine) and for s390x, a big-endian
# machine (run under qemu), and the package's sources built into a Windows
# DLL against R's headers. Cross builds take one job: the machine is shared.
CROSS_JOBS ?= 1
WINE_ENV := WINEPREFIX=$(CURDIR)/$(BUILD)/wine WINEARCH=win64 WINEDEBUG=-all \
            WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

cross-test: cross-deps cross-windows-package cross-test-windows cross-test-s390x

cross-deps:
	@sh tools/install-deps.sh cross

cross-windows-package:
	sh tests/native/cross/windows-package.sh $(BUILD)/windows-package

define cross_suite
	cmake -S tests/native -B $(BUILD)/$(1) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tests/native/cross/$(2).cmake > /dev/null
	cmake --build $(BUILD)/$(1) -j $(CROSS_JOBS) > $(BUILD)/$(1).log 2>&1 || { cat $(BUILD)/$(1).log; exit 1; }
	$(3) ctest --test-dir $(BUILD)/$(1) --output-on-failure -j $(JOBS) $(4)
endef

# Wine keeps its own Windows in a prefix, made once, without a display.
# Its drive Z: is a link to / and its serial ports are links to devices;
# once Wine has stopped they go, so that nothing that walks build/ and
# follows links loops through / or reads a device. Wine finds the programs
# by their Unix paths all the same and makes the ports again as it starts.
cross-test-windows:
	@mkdir -p $(BUILD)
	@[ -f $(BUILD)/wine/system.reg ] || { echo "making a Wine prefix in $(BUILD)/wine"; \
	    $(WINE_ENV) wineboot --init < /dev/null > $(BUILD)/wineboot.log 2>&1; \
	    $(WINE_ENV) wineserver -w; }
	@status=0; $(MAKE) --no-print-directory cross-windows-suite || status=$$?; \
	    $(WINE_ENV) wineserver -w; \
	    find $(BUILD)/wine/dosdevices -type l ! -name 'c:' -delete; exit $$status

# Wine's server now and then drops one of its clients ("wine client error:0:
# recvmsg: Connection reset by peer") whatever the program does, so under
# Wine a test that fails runs once more: only what fails twice fails.
cross-windows-suite:
	$(call cross_suite,cross-windows,mingw-w64,$(WINE_ENV),--repeat until-pass:2)

cross-test-s390x:
	@mkdir -p $(BUILD)
	$(call cross_suite,cross-s390x,s390x,)

test-r: install
	R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) tools/run-tests.R

check: readme-check
	@sh tools/check.sh

# README.md is made from README.Rmd, its outputs those of the package as
# built: `make readme` writes it anew; `make check` (and so CI) renders it
# again into build/readme and fails when the two differ.
README_RENDER = R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) -e 'out <- commandArgs(TRUE)[[1L]]; \
    rmarkdown::render("README.Rmd", rmarkdown::github_document(html_preview = FALSE), \
    output_file = "README.md", output_dir = out, intermediates_dir = tempdir(), quiet = TRUE)'

readme: install
	@sh tools/install-deps.sh check test
	$(README_RENDER) $(CURDIR)

readme-check: install
	@sh tools/install-deps.sh check test
	@rm -rf $(BUILD)/readme && mkdir -p $(BUILD)/readme
	@$(README_RENDER) $(CURDIR)/$(BUILD)/readme
	@diff -u README.md $(BUILD)/readme/README.md || \
	    { echo "README.md is not what README.Rmd gives: run make readme" >&2; exit 1; }
	@echo "readme: README.md is what README.Rmd gives"

# Regenerates man/ and NAMESPACE from the roxygen comments in R/. The R
# files are sourced, not built: documentation needs no compiled code.
docs:
	@sh tools/install-deps.sh docs
	$(RSCRIPT) -e 'roxygen2::roxygenise(roclets = c("rd", "namespace"), load_code = "source")'
	@find src \( -name "*.o" -o -name "*.so" \) -delete

# The sample DBC is made by the package itself: see tools/make-sample.R.
sample: install
	R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) tools/make-sample.R

# Codec speed against zlib, libdeflate and the test support's models, then
# the R functions end to end against gzip. Data is made once, in
# build/bench-data/; the figures need a quiet machine (bench/README.md).
BENCH_DATA := $(BUILD)/bench-data

bench-deps:
	@sh tools/install-deps.sh bench

bench: bench-deps install
	@$(MAKE) --no-print-directory bench-batch
	cmake -S bench -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release > /dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	$(RSCRIPT) bench/make-data.R
	@rm -f $(BUILD)/bench/codec-results.txt
	$(BUILD)/bench/codec_bench $(BENCH_DATA) $(BUILD)/bench/codec-results.txt
	R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) bench/end-to-end.R \
	    $(BENCH_DATA)/records.dbf $(BUILD)/bench/codec-results.txt
	@$(MAKE) --no-print-directory bench-tables

# Table reading: read_dbc() against foreign::read.dbf() and data.table's
# fread on a table of records and a wide one, 3 columns of 38 against all,
# and peak memory on a 10 MB and a 1 GB DBC (bench/README.md). The inputs
# are made once, in build/bench-data/tables/; making the 1 GB DBC takes
# 2 minutes and 6 GB of disk for a while (BENCH_LARGE=0 skips it).
.PHONY: bench-tables
bench-tables: bench-deps install
	$(RSCRIPT) bench/make-data.R
	R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) bench/make-tables.R
	R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) bench/tables.R
	R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) bench/parquet.R

# Batches on native threads against a plain loop (bench/batch.R, targets
# in bench/README.md).
bench-batch: bench-deps install
	$(RSCRIPT) bench/make-data.R
	R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) bench/batch.R $(BENCH_DATA)/records.dbf
	@$(MAKE) --no-print-directory bench-write

# The writer against foreign::write.dbf() and dbf2dbc(), and its peak
# memory on 10 MB and 1 GB (bench/write.R).
bench-write: bench-deps install
	$(RSCRIPT) bench/make-data.R
	R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) bench/write.R $(BENCH_DATA)/records.dbf

# Lint gates on src/: the layout of .clang-format (checked, not applied),
# clang-tidy's checks of .clang-tidy and cppcheck, each clean. `make format`
# applies the layout.
LINT_SOURCES = $(shell find src -name '*.cpp' -o -name '*.h' | sort)
# The include folders are asked for only once tools/install-deps.sh has run,
# inside the recipe: on a new machine cpp11 is not there before that step.
# cpp11's headers are system headers to the checks, as to the build: they
# judge this package's code, not cpp11's.
R_INCLUDE_CMD = $(RSCRIPT) -e 'cat(R.home("include"))'
CPP11_INCLUDE_CMD = $(RSCRIPT) -e 'cat(system.file("include", package = "cpp11"))'

lint: lint-deps
	clang-format --dry-run --Werror $(LINT_SOURCES)
	@r_include=$$($(R_INCLUDE_CMD)); cpp11_include=$$($(CPP11_INCLUDE_CMD)); \
	    [ -n "$$cpp11_include" ] || { echo "lint: cpp11 is not installed" >&2; exit 1; }; \
	    for f in $(filter %.cpp,$(LINT_SOURCES)); do \
	        clang-tidy --quiet $$f -- -std=c++17 -Isrc -I"$$r_include" -isystem "$$cpp11_include" \
	            2> /dev/null || { echo "clang-tidy: $$f"; exit 1; }; \
	    done; \
	    cppcheck --enable=warning,performance,portability --std=c++17 --error-exitcode=1 \
	        --inline-suppr --quiet -I src -I "$$r_include" --suppress=missingIncludeSystem \
	        --suppress=toomanyconfigs src
	@echo "lint: clean"

lint-deps:
	@sh tools/install-deps.sh lint

format:
	clang-format -i $(LINT_SOURCES)

# libFuzzer targets for the codec (fuzz/), under ASan and UBSan. Each run
# starts from the committed seeds and keeps what it finds in build/fuzz/.
# `make fuzz` runs each target FUZZ_SECONDS; `make fuzz-smoke` briefly, as CI.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := blast implode
# The compressor's model scans every candidate: longer inputs would slow
# its target to a crawl; 12000 bytes cross every window boundary.
FUZZ_MAX_LEN_blast := 20000
FUZZ_MAX_LEN_implode := 12000

# A prerequisite of its own, so that $(CLANGXX) is looked up only after
# clang has been installed.
fuzz-deps:
	@sh tools/install-deps.sh fuzz

fuzz-build: fuzz-deps
	cmake -S fuzz -B $(BUILD)/fuzz -DCMAKE_CXX_COMPILER=$(CLANGXX) > /dev/null
	cmake --build $(BUILD)/fuzz -j $(JOBS)

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	    mkdir -p $(BUILD)/fuzz/corpus-$$t; \
	    case $$t in blast) len=$(FUZZ_MAX_LEN_blast);; *) len=$(FUZZ_MAX_LEN_implode);; esac; \
	    echo "fuzz_$$t for $(FUZZ_SECONDS) s"; \
	    $(BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=$$len \
	        -print_final_stats=1 -artifact_prefix=$(BUILD)/fuzz/$$t- \
	        $(BUILD)/fuzz/corpus-$$t fuzz/corpus/$$t > $(BUILD)/fuzz/$$t.log 2>&1 \
	        || { tail -n 40 $(BUILD)/fuzz/$$t.log; exit 1; }; \
	    grep -E 'stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' $(BUILD)/fuzz/$$t.log; \
	done

fuzz-smoke:
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=30

# Rewrites the committed seed corpora from the project's own generators.
fuzz-seeds: fuzz-build
	rm -rf fuzz/corpus && mkdir -p fuzz/corpus/blast fuzz/corpus/implode
	$(BUILD)/fuzz/make_seeds fuzz/corpus

# The R tests under valgrind (tools/valgrind.sh); slow: tens of minutes.
valgrind: install
	@sh tools/valgrind.sh $(FILTER)

# Peak memory of the conversions on a 10 MB and a 1 GB DBF (bench/memory.R).
bench-memory: bench-deps install
	R_LIBS=$(CURDIR)/$(RLIB) $(RSCRIPT) bench/memory.R

clean:
	rm -rf $(BUILD) quillmere.Rcheck quillmere_*.tar.gz
