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
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# A miss takes the dependencies from the compiler's own -MD list instead of running the
# preprocessor once more before compiling.
export CCACHE_DEPEND := 1
# Units built on a precompiled header are keyed by its contents: the macros it defines need no
# hash of their own, and a PCH written moments before its users must not keep them uncached.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# A clang PCH is keyed by the checksum written beside it (scripts/pch-launcher), not by its bytes,
# which name the clone's folder.
export CCACHE_PCH_EXTSUM := 1
# One compiler name in every environment (CMake's own search may find g++ under another name):
# ccache keys its entries by that name.
export CXX ?= g++
LAUNCHER := CMAKE_CXX_COMPILER_LAUNCHER=ccache

.PHONY: setup build build-tests test test-native test-python test-py314 sanitize-build sanitize-native \
  sanitize-fuzz test-sanitize fuzz demo bench clean test-vector-paths

setup:
	@scripts/setup.sh

# The package alone (the extension module, no tests), built in Release by scikit-build-core and
# installed into .venv; rebuilt and reinstalled only when a file it is made of changed. Verbose, so
# that a first build shows its compile steps as they go; cmake --build takes its job count from the
# environment, not from a cache definition. The tests' switch is left as the build directory has it,
# since only the _native target is built here.
INSTALLED := $(VENV)/.velquarion-installed
PACKAGE_INPUTS := CMakeLists.txt pyproject.toml \
  $(shell find native python -type f -not -path '*/__pycache__/*' 2>/dev/null)

$(INSTALLED): $(PACKAGE_INPUTS) | setup
	@echo "build: building the package in $(BUILD_DIR) with $(JOBS) jobs"
	@CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -v --no-build-isolation \
	  -C build-dir=$(BUILD_DIR) -C build.targets=_native -C cmake.define.$(LAUNCHER) .
	@touch $@

build: $(INSTALLED)

# The native tests, the fuzz driver and the test-only extension, on top of the package's build.
build-tests: build
	@grep -qs '^VELQUARION_TESTS:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt || \
	  $(CMAKE) -S . -B $(BUILD_DIR) -DVELQUARION_TESTS=ON >/dev/null
	@$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

test-native: build-tests
	@$(CTEST) --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# One worker per processor (pytest-xdist): the tests are independent, and most run on one thread.
# Each test goes to the next free worker (a module whose fixture runs its cases at once, as one
# group), the longest first (tests/python/conftest.py), so that no worker is left with a long one at the end.
PYTEST_WORKERS := -n auto --dist loadgroup
test-python: build-tests
	@$(PY) -m pytest -q $(PYTEST_WORKERS) tests/python

test: test-native test-python test-py314

# The tests of the dense linear algebra with its spatial regression and kriging users, of matrix
# prediction and of the choice among kernel forms, once more on each narrower vector path than this
# processor's own (VELQUARION_CPU), whose results must not differ.
VECTOR_PATHS := avx2 generic
VECTOR_PATH_NATIVE := test_common:'LuScaled*:CholeskyJitter*:GaussJordan*:PanelElimination*:KernelChoice*' \
  test_core:'Kriging*:EnsemblePrediction*' test_spatial_econ:'*'
VECTOR_PATH_PYTHON := tests/python/test_spatial_regressors.py tests/python/test_geostats_kriging.py \
  tests/python/test_kriging_forecaster.py
test-vector-paths: build-tests
	@for path in $(VECTOR_PATHS); do \
	  echo "vector path $$path"; \
	  for test in $(VECTOR_PATH_NATIVE); do \
	    VELQUARION_CPU=$$path $(BUILD_DIR)/tests/native/$${test%%:*} --gtest_brief=1 --gtest_filter="$${test#*:}" || exit 1; \
	  done; \
	  VELQUARION_CPU=$$path $(PY) -m pytest -q $(PYTEST_WORKERS) $(VECTOR_PATH_PYTHON) || exit 1; \
	done

# The Python tests under CPython 3.14 in a Debian unstable chroot; only with VELQUARION_TEST_PY314=1.
test-py314: | setup
	@if [ "$(VELQUARION_TEST_PY314)" = 1 ]; then scripts/test-py314; fi

# The native tests and the loader fuzz driver under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, in build/asan; the Python extension is not built there. Any report
# fails the run. Built with clang (installed by setup), which compiles the instrumented code in
# half g++'s time; SANITIZE_CXX=g++ builds it with g++. `make fuzz` is the long local run:
# FUZZ_SECONDS and FUZZ_SEED to taste.
SANITIZE_DIR := build/asan
SANITIZE_CXX ?= clang++-19
FUZZ_CI_SECONDS ?= 60
FUZZ_SECONDS ?= 1800
FUZZ_SEED ?= 1
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1 UBSAN_OPTIONS=print_stacktrace=1

sanitize-build: setup
	@$(CMAKE) -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) \
	  -DVELQUARION_SANITIZE=ON -DVELQUARION_TESTS=ON -D$(LAUNCHER) -DPython_EXECUTABLE=$(CURDIR)/$(PY) >/dev/null
	@$(CMAKE) --build $(SANITIZE_DIR) --target native_checks -j $(JOBS)

sanitize-native: sanitize-build
	@$(SANITIZER_ENV) $(CTEST) --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

sanitize-fuzz: sanitize-build
	@$(SANITIZER_ENV) $(SANITIZE_DIR)/tests/fuzz/fuzz_loaders --seed 1 --seconds $(FUZZ_CI_SECONDS) --jobs $(JOBS)

test-sanitize: sanitize-native sanitize-fuzz

fuzz: sanitize-build
	@$(SANITIZER_ENV) $(SANITIZE_DIR)/tests/fuzz/fuzz_loaders --seed $(FUZZ_SEED) --seconds $(FUZZ_SECONDS) --jobs $(JOBS)

# Every example, each a script that fails on its own error.
demo: build
	@for example in examples/*.py; do echo "demo: $$example"; $(PY) $$example || exit 1; done

clean:
	rm -rf build
