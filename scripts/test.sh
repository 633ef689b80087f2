#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: the optimised build, the
# AddressSanitizer + UBSan build, and the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-layering  # an include that runs upwards fails before anything builds
bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

# Each stage reports its length, so a slow run shows where its time went.
stage_started=0  # the first stage reports the layering check and the installs
stage() {
  echo "== $1 (previous stage took $((SECONDS - stage_started)) s)"
  stage_started=${SECONDS}
}

run_preset() {
  local preset=$1
  shift
  stage "${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}" "$@"
  stage "${preset}: test"
  ctest --preset "${preset}"
}

run_preset release
run_preset asan
run_preset tsan

# Every fuzz target for about 20 seconds under AddressSanitizer + UBSan (clang's libFuzzer); the fuzz
# preset builds only what the targets need.
stage "fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${jobs}"
stage "fuzz: run"
FUZZ_SEED=${FUZZ_SEED:-1} fuzz/run.sh 20
stage "done after ${SECONDS} s"
