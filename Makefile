# SPDX-License-Identifier: GPL-3.0-or-later
# make demo   build the tool and the simulator and run the one against the other
# make test   build and run every test
# make run    start the tool for real hardware
# make fuzz   run each fuzz target for FUZZ_SECONDS (clang, libFuzzer)
# make soak   poll the simulator SOAK_COUNT times at 50 ms, watching for losses and growth
# make bench  measure the tool against the simulator and write docs/performance.md
# make package  build the Debian package build/tq2296e_<version>_<arch>.deb
BUILD ?= build
# The same suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_BUILD ?= $(BUILD)-asan
# The port's tests, whose reader thread hands bytes to the event thread, with
# ThreadSanitizer.
TSAN_BUILD ?= $(BUILD)-tsan
# The fuzz targets, built with clang and libFuzzer.
FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := response_handler settings_file numeric_text
SOAK_COUNT ?= 10000
# The soak that make test runs: short, after the suites, so nothing else loads the machine.
TEST_SOAK_COUNT ?= 200
BUILD_TYPE ?= RelWithDebInfo
# Warnings are errors in CI.
WERROR := $(if $(filter true 1 yes,$(CI)),ON,OFF)

.PHONY: all deps build demo-build asan-build tsan-build test fuzz soak bench demo run package clean

all: build

deps:
	@scripts/install-deps build

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTQ_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD)

# Only what the demo runs: the program and the simulator, no test suites.
demo-build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTQ_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) --target tq2296e tq2296e-sim

asan-build: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTQ_WERROR=$(WERROR) \
		-DTQ_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD)

tsan-build: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTQ_WERROR=$(WERROR) \
		-DTQ_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) --target link_tests tq2296e-sim

# Any sanitizer report ends the test program with a failure.
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

test: build asan-build tsan-build
	@scripts/install-deps test
	@ctest --test-dir $(BUILD) --output-on-failure --timeout 300 -j2
	@echo "-- the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
	@$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure --timeout 600 -j2
	@echo "-- the serial port's tests under ThreadSanitizer"
	@TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure --timeout 600 \
		-j2 -R '^(SerialPort|StaleBytes|TwoAdapters|ReadingCsvRecorder)'
	@$(BUILD)/bin/tq2296e-soak --count $(TEST_SOAK_COUNT)

soak: build
	@$(BUILD)/bin/tq2296e-soak --count $(SOAK_COUNT)

# Google Benchmark and mbpoll first, so that the build finds the benchmark library.
bench:
	@scripts/install-deps build bench
	@$(MAKE) --no-print-directory build
	@$(BUILD)/bin/tq2296e-bench --out docs/performance.md

# Each target starts from its committed corpus and keeps what it finds in the
# build directory; a crash leaves its input there as crash-*, to be added to
# tests/fuzz/corpus/<target>/ so that make test replays it from then on.
fuzz: deps
	@scripts/install-deps fuzz
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTQ_WERROR=$(WERROR) \
		-DCMAKE_CXX_COMPILER=clang++ -DTQ_SANITIZE=ON -DTQ_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@set -e; for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/found/$$t $(FUZZ_BUILD)/artifacts/$$t; \
		echo "-- fuzz_$$t for $(FUZZ_SECONDS) s"; \
		$(SANITIZER_ENV) $(FUZZ_BUILD)/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
			-print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t/ \
			$(FUZZ_BUILD)/found/$$t tests/fuzz/corpus/$$t; \
	done

# Checks for a display first, then installs what is missing and builds.
demo:
	@scripts/demo $(BUILD)

run: demo-build
	@$(BUILD)/bin/tq2296e

package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
