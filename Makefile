# Entry points: `make` builds the service and its MCP front, `make run` builds and starts the
# service, `make test` builds and runs every test. Each installs what is missing first: the
# first two only what the service needs, `make test` the tests' tools as well.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
# WERROR=ON turns compiler warnings into errors (CI does).
WERROR ?= OFF
CMAKE_FLAGS := -DVORN_WERROR=$(WERROR)

FUZZERS := $(notdir $(basename $(wildcard fuzz/*_fuzzer.cc)))

# Debian packages the service and vorn_mcp need to build and run (installed without their
# Recommends); python3 runs the README's client examples; clangd is the C and C++ language
# server and the JDK builds and runs the Java one. scripts/install-deps.sh adds Node.js and
# npm for the TypeScript and Python ones.
SERVICE_PACKAGES := g++ make cmake pkg-config libasio-dev nlohmann-json3-dev libre2-dev \
  libicu-dev python3 clangd openjdk-17-jdk-headless
# What the tests, the fuzzers and the reference checks add. The regex crate is named with its
# default features, since the crates it needs for them (aho-corasick and memchr) are only
# recommended by librust-regex-dev.
TEST_PACKAGES := googletest libgtest-dev libgmock-dev clang libclang-rt-14-dev \
  librust-serde-json-dev librust-serde-derive-dev librust-regex+default-dev e2fsprogs procps
# The tree-sitter runtime of the syntax map (its grammars are npm packages); the service needs it.
SERVICE_PACKAGES += libtree-sitter-dev

.PHONY: build run test service-deps deps test-asan fuzz clean

# A build folder that `make test` configured keeps its tests; a new one is made without
# them, so that configuring it needs none of the tests' packages.
build: service-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DVORN_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target vorn_adapter vorn_mcp

# In the foreground until Ctrl-C.
run: build
	PATH="$(CURDIR)/node_modules/.bin:$$PATH" $(BUILD)/vorn_adapter

service-deps:
	@scripts/install-deps.sh $(SERVICE_PACKAGES)

deps:
	@scripts/install-deps.sh --tests $(SERVICE_PACKAGES) $(TEST_PACKAGES)

# Everything, benchmarks included; then the tests, and the skipped ones with their reasons.
test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=ON -DVORN_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	  scripts/skipped-tests.sh $(BUILD); exit $$status

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORN_TESTS=ON -DVORN_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j $(JOBS); \
	  status=$$?; scripts/skipped-tests.sh build-asan; exit $$status

# The libFuzzer targets, a fixed number of runs each over the seed corpora in fuzz/corpus.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON $(CMAKE_FLAGS)
	$(if $(FUZZERS),cmake --build build-fuzz -j $(JOBS) --target $(FUZZERS),@echo "no fuzz targets")
	scripts/run-fuzzers.sh build-fuzz

clean:
	rm -rf build build-asan build-fuzz
