# make            build the release tree (build/)
# make test       install what is missing, build and run every test (CTest)
# make test SANITIZE=1   the same under AddressSanitizer + UBSan (build-san/)
# make test-portable   the release tests again on the portable kernels
# make check-format    the C and C++ files as .clang-format lays them out
#                      (FIX=1 formats them); WERROR=1 on any build: warnings
#                      are errors (the default under CI=true)
# make test-tsan  the tests that run threads, under ThreadSanitizer (build-tsan/)
# make demo       the main job: build, then synthesise a stereo signal, encode it
#                 with --standard, decode it and compare (build/demo/, DEMO_SECONDS=n)
# make test-clang the same with clang under AddressSanitizer and the
#                 undefined-behaviour checks GCC lacks (float-cast-overflow,
#                 implicit-conversion; build-clang/); intended conversions are
#                 listed in tools/ubsan_suppressions.txt
# make fuzz       build the libFuzzer targets with clang and run each briefly
# make fuzz-long  the same, each target for FUZZ_RUNS executions (1000000)
#                 or FUZZ_SECONDS seconds when given, on FUZZ_WORKERS (4)
#                 processes; prints executions and findings per target
#                 (FUZZ_TARGETS=a,b: those targets only)
# make bench      build and run the benchmarks
# make bench-decode   zltplay against mpg123 (MP2 and MP3) on one core, float
#                     reads against 16-bit ones, on a 16-minute signal (MINUTES=n)
# make bench-encode   bit rates, speed beside lame/oggenc/opusenc and round trip
#                     of zltcoder on the real-music corpus (RUNS=n)
# make bench-quality PEAQ=/path/to/odg   PEAQ grades of zltcoder beside lame,
#                 oggenc and opusenc per rate band on the corpus, with
#                 zltcoder's speed (QUALITY_JOBS=n parallel clips, 6)
# make win32      cross-build for 32-bit Windows (build-win32/): zltcoder.exe,
#                 zltplay.exe, zlt.dll with its import library, libzlt.a
# make test-win32 the same, then its tests under Wine
# make install    build and install the programs, libzlt (shared and static),
#                 its header, zlt.pc and the manual pages under PREFIX
#                 (/usr/local), below DESTDIR when that is set; with GStreamer,
#                 the plugin in PREFIX/lib/<multiarch>/gstreamer-1.0

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-san
# GCC's undefined set leaves out float-to-integer conversions that overflow;
# options and signals that reach one must be caught too.
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZLT_SANITIZE=address,undefined,float-cast-overflow
else ifeq ($(SANITIZE),thread)
BUILD_DIR ?= build-tsan
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZLT_SANITIZE=thread
else
BUILD_DIR ?= build
# The release tree builds the benchmarks too, so they keep compiling; they
# run only through `make bench`.
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Release -DZLT_BENCH=ON
endif
# WERROR=1 (the default under CI=true) builds with warnings as errors.
WERROR ?= $(if $(filter true,$(CI)),1,0)
ifeq ($(WERROR),1)
CMAKE_FLAGS += -DZLT_WERROR=ON
else
CMAKE_FLAGS += -DZLT_WERROR=OFF
endif
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_RUNS ?= 1000000
FUZZ_WORKERS ?= 4
CLANG_DIR ?= build-clang
CLANG_SANITIZE = address,undefined,float-cast-overflow,implicit-conversion
CLANG_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZLT_SANITIZE=$(CLANG_SANITIZE) \
              -DZLT_SANITIZE_RECOVER=implicit-conversion
ifeq ($(WERROR),1)
CLANG_FLAGS += -DZLT_WERROR=ON
endif
# The implicit conversions report and go on, so that the suppression file can
# silence the intended ones; halt_on_error ends the run at any other finding.
CLANG_UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/tools/ubsan_suppressions.txt

TSAN_TESTS ?= ^(StageCounter|PlatformThreads|DecodePipeline|Cases/EncodePipeline|Threads/EncoderStreamKernels|Api|ZltcoderCli|ZltplayCli)[.]
WIN32_DIR ?= build-win32

.PHONY: all setup configure build test test-portable check-format test-tsan test-clang demo fuzz fuzz-long fuzz-build bench bench-decode bench-encode bench-quality install clean win32 test-win32

all: build

setup:
	@bash tools/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Every test again with the programs and the library on their portable
# kernels (ZLT_FORCE_PORTABLE=1), as on a processor without SSE2 or AVX2.
test-portable: build
	cd $(BUILD_DIR) && ZLT_FORCE_PORTABLE=1 ctest --output-on-failure -j $(JOBS)

# The tree's C and C++ files as .clang-format lays them out (FIX=1 applies it).
check-format:
	bash tools/check_format.sh $(if $(filter 1,$(FIX)),--fix)

# The threads' hand-overs under ThreadSanitizer: the stage counters, both
# programs' pipelines, and library handles on threads of their own.
test-tsan:
	$(MAKE) build SANITIZE=thread
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

DEMO_SECONDS ?= 15
demo: build
	JOBS=$(JOBS) bash tools/demo.sh --seconds $(DEMO_SECONDS) $(BUILD_DIR)

test-clang: setup
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_DIR) -G Ninja $(CLANG_FLAGS)
	cmake --build $(CLANG_DIR) -j $(JOBS)
	cd $(CLANG_DIR) && UBSAN_OPTIONS=$(CLANG_UBSAN_OPTIONS) ctest --output-on-failure -j $(JOBS)

fuzz-build: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZLT_FUZZ=ON -DZLT_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	bash fuzz/run_all.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# FUZZ_SECONDS given on the command line turns the run count into a time.
ifeq ($(origin FUZZ_SECONDS),command line)
FUZZ_LONG_LIMIT = --seconds $(FUZZ_SECONDS)
else
FUZZ_LONG_LIMIT = --runs $(FUZZ_RUNS)
endif
fuzz-long: fuzz-build
	bash fuzz/run_long.sh $(FUZZ_LONG_LIMIT) --workers $(FUZZ_WORKERS) \
	    $(if $(FUZZ_TARGETS),--only $(FUZZ_TARGETS)) $(FUZZ_DIR)

bench: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) -DZLT_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

MINUTES ?= 16
bench-decode: setup
	bash bench/decode_vs_yardstick.sh --minutes $(MINUTES) $(BUILD_DIR)

RUNS ?= 2
bench-encode: setup
	bash bench/encode_vs_yardstick.sh --runs $(RUNS) $(BUILD_DIR)

QUALITY_JOBS ?= 6
bench-quality: setup
	@[ -n "$(PEAQ)" ] || { echo "make bench-quality: give the meter as PEAQ=/path/to/odg" >&2; exit 2; }
	python3 bench/quality_vs_peers.py --peaq "$(PEAQ)" --jobs $(QUALITY_JOBS) $(BUILD_DIR)

PREFIX ?= /usr/local
install: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR)

win32: setup
	cmake -S . -B $(WIN32_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(if $(filter 1,$(WERROR)),-DZLT_WERROR=ON,-DZLT_WERROR=OFF)
	cmake --build $(WIN32_DIR) -j $(JOBS)

test-win32: win32
	tools/wine_run.sh cmd /c exit
	cd $(WIN32_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-san build-tsan build-clang build-fuzz build-win32
