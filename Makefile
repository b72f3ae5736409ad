# make        build the library, the updater and the tools (build/)
# make test   install what is missing, build with the sanitizers, run every test
# make campaign  the updater's fault campaign (a few minutes, outside make test)
# make demo   install what is missing, build kestsim and the simulated updater,
#             and update a simulated appliance from build 700 to 800
# make bench  install what is missing, build the benchmark suite (Release, in
#             build/bench) and run it in the sandbox; every figure is printed as
#             a ratio to its reference (doc/bench.md). BENCH_ARGS passes options,
#             e.g. make bench BENCH_ARGS=--filter=file/
# make test-cross ARCH=s390x|armhf
#             cross-build everything (Debian's cross compiler, the target's
#             libraries unpacked under build/cross/ARCH) and run every test
#             under qemu-user; CROSS_TESTS=REGEX runs only the matching ones
# make test-kernel
#             install qemu and busybox, fetch Debian's current amd64 kernel and
#             its headers (build/kernel), boot it under qemu and run the
#             library's flash code on its MTD drivers; the kernel's RedBoot
#             parser reads the flash kestsim exports after updates
# make check-powerpc
#             compile every source with the appliance's powerpc compiler
#             (syntax only, against the s390x build's compile commands)
# make install   build and install the library, its headers, kest.pc, the CMake
#             package and the programs under PREFIX (default /usr/local), below
#             DESTDIR when given; make uninstall removes what the last install
#             put there (in its DESTDIR), with the directories it made
# make deb    build the Debian packages libkest1, libkest-dev and kest-tools
#             (build/deb)
# make clang  build everything with clang, warnings as errors (build/clang)
# make clean  remove the build trees
#
# Warnings are errors in make test, make campaign, make test-cross and make
# clang; plain make shows them (WERROR=ON makes them errors there too).

JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build/asan
BENCH_BUILD := build/bench
CLANG_BUILD := build/clang
BENCH_ARGS ?=
ARCH ?= s390x
CROSS_TESTS ?=
# Configures the cross build for $(1) (optimised, no sanitizers).
cross_configure = cmake -S . -B build/cross/$(1)/build -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain/$(1).cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 -DBUILD_TESTING=ON -DKEST_WERROR=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
WERROR ?= OFF
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build deps test test-cross test-kernel check-powerpc demo bench clean install install-build uninstall deb clang

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKEST_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKEST_SANITIZE=ON -DBUILD_TESTING=ON -DKEST_WERROR=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

campaign: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKEST_SANITIZE=ON -DBUILD_TESTING=ON -DKEST_WERROR=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target test_campaign
	tools/kest-sandbox --fresh $(CURDIR)/$(ASAN_BUILD)/campaign --ro-bind $(CURDIR) --ro-bind $(CURDIR)/$(ASAN_BUILD) -- $(CURDIR)/$(ASAN_BUILD)/bin/test_campaign

# Cross compiles run niced: they are long and should not slow others' builds.
test-cross: deps
	@scripts/cross-sysroot $(ARCH)
	$(call cross_configure,$(ARCH))
	nice -n 10 cmake --build build/cross/$(ARCH)/build -j $(JOBS)
	cd build/cross/$(ARCH)/build && ctest --output-on-failure -j $(JOBS) $(if $(CROSS_TESTS),-R '$(CROSS_TESTS)')

# Its own packages only: make and make test never need them.
test-kernel: deps
	@scripts/install-deps kernel-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKEST_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target kernel_flash_test kestsim
	scripts/kernel-test $(BUILD)

check-powerpc: deps
	@scripts/cross-sysroot s390x
	@scripts/cross-sysroot powerpc
	$(call cross_configure,s390x)
	JOBS=$(JOBS) nice -n 10 scripts/powerpc-check build/cross/s390x/build

# The build's output goes to a log, with a line on the screen for each
# target built; on failure the log's tail shows the error.
demo: deps
	@mkdir -p $(BUILD)
	@echo "make demo: building kestsim and updater-sim (log: $(BUILD)/demo-build.log)"
	@{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >$(BUILD)/demo-build.log 2>&1 && \
	   scripts/build-progress $(BUILD)/demo-build.log "make demo" \
	     cmake --build $(BUILD) -j $(JOBS) --target kestsim updater-sim; } || \
	 { tail -n 30 $(BUILD)/demo-build.log; echo "make demo: the build failed; its whole log is $(BUILD)/demo-build.log"; exit 1; }
	@$(BUILD)/bin/kestsim demo $(BUILD)/demo

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKEST_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target kest-bench
	tools/kest-sandbox --fresh $(BENCH_BUILD)/sandbox --ro-bind . --ro-bind $(BENCH_BUILD) -- \
	  $(CURDIR)/$(BENCH_BUILD)/bin/kest-bench $(BENCH_ARGS)

# What make install and make deb install, built without the rest of the
# tree (the test suite is most of a build).
INSTALL_TARGETS := kest_shared kest_icu_linked kest_platform_linux updater updater-sim kestsim kest-eventlog kest-verify-package
install-build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKEST_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)

# The record is kept apart from CMake's own manifest, which installing the
# build tree elsewhere (the package tests, make deb) rewrites; it holds the
# DESTDIR, so make uninstall undoes a staged install in the stage only.
install: install-build
	DESTDIR="$(DESTDIR)" scripts/kest-install $(BUILD) $(PREFIX) $(BUILD)/make-install-manifest.txt

uninstall:
	@scripts/kest-uninstall $(BUILD)/make-install-manifest.txt "$(DESTDIR)"

deb: install-build
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/deb
	@ls $(BUILD)/deb/*.deb $(BUILD)/deb/*.ddeb

clang: deps
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKEST_BENCH=ON -DKEST_WERROR=ON >/dev/null
	cmake --build $(CLANG_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD)
