# The two commands of the README:
#   make run   installs what building and running Pixmarl needs, builds and starts it
#   make test  installs what the tests need too, builds and runs every test (also under the
#              sanitizers)
# CI sets CI=true: warnings become errors there.

BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)
WERROR     := $(if $(CI),ON,OFF)
CMAKE_ARGS ?=

.PHONY: run test deps deps-run deps-test deps-bench configure configure-app build build-app \
        build-asan build-tsan test-unit test-asan test-tsan test-frontend test-fuzz bench clean

run: deps-run build-app
	@scripts/run-app.sh $(BUILD)

test: deps-test build test-unit build-asan test-asan build-tsan test-tsan test-frontend test-fuzz

# The Debian packages, by what they serve (scripts/deps/<set>/*.txt); `make deps` installs all.
deps:
	@scripts/install-deps.sh
deps-run:
	@scripts/install-deps.sh run
deps-test:
	@scripts/install-deps.sh run test
deps-bench:
	@scripts/install-deps.sh run test bench

CONFIGURE := cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMARL_WERROR=$(WERROR)

configure:
	$(CONFIGURE) -DPIXMARL_BUILD_TESTS=ON -DPIXMARL_BUILD_BENCH=ON $(CMAKE_ARGS)

# A build folder made by `make run` is set up for the program alone, whose packages are all
# `make run` installs; one set up before for the tests keeps them.
configure-app:
	@if [ -f $(BUILD)/CMakeCache.txt ]; then \
	    echo "$(CONFIGURE) $(CMAKE_ARGS)"; $(CONFIGURE) $(CMAKE_ARGS); \
	else \
	    echo "$(CONFIGURE) -DPIXMARL_BUILD_TESTS=OFF -DPIXMARL_BUILD_BENCH=OFF $(CMAKE_ARGS)"; \
	    $(CONFIGURE) -DPIXMARL_BUILD_TESTS=OFF -DPIXMARL_BUILD_BENCH=OFF $(CMAKE_ARGS); \
	fi

# Everything: the program, its tests, the tools the tests run and the benchmarks.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program and what it is made of, nothing else: the first `make run` need not wait for the
# tests and benchmarks (`make test` and `make build` build those).
build-app: configure-app
	cmake --build $(BUILD) -j $(JOBS) --target pixmarl

build-asan:
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPIXMARL_SANITIZE=ON \
	      -DPIXMARL_BUILD_BENCH=OFF -DPIXMARL_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)

# ThreadSanitizer over the tests of what runs on several threads: jobs with files made ahead,
# the job engine, the command dispatcher, the worker pool and its look-ahead.
TSAN_TESTS := app/ahead_jobs_test app/changing_inputs_test app/op_runner_test app/job_engine_test app/batch_job_test \
              app/dispatcher_test app/driver_test image-ops/lookahead_test \
              image-ops/output_writer_test image-ops/zip_writer_test image-ops/thread_pool_test

build-tsan:
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMARL_TSAN=ON \
	      -DPIXMARL_BUILD_SHELL=OFF -DPIXMARL_BUILD_BENCH=OFF -DPIXMARL_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target pixmarl-driver $(notdir $(TSAN_TESTS))

test-tsan:
	@set -e; for t in $(TSAN_TESTS); do \
	    echo "== ThreadSanitizer: $$t"; \
	    TSAN_OPTIONS=halt_on_error=1 $(BUILD_TSAN)/$$t --gtest_brief=1; \
	done

# The desktop program's end-to-end tests run after the rest, one at a time, on a quiet machine.
test-unit:
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600 -LE e2e
	ctest --test-dir $(BUILD) --output-on-failure -L e2e

test-asan:
	ctest --test-dir $(BUILD_ASAN) -j $(JOBS) --output-on-failure --timeout 900 -LE no-sanitize

test-frontend:
	@if [ -f frontend/package.json ]; then scripts/test-frontend.sh; fi

test-fuzz:
	@if [ -x scripts/run-fuzz.sh ]; then scripts/run-fuzz.sh short; fi

bench: deps-bench build
	@scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) build-fuzz
