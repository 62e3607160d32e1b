# The two commands of the README:
#   make run   - install what is needed, build and show the main job on the bundled local servers
#   make test  - install what is needed, build, run the whole test suite
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: all deps deps-run configure build test run clean asan tsan package thread-safety

all: build

# What building and running need; `make test` adds the test, packaging and benchmark tools.
deps-run:
	bash scripts/install-deps run

deps:
	bash scripts/install-deps test

$(BUILD_DIR)/build.ninja: CMakePresets.json
	cmake --preset $(PRESET)

configure: $(BUILD_DIR)/build.ninja

# One build at a time in a build folder: two at once (two `make run`) would trip over each
# other's half-written files.
build: configure
	flock $(BUILD_DIR)/.build-lock cmake --build --preset $(PRESET) -j $(JOBS)

# GUI tests need a display; xvfb-run gives them one when no session is around.
test: deps
	$(MAKE) build
	bash scripts/run-tests $(PRESET)

# An installer of this build, build/<preset>/package/BlockwrightSetup (CHANNEL=n stamps a
# channel number into it), and a .deb of the same programs, build/<preset>/package/*.deb.
package: build
	bash src/installer/make_package.sh $(BUILD_DIR)/bin $(BUILD_DIR)/package/BlockwrightSetup \
	  $(if $(CHANNEL),--data "t01:$(CHANNEL)")
	bash src/installer/make_deb.sh $(BUILD_DIR)

# The demo of the main job; each run's data stays in its own folder under $(BUILD_DIR)/demo.
run: deps-run
	$(MAKE) build
	bash scripts/demo $(BUILD_DIR)

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

# The core and its tests built by clang with the thread-safety analysis on; a lock missing
# where the annotations ask for one fails the build (build/thread-safety). A test build like
# the presets', so it trusts the development update key its update tests sign with.
thread-safety:
	@command -v clang++-14 >/dev/null || { echo 'make thread-safety needs clang-14 (apt-get install clang-14)'; exit 2; }
	CC=clang-14 CXX=clang++-14 cmake -S . -B build/thread-safety -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DBW_BUILD_GUI=OFF -DBW_BUILD_BENCH=OFF -DBW_THREAD_SAFETY=ON -DBW_TRUST_DEV_KEY=ON
	flock build/thread-safety/.build-lock cmake --build build/thread-safety -j $(JOBS) --target core_and_tests

clean:
	rm -rf build
