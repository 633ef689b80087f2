#!/usr/bin/env bash
# Installs the Debian 12 / Ubuntu packages Velmaro needs to build, test and run.
# Idempotent: when every package is already there it changes nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  libcurl4-openssl-dev ca-certificates libssl-dev openssl
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libre2-dev libhowardhinnant-date-dev libcli11-dev libicu-dev
  libzip-dev libsimdjson-dev
  # MQTT publishing (libmosquitto), and the broker and its tools the MQTT tests run on loopback
  libmosquitto-dev mosquitto mosquitto-clients
  # rotctld and rigctld, the Hamlib daemons the station-control tests talk to
  libhamlib-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  # the local JSON service's HTTP server; the JSON Schema validator and the browser of its tests
  libcpp-httplib-dev libvalijson-dev chromium
  xvfb xauth fonts-dejavu-core
  python3
  # libFuzzer and the sanitizer runtimes for clang (only recommended by clang, so named here)
  clang libclang-rt-14-dev
  # desktop entry and metainfo validators, manual page formatting, cpack -G DEB (dpkg-shlibdeps, file)
  desktop-file-utils appstream groff-base dpkg-dev file
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep "install ok installed" >/dev/null; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
