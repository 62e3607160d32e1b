# The two commands of the README:
#   make run   - build and show the main job on the bundled local servers
#   make test  - install what is needed, build, run the whole test suite
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run clean asan tsan

all: build

deps:
	bash scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake --preset $(PRESET)

configure: $(BUILD_DIR)/build.ninja

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

# GUI tests need a display; xvfb-run gives them one when no session is around.
test: deps
	$(MAKE) build
	bash scripts/run-tests $(PRESET)

run: build
	bash scripts/demo $(BUILD_DIR)

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

clean:
	rm -rf build
