# The two set-up commands of the README:
#   make demo   install dependencies, build, play the example sequence
#   make test   install dependencies, build, run every test (plain and under
#               AddressSanitizer + UndefinedBehaviorSanitizer), build and
#               check the Debian packages
# and the two for installing:
#   make install [PREFIX=/usr/local] [DESTDIR=]   build the programs and install
#   make package              build trelvo_<version>_<arch>.deb and trelvo-gui_...
# and, for a release, make dist (trelvo-<version>.tar.gz).
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
DESTDIR ?=

# The programs alone: no tests and no benchmarks, so neither GoogleTest nor
# Google Benchmark is needed.  Looking for them anyway fails the build, so a
# packager's machine without them is sure to work.
PROGRAMS_ONLY = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_TESTS=OFF -DTRELVO_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON

.PHONY: demo test deps deps-build deps-package build build-asan test-plain \
        test-asan fuzz bench clean install package test-package dist

# Everything, for demo and test; install and package ask only for what
# they build with (scripts/install-deps lists the subsets).
deps:
	scripts/install-deps

deps-build:
	scripts/install-deps build

deps-package:
	scripts/install-deps package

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

test: test-plain test-asan test-package

install: deps-build
	cmake -S . -B build-install $(PROGRAMS_ONLY) -DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX))
	cmake --build build-install -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install build-install

# The Debian packages, from debian/ (dh, the cmake build system): built by
# dpkg-buildpackage in a copy of the source under build-package/, so the
# checkout stays clean; the .deb files are copied to the top folder for
# `apt-get install ./trelvo_*.deb`.  The time stamps inside are the last
# commit's, so two builds of one commit are the same bytes.
VERSION := $(shell sed -n 's/^project.trelvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif
PACKAGE_SOURCE = build-package/trelvo-$(VERSION)

package: deps-package
	scripts/stage-source $(PACKAGE_SOURCE)
	rm -f build-package/*.deb build-package/*.changes build-package/*.buildinfo
	cd $(PACKAGE_SOURCE) && dpkg-buildpackage -us -uc -b -j$(JOBS)
	rm -f trelvo_*.deb trelvo-gui_*.deb trelvo-dbgsym_*.deb trelvo-gui-dbgsym_*.deb
	cp build-package/*.deb .

# The package's build is the programs-only one: checked for that too; then
# built once more elsewhere and compared byte for byte; then installed,
# run and purged (as root); and make dist is checked.
test-package: deps package
	tests/packaging/check-programs-only.sh $(PACKAGE_SOURCE)/obj-$$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
	tests/packaging/check-deb.sh build-package $(PACKAGE_SOURCE)
	tests/packaging/check-reproducible.sh build-package . $(JOBS)
	tests/packaging/check-install-purge.sh build-package .
	tests/packaging/check-dist.sh .

# The source tarball of a release, named for its version, from git: the
# same bytes for the same commit (make dist DIST_REF=v$(VERSION)).
DIST_REF ?= HEAD
dist:
	git archive --format=tar.gz --prefix=trelvo-$(VERSION)/ -o trelvo-$(VERSION).tar.gz $(DIST_REF)
	@echo "Wrote trelvo-$(VERSION).tar.gz from $(DIST_REF)"

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzzers build-fuzz

# The benchmarks are built only when asked for, here.
bench: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_BENCH=ON
	cmake --build build -j $(JOBS)
	bench/run-all.sh

clean:
	rm -rf build build-asan build-fuzz build-install build-package trelvo_*.deb \
	  trelvo-gui_*.deb trelvo-dbgsym_*.deb trelvo-gui-dbgsym_*.deb trelvo-*.tar.gz
