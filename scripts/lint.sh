#!/usr/bin/env bash
# Checks the C++ lines changed since a base commit: their layout against .clang-format and
# their code against .clang-tidy. The base is HEAD~1, or the merge base of HEAD with the
# ref given as the only argument (for example: scripts/lint.sh origin/main). Uncommitted
# changes count as changed. Exits 1 when either check finds something.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
  echo "usage: scripts/lint.sh [REF]" >&2
  exit 2
fi
if [ $# -eq 1 ]; then
  base=$(git merge-base HEAD "$1")
else
  base=$(git rev-parse HEAD~1)
fi

FORMAT_DIFF=${FORMAT_DIFF:-clang-format-diff-14}
TIDY_DIFF=${TIDY_DIFF:-clang-tidy-diff-14.py}
LINT_DIR=${LINT_DIR:-build-lint}
sources='.*\.(cpp|h|hpp)'

changed=$(git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.h' '*.hpp')
if [ -z "$changed" ]; then
  echo "lint: no C++ file changed since ${base:0:12}"
  exit 0
fi

status=0

# Layout: only the changed lines, so that a change does not inherit the drift of old lines.
layout=$(git diff -U0 --no-color "$base" -- '*.cpp' '*.h' '*.hpp' | "$FORMAT_DIFF" -p1 -regex "$sources")
if [ -n "$layout" ]; then
  echo "lint: changed lines that differ from .clang-format:"
  echo "$layout"
  status=1
fi

# Faults: clang-tidy needs the compile commands of a plain build (no precompiled header,
# which clang cannot read when g++ made it, and every file by itself, not in batches, so
# that each changed file is checked with only what it includes); configuring is enough,
# nothing is built.
cmake -S . -B "$LINT_DIR" -G Ninja -DVORNA_PCH=OFF -DVORNA_UNITY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
if ! git diff -U0 --no-color "$base" -- '*.cpp' '*.h' '*.hpp' |
    "$TIDY_DIFF" -p1 -path "$LINT_DIR" -regex "$sources" -quiet -j "${LINT_JOBS:-4}" >"$LINT_DIR/tidy.log" 2>&1 ||
    grep -qE "(warning|error):" "$LINT_DIR/tidy.log"; then
  echo "lint: clang-tidy findings on changed lines:"
  grep -v -E "^[0-9]+ warnings? generated\.$|^$" "$LINT_DIR/tidy.log" || true
  status=1
fi

if [ $status -eq 0 ]; then
  echo "lint: $(echo "$changed" | wc -l) changed file(s) clean since ${base:0:12}"
fi
exit $status
