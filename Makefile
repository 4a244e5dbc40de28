# Two entry points: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
# WERROR=ON turns compiler warnings into errors (CI does).
WERROR ?= OFF
CMAKE_FLAGS := -DVORN_WERROR=$(WERROR)

FUZZERS := $(notdir $(basename $(wildcard fuzz/*_fuzzer.cc)))

# Debian packages the build, the tests and the reference checks need; installed without their
# Recommends, so the regex crate is named with its default features (the crates it needs for
# them, aho-corasick and memchr, are only recommended by librust-regex-dev).
PACKAGES := g++ make cmake pkg-config libasio-dev nlohmann-json3-dev libre2-dev libicu-dev \
  googletest libgtest-dev libgmock-dev clang libclang-rt-14-dev \
  librust-serde-json-dev librust-serde-derive-dev librust-regex+default-dev e2fsprogs procps
# The tree-sitter runtime of the syntax map (its grammars are npm packages); the service needs it.
PACKAGES += libtree-sitter-dev

.PHONY: run test deps build test-asan fuzz clean

deps:
	@scripts/install-deps.sh $(PACKAGES)

# `make run` builds the service and its MCP front (vorn_mcp); `make test` builds everything,
# benchmarks included.
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target vorn_adapter vorn_mcp

run: build
	PATH="$(CURDIR)/node_modules/.bin:$$PATH" $(BUILD)/vorn_adapter

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The libFuzzer targets, a fixed number of runs each over the seed corpora in fuzz/corpus.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON $(CMAKE_FLAGS)
	$(if $(FUZZERS),cmake --build build-fuzz -j $(JOBS) --target $(FUZZERS),@echo "no fuzz targets")
	scripts/run-fuzzers.sh build-fuzz

clean:
	rm -rf build build-asan build-fuzz
