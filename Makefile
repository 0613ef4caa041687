# Entry points: `make demo` and `make test` set up everything they need on a fresh machine.
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/release
JOBS ?= $(shell nproc)

.PHONY: setup build test test-native test-python demo bench clean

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

test: test-native test-python

demo: build
	@$(PY) examples/demo.py

clean:
	rm -rf build
