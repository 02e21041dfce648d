# Two commands: `make run` (install what is missing, build, run) and `make test`.
.PHONY: all deps configure build run test test-release test-asan test-tsan bench clean

MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset release >/dev/null

build: configure
	@cmake --build --preset release -j $(JOBS)

run: build
	@./build/bin/plumo-run examples/selftest.json

test: test-release test-asan test-tsan

test-release: build
	@ctest --preset release

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan

test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan

bench: build
	@./build/bin/plumo-bench $(BENCH_ARGS)

clean:
	@rm -rf build build-debug build-asan build-tsan
