# Entry points: `make demo` and `make test` set up everything they need on a fresh machine.
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/release
JOBS ?= $(shell nproc)

.PHONY: setup build test test-native test-python test-py314 demo bench clean

setup:
	@scripts/setup.sh

# One Release build serves the package, the native tests and the test-only extension.
build: setup
	@$(PY) -m pip install -q --no-build-isolation \
	  -C build-dir=$(BUILD_DIR) \
	  -C cmake.define.VELQUARION_TESTS=ON \
	  -C cmake.define.CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) \
	  .

test-native: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-python: build
	@$(PY) -m pytest -q tests/python

test: test-native test-python test-py314

# The Python tests under CPython 3.14 in a Debian unstable chroot; only with VELQUARION_TEST_PY314=1.
test-py314:
	@if [ "$(VELQUARION_TEST_PY314)" = 1 ]; then scripts/test-py314; fi

demo: build
	@$(PY) examples/quickstart.py

clean:
	rm -rf build
