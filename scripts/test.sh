#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: the optimised build, the
# AddressSanitizer + UBSan build, and the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-layering  # an include that runs upwards fails before anything builds
bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

run_preset() {
  local preset=$1
  shift
  echo "== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}" "$@"
  echo "== ${preset}: test"
  ctest --preset "${preset}"
}

run_preset release
run_preset asan
run_preset tsan

# Every fuzz target for about 20 seconds under AddressSanitizer + UBSan (clang's libFuzzer); the fuzz
# preset builds only what the targets need.
echo "== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${jobs}"
echo "== fuzz: run"
FUZZ_SEED=${FUZZ_SEED:-1} fuzz/run.sh 20
