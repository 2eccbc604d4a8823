#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each over a scratch copy of its seed corpus.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]   (default 8 seconds, every target). Fails on any
# crash, leak, timeout or build error; the inputs that failed are kept in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-8}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [SECONDS_PER_TARGET [TARGET...]]" >&2
  exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))
sources=()
if [ $# -gt 0 ]; then
  for target in "$@"; do
    sources+=("fuzz/$target.cpp")
  done
else
  sources=(fuzz/fuzz_*.cpp)
fi
build=build-fuzz
build_jobs=${DSPCAL_FUZZ_BUILD_JOBS:-2}

bash scripts/deps.sh
cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if ! cmake --build "$build" -j"$build_jobs" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  echo "fuzz: build failed" >&2
  exit 1
fi

# Everything a run writes (new corpus entries, the targets' scratch files) stays in one directory that goes
# away at the end, so the seed corpus in the repository is never written to.
work=$(mktemp -d "${TMPDIR:-/tmp}/dspcal-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=()
for source in "${sources[@]}"; do
  target=$(basename "$source" .cpp)
  binary=$build/$target
  if [ ! -f "$source" ] || [ ! -x "$binary" ]; then
    echo "$target: not built (is it listed in fuzz/CMakeLists.txt?)"
    failed+=("$target")
    continue
  fi
  corpus=$work/corpus/$target
  mkdir -p "$corpus" "$work/tmp/$target"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -R "fuzz/corpus/$target/." "$corpus/"
  fi
  seeds=$(find "$corpus" -type f | wc -l)
  artifacts=$build/artifacts/$target
  rm -rf "$artifacts"
  mkdir -p "$artifacts"

  flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$artifacts/")
  [ -f "fuzz/$target.dict" ] && flags+=(-dict="fuzz/$target.dict")
  if [ -f "fuzz/$target.options" ]; then
    # One libFuzzer flag per line; '#' starts a comment.
    while read -r option; do
      [ -n "$option" ] && flags+=("$option")
    done < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "fuzz/$target.options")
  fi

  log=$work/$target.log
  status=0
  TMPDIR=$work/tmp/$target "$binary" "${flags[@]}" "$corpus" >"$log" 2>&1 || status=$?

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  size=$(find "$corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "$target: ok, ${executions:-?} executions in ${seconds} s, corpus $seeds -> $size inputs"
    rmdir "$artifacts" 2>/dev/null || true
  else
    cp "$log" "$artifacts/$target.log"
    echo "$target: FAILED (exit $status) after ${executions:-?} executions; input and log in $artifacts/"
    grep -E '^(==[0-9]+== ?ERROR|SUMMARY|.*runtime error|ALARM)' "$log" | head -5 | sed 's/^/    /' || true
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
  exit 1
fi
