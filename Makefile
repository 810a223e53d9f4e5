# Two entry points: `make test` and `make demo` (see README.md); `make fuzz`
# runs the libFuzzer harnesses (clang) for FUZZ_SECONDS each; `make cross`
# and `make test-arm` build for the board (armhf) and run its unit tests
# under qemu user emulation; `make test-arm-system` runs the board build on
# an emulated 32-bit ARM system with the kernel's own flash drivers;
# `make test-minsize` runs the whole suite on a MinSizeRel build with
# stripped executables (as a board build ships them); `make stress` runs
# every device scenario file many times at once.
BUILD ?= build
ARM_BUILD ?= build-arm
# Each build directory keeps the CMake generator it was made with; a new one
# gets Ninja when ninja is installed (scripts/cmake-generator, asked when the
# recipe runs, after the dependencies step).
GENERATOR_OF = "$$(./scripts/cmake-generator $(1))"
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Tests CTest runs at once in the host suites: most device scenarios wait on
# their sandbox, servers and device clock rather than compute, so twice as
# many as there are processors keep them busy. Unit tests under emulation
# compute and run JOBS at once.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# The tests of packages past 4 GiB (byte counts that wrap at 32 bits), each
# reading 4.5 GiB: they run in the host build and in the board build, where
# the counts can differ; optimisation and sanitizers do not change how a
# count wraps, so the MinSizeRel and sanitizer runs leave them out.
LARGE_FILE_TESTS := ^(py\.tools\.test_pack_large|LargePackage\.)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps sandbox-check configure build test demo bench install install-arm clean test-sanitize fuzz fuzz-build deps-arm cross test-arm test-arm-all test-arm-system test-minsize stress format format-check

all: build

deps:
	./scripts/install-deps

# Whether this host can hold the device sandbox (root, "/" the root of its
# mount namespace, mount, PID, network and UTS namespaces): one sentence and
# a failure before anything is built when it cannot.
sandbox-check: deps
	./scripts/check-sandbox-host

configure: deps
	cmake -S . -B $(BUILD) -G $(call GENERATOR_OF,$(BUILD))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: sandbox-check build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

demo: sandbox-check build
	./scripts/demo $(BUILD)

bench: build
	./scripts/bench $(BUILD)

deps-arm:
	./scripts/install-deps --arm

# The tool, the host tools and the unit tests, built for the board and
# stripped by the cross toolchain's strip as a board image takes them
# ($(ARM_BUILD)/update, update-pack); the symbols stay beside each file
# (update.debug, ...).
cross: deps-arm
	cmake -S . -B $(ARM_BUILD) -G $(call GENERATOR_OF,$(ARM_BUILD)) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armhf.cmake
	cmake --build $(ARM_BUILD) -j $(JOBS)
	./scripts/strip-build $(ARM_BUILD)

# The unit tests of the armhf build, each run through qemu-arm-static.
test-arm: cross
	cd $(ARM_BUILD) && ctest --output-on-failure -j $(JOBS)

# The board build as a whole system: Debian's armhf kernel and BusyBox on
# qemu-system-arm, nandsim for NAND on `virt`, SPI NOR on `ast2600-evb`
# (tests/armsys/README.md).
ARMSYS_TESTS ?= armsys_nand armsys_nor armsys_update
test-arm-system: cross
	./scripts/install-deps --arm-system
	cd tests/armsys && UPDATE_ARM_BUILD_DIR=$(CURDIR)/$(ARM_BUILD) UPDATE_SOURCE_DIR=$(CURDIR) \
	    PYTHONPATH=$(CURDIR)/tests/armsys:$(CURDIR)/tests/vm:$(CURDIR)/tests PYTHONDONTWRITEBYTECODE=1 \
	    python3 -m unittest -v $(ARMSYS_TESTS)

# The board tier of CI: the armhf unit tests but the 4.5 GiB one, then that
# one (minutes of one processor under qemu-arm-static) beside the ARM system
# tier, whose emulated machine leaves the other processor free; its output
# follows the tier's.
test-arm-all: cross
	cd $(ARM_BUILD) && ctest --output-on-failure -j $(JOBS) -E '$(LARGE_FILE_TESTS)'
	cd $(ARM_BUILD) && { ctest --output-on-failure -R '$(LARGE_FILE_TESTS)' \
	    >large-file-tests.log 2>&1 & large=$$!; \
	    $(MAKE) --no-print-directory -C $(CURDIR) test-arm-system; tier=$$?; \
	    wait $$large; status=$$?; cat large-file-tests.log; \
	    [ $$tier -eq 0 ] && [ $$status -eq 0 ]; }

# The build machine's install: update-pack and its manual page, under
# /usr/local (DESTDIR=... stages it under that directory). The board's
# `update` and its page come only with the board build's install, into a
# board image's staging directory: make install-arm DESTDIR=DIR.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

install-arm: cross
	DESTDIR="$(DESTDIR)" cmake --install $(ARM_BUILD)

