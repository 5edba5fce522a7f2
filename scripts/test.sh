#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer + UndefinedBehaviorSanitizer, runs each
# fuzz target for a bounded time, then runs the tests (scripts/run-tests.sh) in a network namespace with only
# loopback (scripts/loopback-only.sh): the platform, camera and model tests under ThreadSanitizer, every test,
# and the clock-bound libraries again under a just-started monotonic clock. The last lines printed are the test
# summaries and what the tests sent.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-dependencies.sh

jobs=$(nproc)
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVKL_SANITIZE=ON >/dev/null
cmake --build build-tests -j "$jobs"

./scripts/fuzz.sh "${VKL_FUZZ_SECONDS:-20}"

# The layers whose work crosses threads (queues, camera deliveries, metadata and cache work) under
# ThreadSanitizer; only their test executables are built there, to keep the whole run short.
export VKL_TSAN_TESTS="test_platform_core test_platform_camera test_model"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVKL_TSAN=ON >/dev/null
# shellcheck disable=SC2086
cmake --build build-tsan -j "$jobs" --target $VKL_TSAN_TESTS early_main_queue_probe exit_quiescence_probe

# The tests run with only loopback to reach; anything that tries another address is listed and fails the run.
./scripts/loopback-only.sh --record build-tests/network-record.json ./scripts/run-tests.sh
