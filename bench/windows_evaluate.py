#!/usr/bin/env python3
"""velmaro-cli evaluate of many recorded spots: the Linux build against the Windows build under wine.

Writes SPOTS spot JSON lines (the archive fixture's 72 spots, cycled, spread over the half hour before
--now), runs `evaluate` with each build on the same input, checks that they agree (JSON numbers at
most one unit in the last place apart; the display texts identical but the zone name) and prints
both times and their ratio in one run.

    python3 bench/windows_evaluate.py [--spots 200000] [--linux build/release/bin/velmaro-cli]
                                      [--windows build/windows/bin/velmaro-cli.exe]
"""
import argparse
import datetime
import json
import math
import os
import pathlib
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
NOW = datetime.datetime(2026, 10, 12, 0, 10, tzinfo=datetime.timezone.utc)


def write_spots(path, count):
    fixture = REPO / "tests" / "fixtures" / "archive" / "rbn_archive_sample_spots.jsonl"
    spots = [json.loads(line) for line in fixture.read_text().splitlines() if line.strip()]
    with open(path, "w") as out:
        for index in range(count):
            spot = dict(spots[index % len(spots)])
            # Spread evenly over the 30 minutes before NOW, newest last.
            seconds = 1800 - (1800 * index) // count
            spot["timestamp"] = (NOW - datetime.timedelta(seconds=seconds)).isoformat()
            out.write(json.dumps(spot, separators=(",", ":")) + "\n")


def run(command, spots_file, env=None):
    with open(spots_file, "rb") as spots:
        started = time.monotonic()
        result = subprocess.run(command, stdin=spots, capture_output=True, env=env, check=False)
        elapsed = time.monotonic() - started
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return result.stdout.decode("utf-8"), elapsed


def ulps_apart(left, right):
    if left == right:
        return 0
    if not (math.isfinite(left) and math.isfinite(right)):
        return math.inf
    return abs(left - right) / math.ulp(max(abs(left), abs(right)))


def compare(linux, windows, where="", zone_names=(), tally=None):
    """Differences between two JSON values beyond one unit in the last place (texts: zone names aside).
    TALLY, a dict, counts the numbers compared and those with the very same value."""
    tally = {"numbers": 0, "identical": 0} if tally is None else tally
    if isinstance(linux, dict) and isinstance(windows, dict):
        if linux.keys() != windows.keys():
            return [f"{where}: keys differ"]
        return [d for key in linux for d in compare(linux[key], windows[key], f"{where}.{key}", zone_names, tally)]
    if isinstance(linux, list) and isinstance(windows, list):
        if len(linux) != len(windows):
            return [f"{where}: {len(linux)} against {len(windows)} entries"]
        return [d for i, (a, b) in enumerate(zip(linux, windows)) for d in compare(a, b, f"{where}[{i}]", zone_names, tally)]
    if isinstance(linux, (int, float)) and isinstance(windows, (int, float)) and not isinstance(linux, bool):
        tally["numbers"] += 1
        tally["identical"] += linux == windows
        return [] if ulps_apart(float(linux), float(windows)) <= 1 else [f"{where}: {linux!r} against {windows!r}"]
    if isinstance(linux, str) and isinstance(windows, str) and linux != windows:
        for linux_zone, windows_zone in zone_names:
            if linux.replace(linux_zone, windows_zone) == windows:
                return []
        return [f"{where}: {linux!r} against {windows!r}"]
    return [] if linux == windows else [f"{where}: {linux!r} against {windows!r}"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--spots", type=int, default=200_000)
    parser.add_argument("--linux", default=str(REPO / "build" / "release" / "bin" / "velmaro-cli"))
    parser.add_argument("--windows", default=str(REPO / "build" / "windows" / "bin" / "velmaro-cli.exe"))
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--station", default="berlin")
    arguments = parser.parse_args()

    environment = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", TZ="UTC")
    with tempfile.TemporaryDirectory() as folder:
        spots_file = pathlib.Path(folder) / "spots.jsonl"
        write_spots(spots_file, arguments.spots)
        size_mb = spots_file.stat().st_size / 1e6
        options = ["evaluate", "--now", NOW.isoformat().replace("+00:00", "Z"), "--station", arguments.station]
        # A first run of each, so wine's start-up and the file cache count in neither figure.
        run([arguments.wine, arguments.windows, "--help"], spots_file, environment)
        linux_json, linux_seconds = run([arguments.linux, *options], spots_file, environment)
        windows_json, windows_seconds = run([arguments.wine, arguments.windows, *options], spots_file, environment)
        tally = {"numbers": 0, "identical": 0}
        differences = compare(json.loads(linux_json), json.loads(windows_json), tally=tally)
        display = ["--format", "display"]
        linux_display, _ = run([arguments.linux, *options, *display], spots_file, environment)
        windows_display, _ = run([arguments.wine, arguments.windows, *options, *display], spots_file, environment)
        # The zone's name as each system reports it (wine calls TZ=UTC "UT").
        zone_names = [("UTC", "Coordinated Universal Time"), ("UTC", "Greenwich Standard Time"),
                      ("UTC", "GMT Standard Time"), ("UTC", "UT")]
        differences += compare(json.loads(linux_display), json.loads(windows_display), "display", zone_names)

    print(f"evaluate of {arguments.spots} spots ({size_mb:.1f} MB of JSON lines), station {arguments.station}:")
    print(f"  Linux            {linux_seconds:8.2f} s")
    print(f"  Windows (wine)   {windows_seconds:8.2f} s")
    print(f"  ratio            {windows_seconds / linux_seconds:8.2f}")
    if differences:
        print(f"{len(differences)} differences beyond one unit in the last place:")
        for difference in differences[:20]:
            print("  " + (difference if len(difference) <= 300 else difference[:300] + "..."))
        return 1
    print(f"  numbers          {tally['identical']} of {tally['numbers']} identical")
    print("  results agree (numbers at most one unit in the last place apart, texts identical but the zone name)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
