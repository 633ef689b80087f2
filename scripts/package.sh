#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs (not the tests) and packs them into a
# Debian package: build/release/velmaro_<version>_<arch>.deb. Install it with
#   sudo apt install ./build/release/velmaro_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" \
  --target velmaro velmaro-cli velmaro_runtime_files velmaro_manual_pages
cd build/release
cpack -G DEB
