# The two set-up commands of the README:
#   make demo   install dependencies, build, play the example sequence
#   make test   install dependencies, build, run every test (plain and under
#               AddressSanitizer + UndefinedBehaviorSanitizer)
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: demo test deps build build-asan test-plain test-asan fuzz bench clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTRELVO_SANITIZE=ON -DTRELVO_BENCH=OFF
	cmake --build build-asan -j $(JOBS)

demo: build
	scripts/demo

test-plain: build
	ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 600

# Leaks are checked, except in the third-party libraries of tests/lsan.supp.
test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 900

test: test-plain test-asan

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzzers build-fuzz

bench: build
	bench/run-all.sh

clean:
	rm -rf build build-asan build-fuzz
