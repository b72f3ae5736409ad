# make        build the library, the updater and the tools (build/)
# make test   install what is missing, build with the sanitizers, run every test
# make demo   install what is missing, build kestsim and the simulated updater,
#             and update a simulated appliance from build 700 to 800
# make clean  remove the build trees

JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build/asan

.PHONY: all build deps test demo clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKEST_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

demo: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target kestsim updater-sim
	$(BUILD)/bin/kestsim demo $(BUILD)/demo

clean:
	rm -rf $(BUILD)
