#!/usr/bin/env bash
# Runs every fuzz target twice, each run SECONDS seconds long (default 30), so a target takes
# twice SECONDS:
# - seeded: from the test fixtures it reads (SEEDS below), its own seeds in
#   fuzz/corpus/<target>/ and the inputs earlier seeded runs found, kept in
#   $BUILD_DIR/fuzz-work/<target>/;
# - empty: from nothing, in a fresh empty folder ($BUILD_DIR/fuzz-empty/<target>/, emptied
#   before each run), so that what the seeds steer away from is reached too.
# Both runs use the target's dictionaries from fuzz/dict/. A crash, leak, timeout or undefined
# behaviour is kept under fuzz/crashes/ beside a .repro file holding the command that replays
# it, and the script fails; once fixed, the input joins fuzz/corpus/<target>/ as a seed.
#
# The targets come from the sanitizer build ($BUILD_DIR, default build-asan), which is
# configured with clang and -DVORNA_FUZZ=ON when it has none. FUZZ_JOBS runs go at a time
# (default: the number of cores); FUZZ_TARGETS="a b" runs only those.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-30}
BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${FUZZ_JOBS:-$(nproc)}

# The dictionaries of each target, from fuzz/dict/.
declare -A DICTS=(
  [feed_parser]="xml json date" [feed_date]="date"
  [article_text]="html" [page_meta]="html json date" [lead_text]="html" [main_text]="html"
  [summarizer]="html" [ioc_lines]="ioc" [article_scan]="ioc" [rule_scan]="ioc yaml"
  [dotenv]="dotenv" [feeds_yaml]="yaml" [sources_yaml]="yaml" [attack_map_yaml]="yaml" [twitter_yaml]="yaml"
  [secrets_json]="json" [taxii_envelope]="json" [virus_total_reply]="json" [urlhaus_reply]="json"
  [x_replies]="json" [taxii_server]="http" [head_framing]="http"
)

# The test fixtures and shipped files each target starts from (folders, read recursively).
HTML_SEEDS="tests/fixtures/collect/site/articles tests/fixtures/summarizer"
declare -A SEEDS=(
  [feed_parser]="tests/fixtures/feeds tests/fixtures/collect/site"
  [article_text]="$HTML_SEEDS" [page_meta]="$HTML_SEEDS" [lead_text]="$HTML_SEEDS" [main_text]="$HTML_SEEDS"
  [summarizer]="tests/fixtures/summarizer" [article_scan]="tests/fixtures/summarizer" [rule_scan]="tests/fixtures/summarizer"
  [feeds_yaml]="config" [sources_yaml]="config" [attack_map_yaml]="config"
  [virus_total_reply]="tests/fixtures/enrichment" [urlhaus_reply]="tests/fixtures/enrichment"
)

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

if [ ! -x "$BUILD_DIR/fuzz/fuzz_${targets[0]}" ]; then
  # A folder configured earlier with another compiler keeps it in its cache; start afresh.
  if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$BUILD_DIR/CMakeCache.txt"; then
    rm -rf "$BUILD_DIR"
  fi
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DVORNA_WERROR=ON -DVORNA_SANITIZE=ON -DVORNA_FUZZ=ON \
    -DVORNA_BUILD_UI=OFF -DVORNA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Every sanitizer report ends the run with a failure; leaks are reported too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p fuzz/crashes "$BUILD_DIR/fuzz-logs"

# run_target TARGET seeded|empty
run_target() {
  local target=$1 mode=$2
  local binary="$BUILD_DIR/fuzz/fuzz_$target"
  local dict="$BUILD_DIR/fuzz-logs/$target.dict"
  local log="$BUILD_DIR/fuzz-logs/$target-$mode.log"
  local work seeds=()
  if [ "$mode" = seeded ]; then
    work="$BUILD_DIR/fuzz-work/$target"
    read -r -a seeds <<<"${SEEDS[$target]:-}"
    if [ -d "fuzz/corpus/$target" ]; then
      seeds+=("fuzz/corpus/$target")
    fi
  else
    work="$BUILD_DIR/fuzz-empty/$target"
    rm -rf "$work"
  fi
  mkdir -p "$work"
  local status=0
  "$binary" -max_total_time="$SECONDS_PER_TARGET" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$dict" -artifact_prefix="fuzz/crashes/$target-" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
  for artifact in fuzz/crashes/"$target"-*; do
    case "$artifact" in
      *.repro | *"-*") continue ;;
    esac
    if [ ! -e "$artifact.repro" ]; then
      printf '%s %s\n' "$binary" "$artifact" >"$artifact.repro"
    fi
  done
  return "$status"
}

for target in "${targets[@]}"; do
  : >"$BUILD_DIR/fuzz-logs/$target.dict"
  for name in ${DICTS[$target]:-}; do
    cat "fuzz/dict/$name.dict" >>"$BUILD_DIR/fuzz-logs/$target.dict"
  done
done

# Runs FUZZ_JOBS at a time, the empty runs after the seeded ones; each run's result goes into
# its own status file.
MODES=(seeded empty)
running=0
for mode in "${MODES[@]}"; do
  for target in "${targets[@]}"; do
    if [ "$running" -ge "$JOBS" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    (
      if run_target "$target" "$mode"; then
        echo ok >"$BUILD_DIR/fuzz-logs/$target-$mode.status"
      else
        echo failed >"$BUILD_DIR/fuzz-logs/$target-$mode.status"
      fi
    ) &
    running=$((running + 1))
  done
done
wait

failed=0
printf '%-20s %-7s %10s %12s  %s\n' target run exec/s executions result
for target in "${targets[@]}"; do
  for mode in "${MODES[@]}"; do
    log="$BUILD_DIR/fuzz-logs/$target-$mode.log"
    result=$(cat "$BUILD_DIR/fuzz-logs/$target-$mode.status" 2>/dev/null || echo failed)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" 2>/dev/null | tail -n 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -n 1)
    printf '%-20s %-7s %10s %12s  %s\n' "$target" "$mode" "${rate:--}" "${runs:--}" "$result"
    if [ "$result" != ok ]; then
      failed=1
    fi
  done
done
if [ "$failed" -ne 0 ]; then
  for target in "${targets[@]}"; do
    for mode in "${MODES[@]}"; do
      if [ "$(cat "$BUILD_DIR/fuzz-logs/$target-$mode.status" 2>/dev/null)" != ok ]; then
        log="$BUILD_DIR/fuzz-logs/$target-$mode.log"
        echo "---- $target, $mode run (whole log: $log)"
        grep -E -m 12 'ERROR|runtime error|^ *#[0-9]+ 0x' "$log" || true
        grep -E 'SUMMARY|Test unit written' "$log" || true
      fi
    done
  done
  for repro in fuzz/crashes/*.repro; do
    [ -e "$repro" ] && echo "replay: $(cat "$repro")"
  done
  echo "Crashes and their replay commands are under fuzz/crashes/."
  exit 1
fi
