# make demo   build everything and run the tool against the bundled sensor simulator
# make test   build and run every test
# make run    start the tool for real hardware
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
# Warnings are errors in CI.
WERROR := $(if $(filter true 1 yes,$(CI)),ON,OFF)

.PHONY: all deps build test demo run clean

all: build

deps:
	@scripts/install-deps build

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTQ_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure --timeout 300 -j2

# Checks for a display first, then installs what is missing and builds.
demo:
	@scripts/demo $(BUILD)

run: build
	@$(BUILD)/bin/tq2296e

clean:
	rm -rf $(BUILD)
