# Two commands: `make run` (install what is missing, build, run) and `make test`.
.PHONY: all deps configure build run package test test-release test-package test-asan test-tsan test-fuzz fuzz bench clean

MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset release >/dev/null

build: configure
	@cmake --build --preset release -j $(JOBS)

run: build
	@./build/bin/plumo-run examples/demo.json
	@printf -- '--- out/demo-trace.txt, written by the ASCII file sink:\n'
	@cat out/demo-trace.txt

# The Debian packages, build/plumo_<version>_amd64.deb and build/plumo-dev_<version>_amd64.deb,
# from their own tree (build-package/) configured for /usr.
package: deps
	@cmake --preset package >/dev/null
	@cmake --build --preset package -j $(JOBS)
	@cpack --preset package

test: test-release test-package test-asan test-tsan test-fuzz

# Configures, builds and tests one preset: $(call check_preset,<preset>[,<configure options>]).
define check_preset
@cmake --preset $(1) $(2) >/dev/null
@cmake --build --preset $(1) -j $(JOBS)
@ctest --preset $(1)
endef

# Every fuzz target for 20 s (what CI runs), or for FUZZ_SECONDS with `make fuzz`.
configure_options_fuzz = -DPLUMO_FUZZ_SECONDS=20

test-release test-package test-asan test-tsan test-fuzz: test-%: deps
	$(call check_preset,$*,$(configure_options_$*))

fuzz: deps
	$(call check_preset,fuzz,-DPLUMO_FUZZ_SECONDS=$(FUZZ_SECONDS))

bench: build
	@./build/bin/plumo-bench $(BENCH_ARGS)
	@./build/bin/plumo-soak
	@bash bench/end_to_end.sh build/bin
	@bash bench/capture_end_to_end.sh build/bin
	@./build/bin/plumo-nats-bench
	@./build/bin/plumo-nats-end-to-end

clean:
	@rm -rf build build-debug build-asan build-tsan build-fuzz
