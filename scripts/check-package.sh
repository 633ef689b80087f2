#!/usr/bin/env bash
# Builds the Debian package of a finished build and checks it as a user's machine would see it:
#
#   bash scripts/check-package.sh BUILD_DIR [VERSION] [APPLICATION_ID]
#
# cpack -G DEB packs what `cmake --install` would install (it builds nothing), then the package is
# unpacked with dpkg-deb -x into a scratch root, away from the source and build folders. From there
# velmaro-cli must run on the packaged files alone: --version, and resolve with the start-up copies
# from usr/share/velmaro. The desktop entry, the metainfo, the icons and the manual pages must lie
# where the desktop and man look, and every library the executables load must come from a package
# the Depends line names. Exits 77 (skipped) without dpkg-deb.
set -euo pipefail
# With pipefail, a reader that stops early (grep -q, head) can fail its writer with SIGPIPE at
# random: text is searched from here-strings, and every reader in a pipe reads to the end.

build=$(cd "${1:?usage: check-package.sh BUILD_DIR [VERSION] [APPLICATION_ID]}" && pwd)
version=${2:-}
app_id=${3:-net.velmaro.Velmaro}

for tool in dpkg-deb dpkg-shlibdeps cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (bash scripts/install-deps.sh)"
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Into its own folder, so the test neither depends on nor disturbs a package built by hand.
output=$build/package-check
rm -rf "$output"
mkdir -p "$output"
started=$SECONDS
(cd "$build" && cpack -G DEB -B "$output" >"$output/cpack.log" 2>&1) || {
  cat "$output/cpack.log" >&2
  fail "cpack -G DEB failed"
}
package=$(find "$output" -maxdepth 1 -name '*.deb' -print -quit)
[ -n "$package" ] || fail "cpack wrote no .deb into $output"
echo "package: $(basename "$package"), $(stat -c %s "$package") bytes, built in $((SECONDS - started)) s"

depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
[ -n "$depends" ] || fail "the package names no dependencies"
[ "$(dpkg-deb -f "$package" Package)" = velmaro ] || fail "package name"
if [ -n "$version" ]; then
  [ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$package" Version)"
fi

root=$scratch/root
dpkg-deb -x "$package" "$root"

# Where the desktop, the icon theme and man look.
for file in \
  usr/bin/velmaro usr/bin/velmaro-cli \
  "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
  usr/share/man/man1/velmaro.1.gz usr/share/man/man1/velmaro-cli.1.gz \
  usr/share/velmaro/data/cty.dat usr/share/velmaro/data/cty_metadata.json usr/share/velmaro/data/rbn_nodes.json \
  usr/share/velmaro/assets/velmaro_icon_compass.png usr/share/velmaro/assets/world/land-50m.json \
  usr/share/doc/velmaro/copyright; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
for size in 16 32 48 64 128 256 512; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ -f "$icon" ] || fail "the package lacks the ${size} px icon"
  # PNG header: width and height as big-endian 32-bit numbers at bytes 16 and 20.
  [ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ' | sed 's/^ //')" = "0 0 $((size >> 8)) $((size & 255)) 0 0 $((size >> 8)) $((size & 255))" ] ||
    fail "the ${size} px icon is not ${size} x ${size}"
done
[ ! -e "$root/usr/bin/data" ] && [ ! -e "$root/usr/bin/assets" ] || fail "data beside the executables"
grep -qx "Icon=$app_id" "$root/usr/share/applications/$app_id.desktop" || fail "the desktop entry's icon"
grep -qx "Exec=velmaro" "$root/usr/share/applications/$app_id.desktop" || fail "the desktop entry's command"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metainfo does not launch the desktop entry"
# A new version in project() needs its release entry in the metainfo.
if [ -n "$version" ]; then
  grep -q "<release version=\"$version\" date=" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the metainfo has no release $version"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
fi

# Run from the scratch root with a clean environment: an empty per-user folder (so no cached
# reference file), and a working folder outside the source and build trees.
home=$scratch/home
mkdir -p "$home"
run() {
  (cd "$scratch" && env -i PATH=/usr/bin:/bin HOME="$home" LOCALAPPDATA="$home/local" "$@")
}
printed=$(run "$root/usr/bin/velmaro-cli" --version) || fail "velmaro-cli --version failed"
[ -z "$version" ] || [ "$printed" = "$version" ] || fail "velmaro-cli --version printed '$printed'"

# DL1ABC resolves through the packaged country file, DK9IP also as a skimmer of the node list.
resolved=$(run "$root/usr/bin/velmaro-cli" resolve --station berlin DL1ABC DK9IP) || fail "velmaro-cli resolve failed"
echo "$resolved"
grep -q '^{"call":"DL1ABC","cty":{.*"entity_name":"Fed. Rep. of Germany"' <<<"$resolved" ||
  fail "DL1ABC did not resolve with the packaged country file"
grep '"call":"DK9IP"' <<<"$resolved" | grep '"skimmer":{"original_callsign":"DK9IP".*"maidenhead_locator":"JN48FX"' >/dev/null ||
  fail "DK9IP did not resolve with the packaged node list"
[ ! -e "$home/local" ] || fail "resolve wrote into the per-user folder"

# VELMARO_RESOURCE_DIR overrides the installed layout: an empty folder has no start-up copies.
mkdir -p "$scratch/empty"
if errors=$(run VELMARO_RESOURCE_DIR="$scratch/empty" "$root/usr/bin/velmaro-cli" resolve DL1ABC 2>&1); then
  fail "resolve succeeded without start-up copies"
fi
grep -q "no usable country file" <<<"$errors" || fail "unexpected error without start-up copies: $errors"

# The desktop program finds its icon, badge and land outlines in usr/share/velmaro/assets.
shown=$(run QT_QPA_PLATFORM=offscreen "$root/usr/bin/velmaro" --screenshot-map "$scratch/map.png" 2>&1) ||
  fail "velmaro --screenshot-map failed: $shown"
[ -s "$scratch/map.png" ] || fail "velmaro wrote no screenshot"
if grep -Eq "missing|not bundled|Could not" <<<"$shown"; then
  fail "velmaro did not find its packaged assets: $shown"
fi

# Every library the executables link directly belongs to a package the Depends line names (the
# libraries those load are their packages' own dependencies).
for executable in velmaro velmaro-cli; do
  needed=$(readelf -d "$root/usr/bin/$executable" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  while read -r library; do
    # dpkg knows a library by the path its package ships (/lib or /usr/lib on a merged /usr).
    owner=$( (dpkg -S "$library" || dpkg -S "$(readlink -f "$library")") 2>/dev/null | sed -n '1s/:.*//p')
    [ -n "$owner" ] || fail "$executable loads $library, which no installed package owns"
    # The Depends line may name the package or a name it provides (libspdlog1.10-fmt9).
    satisfied=false
    for name in "$owner" $(dpkg-query -W -f='${Provides}' "$owner" | sed 's/([^)]*)//g; s/,/ /g'); do
      if tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | grep -xF "$name" >/dev/null; then
        satisfied=true
      fi
    done
    $satisfied || fail "$executable needs $owner ($library), not in Depends"
  done < <(ldd "$root/usr/bin/$executable" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' |
    while read -r soname path; do
      if grep -qxF "$soname" <<<"$needed"; then echo "$path"; fi
    done)
done
echo "package checks passed"
