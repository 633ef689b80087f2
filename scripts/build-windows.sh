#!/usr/bin/env bash
# Builds Velmaro for 64-bit Windows on a Debian 12 machine: velmaro.exe, velmaro-cli.exe and the tests,
# then build/windows/dist/velmaro-VERSION-windows-x64.zip and the per-user installer beside it.
#
# The libraries and Qt have no Windows builds in Debian, so this script fetches Debian's own source
# packages of the versions the Linux build uses (through a private apt configuration with deb-src
# entries for this release: the machine's apt sources stay as they are) and cross-builds them once
# with the MinGW-w64 compiler into a cache outside the checkout:
#   ${VELMARO_WINDOWS_CACHE:-~/.cache/velmaro/windows}/
#     src/       unpacked source packages, one folder per package version
#     build/     their build folders
#     prefix/    the installed Windows libraries, headers and Qt (the CMake preset's search root)
#     stamps/    one file per finished step, named after the package version: reruns skip them
# A clean clone reuses the cache; a second run only builds Velmaro. No binary comes from anywhere
# but Debian's archive.
#
# Usage: bash scripts/build-windows.sh [STEP...]
#   Without steps all run in order: deps sources fmt spdlog headers re2 simdjson libzip curl icu
#   openssl mosquitto httplib valijson googletest qtbase velmaro package. VELMARO_WINDOWS_GUI=OFF leaves the desktop program out
#   (velmaro-cli and the engine's tests need no Qt).
set -euo pipefail

repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache_dir=${VELMARO_WINDOWS_CACHE:-$HOME/.cache/velmaro/windows}
src_root=$cache_dir/src
build_root=$cache_dir/build
prefix=$cache_dir/prefix
stamps=$cache_dir/stamps
host=x86_64-w64-mingw32
jobs=${VELMARO_WINDOWS_JOBS:-$(nproc)}
# Long builds take only the CPU time nothing else wants.
nice_cmd=(nice -n "${VELMARO_WINDOWS_NICE:-19}")

log() { printf '[build-windows %(%H:%M:%S)T] %s\n' -1 "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- deps: the cross compiler, wine, the installer makers and the tools the source builds use -----
step_deps() {
  bash "$repo_dir/scripts/install-deps.sh"
  local packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
    wine wine64 nsis wixl
    dpkg-dev unicode-data python3 perl zip unzip xvfb xauth
    autoconf automake libtool
  )
  local missing=()
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # The POSIX-threads flavour of the compiler: std::thread and std::mutex need it.
  if ! "$host-g++-posix" --version >/dev/null 2>&1; then
    echo "error: $host-g++-posix is missing" >&2
    exit 1
  fi
}

# --- sources: a private apt configuration whose only entries are deb-src lines of this release -----
apt_dir=$cache_dir/apt
apt_options() {
  printf '%s\n' -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
    -o Dir::State::status=/var/lib/dpkg/status -o APT::Sandbox::User=root
}
private_apt_cache() {
  local options
  mapfile -t options < <(apt_options)
  apt-cache "${options[@]}" "$@"
}
private_apt() {
  apt-get -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
    -o Dir::State::status=/var/lib/dpkg/status -o APT::Sandbox::User=root "$@"
}

step_sources() {
  # shellcheck source=/dev/null
  . /etc/os-release
  local codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt_dir/sources.list.new" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  local lists_stamp=$stamps/apt-lists-$codename
  # The source lists are read again after a day, so security updates' sources are found.
  if [ ! -f "$lists_stamp" ] || [ -n "$(find "$lists_stamp" -mmin +1440)" ]; then
    log "reading the source package lists of $codename"
    private_apt update -qq
    touch "$lists_stamp"
  fi
}