# The suite's verdict must not depend on how the tool is built or where the
# tree lies: the same tests on a size-optimized build whose executables and
# libraries carry no symbols (the packages the scenarios build then hold a
# tool of board size), in a directory whose name alone is over 100
# characters long, so no test can count on a short path.
MINSIZE_BUILD ?= build-minsize-stripped-MinSizeRel-tree-under-a-directory-name-of-more-than-a-hundred-characters-on-purpose
test-minsize: deps
	cmake -S . -B $(MINSIZE_BUILD) -G $(call GENERATOR_OF,$(MINSIZE_BUILD)) -DCMAKE_BUILD_TYPE=MinSizeRel \
	    -DUPDATE_BUILD_BENCH=OFF
	cmake --build $(MINSIZE_BUILD) -j $(JOBS)
	./scripts/strip-build $(MINSIZE_BUILD)
	cd $(MINSIZE_BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -E '$(LARGE_FILE_TESTS)'

# A timing-sensitive change is checked before it lands: COPIES runs of every
# device scenario file (or of those matching STRESS_MATCH), AT_ONCE at a
# time, on the build in BUILD; a summary of runs and failures at the end,
# the output of each failed run kept under $(BUILD)/stress/; STRESS_ONLY
# (unittest -k patterns) keeps just the tests named so. Not part of CI.
COPIES ?= 30
AT_ONCE ?= 30
STRESS_MATCH ?= .
STRESS_ONLY ?=
stress: build
	./scripts/stress --build $(BUILD) --copies $(COPIES) --at-once $(AT_ONCE) \
	    --match '$(STRESS_MATCH)' $(if $(STRESS_ONLY),--only $(STRESS_ONLY))

# The unit tests and the device scenarios with sanitizer builds of the tool:
# ASan+UBSan on everything, TSan on the threaded parts (progress, worker and
# watch loop, download callbacks). The sandbox's own programs and the MTD
# emulation stay those of the plain build; only the `update` under test is
# sanitized (UPDATE_UNDER_TEST). The keyed check's tests run under ASan on
# a signed package of 4.5 MiB (the one of 4.5 GiB is a LARGE_FILE_TESTS
# one); they have no thread for TSan.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
TSAN_SCENARIOS ?= ^py\.device\.test_(run_|update_|fetch_cloud|progress|faults)
test-sanitize: build
	cmake -S . -B $(ASAN_BUILD) -G $(call GENERATOR_OF,$(ASAN_BUILD)) -DUPDATE_SANITIZE=address -DUPDATE_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target update unit_tests keyed_unit_tests
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -E '^py\.|$(LARGE_FILE_TESTS)'
	cd $(BUILD) && UPDATE_UNDER_TEST=$(CURDIR)/$(ASAN_BUILD)/update \
	    ctest --output-on-failure -j $(TEST_JOBS) -R '^py\.device\.'
	cmake -S . -B $(TSAN_BUILD) -G $(call GENERATOR_OF,$(TSAN_BUILD)) -DUPDATE_SANITIZE=thread -DUPDATE_BUILD_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target update unit_tests
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -E '^(py\.|keyed_unit_tests|LargePackage\.)'
	cd $(BUILD) && UPDATE_UNDER_TEST=$(CURDIR)/$(TSAN_BUILD)/update \
	    ctest --output-on-failure -j $(TEST_JOBS) -R '$(TSAN_SCENARIOS)'

# The pinned formatter (clang-format-14) over every C/C++ file of src/,
# tests/, tools/ and bench/: format rewrites, format-check lists the files
# that drift and fails.
format: deps
	./scripts/check-format --apply

format-check: deps
	./scripts/check-format

fuzz-build:
	./scripts/install-deps --fuzz
	cmake -S . -B $(FUZZ_BUILD) -G $(call GENERATOR_OF,$(FUZZ_BUILD)) -DCMAKE_C_COMPILER=clang \
	    -DCMAKE_CXX_COMPILER=clang++ -DUPDATE_FUZZ=ON -DUPDATE_BUILD_TESTS=OFF \
	    -DUPDATE_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) ./scripts/fuzz $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(ARM_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(MINSIZE_BUILD)

# The campaigns of what a board survives (tests/campaign/README.md), with the
# sanitized tool: CASES mutated packages through whole installations, POINTS
# power cuts of each kind, RUNS updates in a row; SEED=... replays a run.
CASES ?= 5000
POINTS ?= 50
RUNS ?= 200
.PHONY: campaign
campaign: build
	cmake -S . -B $(ASAN_BUILD) -G $(call GENERATOR_OF,$(ASAN_BUILD)) -DUPDATE_SANITIZE=address -DUPDATE_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target update
	UPDATE_BUILD_DIR=$(CURDIR)/$(BUILD) UPDATE_UNDER_TEST=$(CURDIR)/$(ASAN_BUILD)/update \
	    python3 tests/campaign/run.py every --cases $(CASES) --points $(POINTS) --runs $(RUNS) \
	    $(if $(SEED),--seed $(SEED))
