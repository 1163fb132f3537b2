# The front door: `make run` and `make test`. Both install what they need first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps web-release web-test build-release build-test build-asan build-fuzz \
        run test test-cpp test-asan test-fuzz test-web bench clean

all: build-release

deps:
	@bash scripts/install-deps.sh

web-release web-test: web-%: deps
	ZANVO_DEPLOY=$* npm run --silent build

build-release: web-release
	cmake -S . -B build/release $(CMAKE_FLAGS) -DZANVO_DEPLOY=release
	cmake --build build/release -j $(JOBS)

build-test: web-test
	cmake -S . -B build/test $(CMAKE_FLAGS) -DZANVO_DEPLOY=test
	cmake --build build/test -j $(JOBS)

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (no GUI backend).
build-asan: web-test
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANVO_DEPLOY=test \
	      -DZANVO_SANITIZE=ON -DZANVO_WITH_GUI=OFF
	cmake --build build/asan -j $(JOBS)

# libFuzzer targets need clang.
build-fuzz: web-test
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DZANVO_DEPLOY=test -DZANVO_FUZZ=ON -DZANVO_WITH_GUI=OFF
	cmake --build build/fuzz -j $(JOBS) --target fuzzers

run: build-release
	bash scripts/run-app.sh build/release/zanvo-chat

test: build-test build-asan build-fuzz
	$(MAKE) --no-print-directory test-asan test-fuzz test-web test-cpp

test-cpp:
	ctest --test-dir build/test --output-on-failure -j $(JOBS) --timeout 600

test-asan:
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) -L unit --timeout 600

# Every fuzz target at once for a bounded time (30 s each). A long run of all of them:
#   make test-fuzz FUZZ_SECONDS=3600
FUZZ_SECONDS ?=
test-fuzz:
	ZANVO_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir build/fuzz --output-on-failure -j $(JOBS) -L fuzz \
	      --timeout $$(( $(or $(FUZZ_SECONDS),300) + 300 ))

test-web:
	npm run --silent test:unit
	npm run --silent test:browser

bench: build-test
	bash scripts/bench.sh

clean:
	rm -rf build web-dist