# Fetches and unpacks a source package under src/ once, and sets source_dir and source_version.
# The version tried first is the one of the installed Linux binary package (the same library on both
# systems); when the archive no longer holds that revision (or a mirror does not serve it), the newest
# revision of the same upstream version, then the newest of the release.
resolve_source() {
  local source_package=$1 binary_package=${2:-}
  local available wanted="" candidates=()
  available=$(private_apt_cache showsrc "$source_package" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -Vr)
  if [ -n "$binary_package" ]; then
    wanted=$(dpkg-query -W -f='${source:Version}' "$binary_package" 2>/dev/null || true)
  fi
  if [ -n "$wanted" ]; then
    candidates+=("$wanted")
    mapfile -t -O ${#candidates[@]} candidates < <(grep -F -- "${wanted%-*}-" <<<"$available" || true)
  fi
  mapfile -t -O ${#candidates[@]} candidates <<<"$available"
  local version
  for version in "${candidates[@]}"; do
    [ -n "$version" ] || continue
    local dir=$src_root/$source_package-$version
    if [ ! -f "$dir/.velmaro-unpacked" ]; then
      grep -qxF -- "$version" <<<"$available" || continue
      rm -rf "$dir" "$dir.tmp"
      mkdir -p "$dir.tmp"
      if ! (cd "$dir.tmp" && private_apt source -qq "$source_package=$version" >/dev/null); then
        log "$source_package $version: not served, trying the next version"
        rm -rf "$dir.tmp"
        continue
      fi
      local unpacked
      unpacked=$(find "$dir.tmp" -mindepth 1 -maxdepth 1 -type d | head -1)
      mv "$unpacked" "$dir"
      rm -rf "$dir.tmp"
      touch "$dir/.velmaro-unpacked"
    fi
    source_dir=$dir
    source_version=$version
    return 0
  done
  echo "error: no source of $source_package could be fetched" >&2
  exit 1
}

stamp_done() { [ -f "$stamps/$1" ]; }
stamp_set() { touch "$stamps/$1"; }

# The CMake toolchain file the libraries share. The library builds keep a copy in the cache, so an
# interrupted build resumes from any clone (a build folder remembers the toolchain's path).
toolchain=$cache_dir/mingw-w64-x86_64.cmake
mkdir -p "$cache_dir"
cmp -s "$repo_dir/cmake/mingw-w64-x86_64.cmake" "$toolchain" || cp "$repo_dir/cmake/mingw-w64-x86_64.cmake" "$toolchain"

cmake_cross() {
  local src=$1 build=$2
  shift 2
  "${nice_cmd[@]}" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DVELMARO_WINDOWS_PREFIX="$prefix" "$@"
  "${nice_cmd[@]}" cmake --build "$build" -j"$jobs"
  "${nice_cmd[@]}" cmake --install "$build"
}

# Builds one CMake library from its Debian source package: NAME SOURCE_PACKAGE BINARY_PACKAGE [CMAKE ARGS].
cmake_library() {
  local name=$1 source_package=$2 binary_package=$3
  shift 3
  resolve_source "$source_package" "$binary_package"
  local version=$source_version
  local stamp=$name-$version
  if stamp_done "$stamp"; then
    log "$name $version: done before"
    return
  fi
  log "$name $version: building"
  # A configured build folder continues where an interrupted build stopped.
  if [ ! -f "$build_root/$name/build.ninja" ]; then
    rm -rf "${build_root:?}/$name"
  fi
  cmake_cross "$source_dir" "$build_root/$name" "$@"
  stamp_set "$stamp"
  log "$name $version: done"
}

# --- the libraries: static where they can be, so only Qt, ICU and the compiler's runtime ship as DLLs ---
# zlib comes from Debian's own Windows build (libz-mingw-w64-dev), linked statically.
mingw_zlib=(-DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include)

step_fmt() {
  cmake_library fmt fmtlib libfmt-dev -DBUILD_SHARED_LIBS=OFF -DFMT_DOC=OFF -DFMT_TEST=OFF
}

# spdlog with the separate fmt, as Debian's Linux build.
step_spdlog() {
  cmake_library spdlog spdlog libspdlog-dev -DSPDLOG_BUILD_SHARED=OFF -DSPDLOG_FMT_EXTERNAL=ON \
    -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF
}

step_simdjson() {
  cmake_library simdjson simdjson libsimdjson-dev -DBUILD_SHARED_LIBS=OFF -DSIMDJSON_JUST_LIBRARY=ON \
    -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_BUILD_STATIC_LIB=ON
}

# libzip with Windows' own crypto (no OpenSSL) and Debian's zlib.
step_libzip() {
  cmake_library libzip libzip libzip-dev -DBUILD_SHARED_LIBS=OFF "${mingw_zlib[@]}" \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

# curl over Schannel: Windows' own TLS and certificate store. HTTP(S) is all the program asks of it.
step_curl() {
  cmake_library curl curl libcurl4-openssl-dev -DBUILD_SHARED_LIBS=OFF -DCURL_STATICLIB=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DCURL_ZLIB=ON \
    "${mingw_zlib[@]}" -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

# The header-only libraries, installed from their source packages so the cross build finds their
# CMake packages inside the Windows prefix.
step_headers() {
  cmake_library nlohmann_json nlohmann-json3 nlohmann-json3-dev -DJSON_BuildTests=OFF -DJSON_Install=ON
  cmake_library date howardhinnant-date libhowardhinnant-date-dev -DBUILD_TZ_LIB=OFF -DENABLE_DATE_TESTING=OFF
  cmake_library cli11 cli11 libcli11-dev -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF \
    -DCLI11_BUILD_DOCS=OFF -DCLI11_PRECOMPILED=OFF
}

# re2's Unicode tables are generated (Debian's source leaves them out) from the scripts beside them
# and the unicode-data package, through its Makefile, which also writes re2.pc.
step_re2() {
  resolve_source re2 libre2-dev
  local version=$source_version stamp=re2-$source_version
  if stamp_done "$stamp"; then
    log "re2 $version: done before"
    return
  fi
  log "re2 $version: building"
  local build=$build_root/re2
  rm -rf "$build"
  cp -a "$source_dir" "$build"
  local cxx=$host-g++-posix
  [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] || cxx="$CMAKE_CXX_COMPILER_LAUNCHER $cxx"
  "${nice_cmd[@]}" make -C "$build" -j"$jobs" REBUILD_TABLES=1 CXX="$cxx" AR="$host-gcc-ar-posix" \
    CXXFLAGS="-O3 -std=c++17" obj/libre2.a
  make -C "$build" REBUILD_TABLES=1 prefix="$prefix" static-install
  stamp_set "$stamp"
  log "re2 $version: done"
}

# ICU: a native build first for its tools (the data builder runs on this machine), then the cross
# build of its common library and data as DLLs (the data library alone is 30 MB; two executables
# share it).
step_icu() {
  resolve_source icu libicu-dev
  local version=$source_version stamp=icu-$source_version
  if stamp_done "$stamp"; then
    log "icu $version: done before"
    return
  fi
  log "icu $version: building"
  local native=$build_root/icu-native cross=$build_root/icu-cross
  mkdir -p "$native" "$cross"
  local cc=gcc cxx=g++ xcc=$host-gcc-posix xcxx=$host-g++-posix
  if [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    cc="$CMAKE_CXX_COMPILER_LAUNCHER gcc"
    cxx="$CMAKE_CXX_COMPILER_LAUNCHER g++"
    xcc="$CMAKE_CXX_COMPILER_LAUNCHER $xcc"
    xcxx="$CMAKE_CXX_COMPILER_LAUNCHER $xcxx"
  fi
  # Configured folders continue where an interrupted build stopped.
  [ -f "$native/Makefile" ] || (cd "$native" && CC="$cc" CXX="$cxx" "${nice_cmd[@]}" "$source_dir/source/configure" \
    --disable-tests --disable-samples --disable-extras >/dev/null)
  "${nice_cmd[@]}" make -C "$native" -j"$jobs" >/dev/null
  [ -f "$cross/Makefile" ] || (cd "$cross" && CC="$xcc" CXX="$xcxx" CXXFLAGS="-O2 -std=c++17" CFLAGS=-O2 "${nice_cmd[@]}" \
    "$source_dir/source/configure" --host="$host" --with-cross-build="$native" --prefix="$prefix" \
    --enable-shared --disable-static --disable-tests --disable-samples --disable-extras \
    --disable-tools --with-data-packaging=library >/dev/null)
  # The program uses the common library (and its Unicode data) only: i18n and the I/O library
  # are left out of the cross build.
  # The top-level make, which is not run, would make the output folders.
  mkdir -p "$cross/lib" "$cross/bin"
  local part
  for part in stubdata common data; do
    "${nice_cmd[@]}" make -C "$cross/$part" -j"$jobs" >/dev/null
  done
  for part in common data; do
    make -C "$cross/$part" install >/dev/null
  done
  # The pkg-config and CMake lookups read these.
  make -C "$cross" install-local >/dev/null 2>&1 || true
  stamp_set "$stamp"
  log "icu $version: done"
}

# OpenSSL only for the tests' HTTPS server (the program itself uses Schannel).
step_openssl() {
  resolve_source openssl libssl-dev
  local version=$source_version stamp=openssl-$source_version
  if stamp_done "$stamp"; then
    log "openssl $version: done before"
    return
  fi
  log "openssl $version: building"
  local build=$build_root/openssl
  mkdir -p "$build"
  # A configured folder continues where an interrupted build stopped.
  [ -f "$build/Makefile" ] || (cd "$build" && "${nice_cmd[@]}" perl "$source_dir/Configure" mingw64 --cross-compile-prefix="$host-" \
    --prefix="$prefix" --libdir=lib no-tests no-engine no-module shared >/dev/null)
  "${nice_cmd[@]}" make -C "$build" -j"$jobs" CC="$host-gcc-posix" build_libs >/dev/null
  make -C "$build" CC="$host-gcc-posix" install_dev install_runtime_libs >/dev/null
  stamp_set "$stamp"
  log "openssl $version: done"
}

# libmosquitto, the MQTT client library, static, with TLS through the OpenSSL above and threading
# through MinGW's own POSIX threads (its CMake file names a Visual C++ pthreads build instead). The
# broker, its tools and the C++ wrapper are left out.
step_mosquitto() {
  resolve_source mosquitto libmosquitto-dev
  local version=$source_version stamp=mosquitto-$source_version
  if stamp_done "$stamp"; then
    log "mosquitto $version: done before"
    return
  fi
  log "mosquitto $version: building"
  local patched=$build_root/mosquitto-source
  rm -rf "$patched" "${build_root:?}/mosquitto"
  cp -a "$source_dir" "$patched"
  sed -i -e 's|set (PTHREAD_LIBRARIES C:.*)|set (PTHREAD_LIBRARIES pthread)|' \
    -e 's|set (PTHREAD_INCLUDE_DIR C:.*)|set (PTHREAD_INCLUDE_DIR "")|' "$patched/CMakeLists.txt"
  cmake_cross "$patched" "$build_root/mosquitto" -DWITH_STATIC_LIBRARIES=ON -DWITH_TLS=ON \
    -DOPENSSL_ROOT_DIR="$prefix" -DWITH_THREADING=ON -DWITH_CJSON=OFF -DWITH_BROKER=OFF -DWITH_CLIENTS=OFF \
    -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF -DWITH_SRV=OFF
  # The static library with what it links, for pkg-config (the installed .pc names the DLL).
  cat >"$prefix/lib/pkgconfig/libmosquitto.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: mosquitto
Description: mosquitto MQTT library (C bindings), static
Version: ${version%%-*}
Cflags: -I\${includedir} -DLIBMOSQUITTO_STATIC
Libs: -L\${libdir} -lmosquitto_static -lssl -lcrypto -lws2_32 -lpthread
PC
  stamp_set "$stamp"
  log "mosquitto $version: done"
}

# cpp-httplib header-only, without TLS or compression (the local JSON service serves plain HTTP on
# 127.0.0.1), with a pkg-config file in place of Debian's, which names its compiled library.
step_httplib() {
  resolve_source cpp-httplib libcpp-httplib-dev
  local version=$source_version stamp=httplib-$source_version
  if stamp_done "$stamp"; then
    log "cpp-httplib $version: done before"
    return
  fi
  install -D -m 644 "$source_dir/httplib.h" "$prefix/include/httplib.h"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP server and client library, header-only
Version: ${version%%+*}
Cflags: -I\${includedir}
Libs: -lws2_32
PC
  stamp_set "$stamp"
  log "cpp-httplib $version: done"
}

# valijson (the tests' JSON Schema checks) is headers only and the same on both systems. Its source
# package is not always served in full, so the headers and CMake package of the installed
# libvalijson-dev are copied into the prefix.
step_valijson() {
  local version
  version=$(dpkg-query -W -f='${Version}' libvalijson-dev)
  local stamp=valijson-$version
  if stamp_done "$stamp"; then
    log "valijson $version: done before"
    return
  fi
  rm -rf "$prefix/include/valijson" "$prefix/share/cmake/valijson"
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -a /usr/include/valijson "$prefix/include/"
  cp -a /usr/share/cmake/valijson "$prefix/share/cmake/"
  stamp_set "$stamp"
  log "valijson $version: done"
}

# GoogleTest from the sources Debian installs with libgtest-dev.
step_googletest() {
  local version
  version=$(dpkg-query -W -f='${Version}' googletest)
  local stamp=googletest-$version
  if stamp_done "$stamp"; then
    log "googletest $version: done before"
    return
  fi
  log "googletest $version: building"
  rm -rf "$build_root/googletest"
  cmake_cross /usr/src/googletest "$build_root/googletest" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=ON
  stamp_set "$stamp"
  log "googletest $version: done"
}

# --- qtbase: Widgets and Test with the Windows platform and style plugins ----------------------------
# The same version as Debian's Qt, whose host tools (moc, rcc, uic) the cross build runs. Tablet
# support is off: Debian's source drops the Wintab header it needs. Qt's bundled FreeType is built so
# that the font engine wine draws text with (windows:fontengine=freetype) is there. DirectWrite 3 is
# off: with this MinGW, Qt 6.4's Windows platform plugin then links against a font database class
# that its Gui library does not export.
step_qtbase() {
  resolve_source qt6-base qt6-base-dev
  local version=$source_version src=$source_dir
  local stamp=qtbase-$version
  if stamp_done "$stamp"; then
    log "qtbase $version: done before"
    return
  fi
  log "qtbase $version: building (the longest step)"
  local build=$build_root/qtbase
  # A configured build folder continues where an interrupted build stopped.
  if [ ! -f "$build/build.ninja" ]; then
    rm -rf "$build"
    "${nice_cmd[@]}" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DVELMARO_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -dumpmachine)/cmake" \
      -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
      -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
      -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF -DFEATURE_zstd=OFF \
      -DFEATURE_icu=OFF -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF -DFEATURE_system_zlib=OFF \
      -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_libpng=OFF \
      -DFEATURE_system_jpeg=OFF -DFEATURE_sql_sqlite=OFF
  fi
  "${nice_cmd[@]}" cmake --build "$build" -j"$jobs"
  "${nice_cmd[@]}" cmake --install "$build"
  stamp_set "$stamp"
  log "qtbase $version: done"
}

# --- velmaro: the program, velmaro-cli and the tests with the windows preset ----------------------
# VELMARO_WINDOWS_GUI=OFF builds velmaro-cli and the engine's tests only (no Qt needed).
step_velmaro() {
  log "velmaro: configuring and building (build/windows)"
  (cd "$repo_dir" && VELMARO_WINDOWS_CACHE=$cache_dir "${nice_cmd[@]}" cmake --preset windows \
    -DVELMARO_BUILD_GUI="${VELMARO_WINDOWS_GUI:-ON}" >/dev/null)
  (cd "$repo_dir" && "${nice_cmd[@]}" cmake --build --preset windows -j"$jobs")
}

# --- package: the portable zip and the per-user installer in build/windows/dist -------------------
step_package() {
  local build=$repo_dir/build/windows
  local version
  version=$(sed -n 's/^project(velmaro VERSION \([0-9.]*\).*/\1/p' "$repo_dir/CMakeLists.txt")
  local name=velmaro-$version-windows-x64
  local dist=$build/dist
  rm -rf "$dist"
  mkdir -p "$dist"
  log "package: installing into $dist/$name"
  cmake --install "$build" --prefix "$dist/$name" --strip >/dev/null
  # --strip strips the project's own programs only: the DLLs beside them (the C++ runtime alone
  # carries 20 MB of symbols) lose their symbol tables too.
  find "$dist/$name" -name '*.dll' -exec "$host-strip" --strip-unneeded {} +
  (cd "$dist" && rm -f "$name.zip" && zip -qr9 "$name.zip" "$name")
  log "package: installer"
  makensis -V2 -DSTAGE="$dist/$name" -DOUTFILE="$dist/$name-setup.exe" "$build/velmaro.nsi"
  log "package: $(du -sh "$dist/$name.zip" | cut -f1) zip, $(du -sh "$dist/$name-setup.exe" | cut -f1) installer, $(du -sh "$dist/$name" | cut -f1) installed"
}

# --- main ----------------------------------------------------------------------------------------
main() {
  local all_steps=(deps sources fmt spdlog headers re2 simdjson libzip curl icu openssl mosquitto httplib valijson
    googletest qtbase velmaro package)
  local steps=("$@")
  [ ${#steps[@]} -gt 0 ] || steps=("${all_steps[@]}")
  mkdir -p "$src_root" "$build_root" "$prefix" "$stamps"
  # The shared compiler cache, when there is one, serves the cross builds too.
  if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  fi
  local step started
  for step in "${steps[@]}"; do
    started=$SECONDS
    case "$step" in
      sources | deps) "step_$step" ;;
      *)
        # Every later step reads the source lists.
        [ -f "$apt_dir/sources.list" ] || step_sources
        "step_$step"
        ;;
    esac
    log "step $step took $((SECONDS - started)) s"
  done
}

# On one line with the exit, so bash has read the whole file before anything runs (a long build
# may be running while the script is edited).
main "$@"; exit $?
