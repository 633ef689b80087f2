#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for SECONDS each, one after another, starting from the
# seeds in fuzz/corpus/<target>. New inputs, logs and any crashing input go to a scratch folder
# (FUZZ_WORK_DIR, default build/fuzz/fuzz-work), never into the repository. Exits 1 when any target
# found something; its input is named in the summary.
#   fuzz/run.sh 600                   # ten minutes each
#   fuzz/run.sh 60 feed_line cty      # just these
# FUZZ_BUILD_DIR: where the fuzz preset built (default build/fuzz).
# FUZZ_SEED: a fixed random seed, so that a short run (CI's) follows the same inputs every time and
# a longer local run with the same seed has already walked that path; unset, every run explores anew.
set -euo pipefail
usage="usage: fuzz/run.sh SECONDS [TARGET...]"
seconds=${1:?$usage}
shift
here=$(cd "$(dirname "$0")" && pwd)
build=${FUZZ_BUILD_DIR:-$here/../build/fuzz}
work=${FUZZ_WORK_DIR:-$build/fuzz-work}

all_targets=(feed_line feed_framing cty cty_cache_files node_list node_cache_file iso8601 spot_json version_page)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all_targets[@]}")

dictionary_of() {
  case $1 in
    feed_line | feed_framing) echo "$here/dict/feed_line.dict" ;;
    cty | cty_cache_files) echo "$here/dict/cty.dict" ;;
    node_list | node_cache_file | spot_json) echo "$here/dict/json.dict" ;;
    *) echo "" ;;
  esac
}

failed=()
for target in "${targets[@]}"; do
  binary=$build/bin/velmaro_fuzz_$target
  [[ -x $binary ]] || { echo "fuzz/run.sh: $binary is missing (cmake --preset fuzz && cmake --build --preset fuzz)" >&2; exit 2; }
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048
    -artifact_prefix="$work/$target/artifacts/")
  [[ -z ${FUZZ_SEED:-} ]] || options+=(-seed="$FUZZ_SEED")
  dictionary=$(dictionary_of "$target")
  [[ -z $dictionary ]] || options+=(-dict="$dictionary")
  # Long enough for a read pattern to grow past the pending-line bound when repeated.
  [[ $target != feed_framing ]] || options+=(-max_len=8192)
  status=0
  "$binary" "${options[@]}" "$work/$target/corpus" "$here/corpus/$target" >"$work/$target/log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log" | tail -1)
  if [[ $status -eq 0 ]]; then
    echo "fuzz ${target}: ${executions:-?} executions in ${seconds} s, nothing found"
  else
    echo "fuzz ${target}: FOUND SOMETHING (exit ${status}); log ${work}/${target}/log" >&2
    grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)" "$work/$target/log" >&2 || true
    failed+=("$target")
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
