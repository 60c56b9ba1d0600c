# Thin wrapper over CMake's presets (CMakePresets.json): every target
# configures and builds as needed and installs the Debian packages it needs
# (tools/prerequisites.sh). What configures, builds and then tests or packs
# in one go is a workflow preset (cmake --workflow --list-presets), run here
# as it stands. ./run.sh and ./test.sh, and for Windows ./windows.sh and
# ./test-windows.sh, install what is missing, make included, and then run
# `make run`, `make test`, `make package-windows` and `make test-windows`.
#
#   PRESET  configure, build and test preset (default, ci, sanitize); the
#           build directory is the preset's: build for default, else
#           build-PRESET
#   PREFIX  where `make install` puts the program
#   JOBS    parallel compile and test jobs
PRESET ?= default
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := $(if $(filter default,$(PRESET)),build,build-$(PRESET))
# A workflow takes its parallel jobs from the environment.
WORKFLOW := CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) CTEST_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset

.PHONY: all build run test bench save-kills fuzz lint install package clean windows test-windows package-windows

all: build

# The program alone needs no test framework: a first configure leaves the
# tests out where GoogleTest is missing (`make test` asks for it).
CONFIGURE := test -f $(BUILD)/CMakeCache.txt || cmake --preset $(PRESET) -DREQUIRE_TESTS=OFF

build:
	bash tools/prerequisites.sh build
	@$(CONFIGURE)
	cmake --build --preset $(PRESET) -j $(JOBS)

run:
	bash tools/prerequisites.sh build
	@$(CONFIGURE)
	cmake --build --preset $(PRESET) -j $(JOBS) --target interpreter-interface
	./$(BUILD)/interpreter-interface

test:
	bash tools/prerequisites.sh $(if $(filter sanitize,$(PRESET)),sanitize,test)
	$(WORKFLOW) $(PRESET)

# The benchmark needs no test framework either, only the tests' terminal
# harness (and libvterm under it). It configures every time: a build directory
# that `make run` made before libvterm was there has no harness yet.
bench:
	bash tools/prerequisites.sh bench
	cmake --preset $(PRESET) -DREQUIRE_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target bench
	bash bench/run.sh $(BUILD)/bench/bench-driver

# What SIGKILL at random moments of a save in place leaves, 200 kills for a
# file of two names and 200 through a symbolic link (bench/SaveKills.cpp);
# SAVE_KILLS takes its options, e.g. SAVE_KILLS="--kills 500 --window save".
save-kills:
	bash tools/prerequisites.sh bench
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DREQUIRE_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target save-kills
	./$(BUILD)/bench/save-kills $(SAVE_KILLS)

fuzz:
	bash tools/prerequisites.sh fuzz
	bash tools/fuzz.sh

lint:
	bash tools/prerequisites.sh lint
	bash tools/lint.sh

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian source and binary packages, built by dpkg-buildpackage from
# debian/ (its build runs the tests that need no terminal) into
# $(BUILD)/package; DEB_BUILD_OPTIONS=nocheck leaves the tests out.
package:
	bash tools/prerequisites.sh package
	bash tools/debian-package.sh $(BUILD)/package -j$(JOBS)

# The Windows build (preset windows), cross-compiled with mingw-w64 into
# build-windows; its tests run under Wine.
windows:
	bash tools/prerequisites.sh windows
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

test-windows:
	bash tools/prerequisites.sh windows
	$(WORKFLOW) windows

package-windows:
	bash tools/prerequisites.sh windows
	$(WORKFLOW) windows-zip

clean:
	rm -rf $(BUILD) build-windows
