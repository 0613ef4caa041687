# Entry points: `make demo` and `make test` set up everything they need on a fresh machine.
VENV := .venv
PY := $(VENV)/bin/python
CMAKE := $(VENV)/bin/cmake
CTEST := $(VENV)/bin/ctest
BUILD_DIR := build/release
JOBS ?= $(shell nproc)

# Every build goes through ccache, in one machine-wide folder (made by scripts/setup.sh) shared by
# every clone: paths under the clone are hashed relative to it and the working directory is not
# hashed, so a clone in another folder hits what this one compiled. A folder this user cannot
# write (no root, no sudo) leaves ccache its per-user default. Evaluated when a recipe runs, after setup.
CCACHE_MACHINE_DIR := /var/cache/velquarion/ccache
export CCACHE_DIR ?= $(shell [ -w $(CCACHE_MACHINE_DIR) ] && echo $(CCACHE_MACHINE_DIR) || echo $$HOME/.cache/ccache)
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
LAUNCHER := CMAKE_CXX_COMPILER_LAUNCHER=ccache

.PHONY: setup build build-tests test test-native test-python test-py314 sanitize-build sanitize-native \
  sanitize-fuzz test-sanitize fuzz demo bench clean

setup:
	@scripts/setup.sh

# One Release build serves the package, the native tests and the test-only extension. Verbose, so
# that a first build (several minutes) shows its compile steps as they go; cmake --build takes its
# job count from the environment, not from a cache definition.
build: setup
	@echo "build: building the package in $(BUILD_DIR) with $(JOBS) jobs"
	@CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -v --no-build-isolation \
	  -C build-dir=$(BUILD_DIR) \
	  -C cmake.define.VELQUARION_TESTS=ON -C cmake.define.$(LAUNCHER) \
	  .

build-tests: build

test-native: build-tests
	@$(CTEST) --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-python: build-tests
	@$(PY) -m pytest -q tests/python

test: test-native test-python test-py314

# The Python tests under CPython 3.14 in a Debian unstable chroot; only with VELQUARION_TEST_PY314=1.
test-py314:
	@if [ "$(VELQUARION_TEST_PY314)" = 1 ]; then scripts/test-py314; fi

# The native tests and the loader fuzz driver under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, in build/asan; the Python extension is not built there. Any report
# fails the run. `make fuzz` is the long local run: FUZZ_SECONDS and FUZZ_SEED to taste.
SANITIZE_DIR := build/asan
FUZZ_CI_SECONDS ?= 60
FUZZ_SECONDS ?= 1800
FUZZ_SEED ?= 1
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1 UBSAN_OPTIONS=print_stacktrace=1

sanitize-build: setup
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELQUARION_SANITIZE=ON \
	  -DVELQUARION_TESTS=ON -D$(LAUNCHER) -DPython_EXECUTABLE=$(CURDIR)/$(PY) >/dev/null
	@cmake --build $(SANITIZE_DIR) --target native_checks -j $(JOBS)

sanitize-native: sanitize-build
	@$(SANITIZER_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

sanitize-fuzz: sanitize-build
	@$(SANITIZER_ENV) $(SANITIZE_DIR)/tests/fuzz/fuzz_loaders --seed 1 --seconds $(FUZZ_CI_SECONDS) --jobs $(JOBS)

test-sanitize: sanitize-native sanitize-fuzz

fuzz: sanitize-build
	@$(SANITIZER_ENV) $(SANITIZE_DIR)/tests/fuzz/fuzz_loaders --seed $(FUZZ_SEED) --seconds $(FUZZ_SECONDS) --jobs $(JOBS)

demo: build
	@$(PY) examples/quickstart.py
	@$(PY) examples/forecasting.py
	@$(PY) examples/forecasting_quickstart.py
	@$(PY) examples/forecast_functions.py
	@$(PY) examples/backtest.py
	@$(PY) examples/neural_quickstart.py
	@$(PY) examples/graph_forecasting.py
	@$(PY) examples/graph_transformer.py
	@$(PY) examples/deep_decisions.py
	@$(PY) examples/market_quickstart.py
	@$(PY) examples/graph_quickstart.py

clean:
	rm -rf build
