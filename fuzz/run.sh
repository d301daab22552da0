#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs one target, or all of them in
# turn, for the given number of seconds each. New inputs go to a scratch corpus, never into the committed
# seeds; crashes are written to fuzz/findings/<target>/.
#
#   fuzz/run.sh TARGET|all SECONDS [extra libFuzzer flags]
#   FUZZ_JOBS=N fuzz/run.sh all 600     run N targets at a time (default 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:?usage: fuzz/run.sh TARGET|all SECONDS}
seconds=${2:?seconds}
shift 2
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(decode bmp convert_gif request_parsing request_target config error_document)

if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFUZZ=ON -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
ninja -C "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" "${targets[@]/#/fuzz_}" >/dev/null

# UBSan findings stop the run like ASan's; leaks are checked too.
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=abort_on_error=1

run_one() {
  local name=$1 scratch=$build/fuzz-corpus/$1 findings=$root/fuzz/findings/$1
  shift
  local rc=0 leaks=1 mode=()
  # A configuration that fails to parse leaves libfyaml's memory allocated (its clean-up crashes on some
  # malformed documents, so the parser is not destroyed; the settings are read once at start). The config
  # target therefore does not stop on leaks, and runs in fork mode, whose short-lived children give that
  # memory back before it adds up to the memory limit.
  [ "$name" = config ] && leaks=0 mode=(-fork=1 -ignore_ooms=1)
  mkdir -p "$scratch" "$findings"
  # Each input gets at most 10 s and 2.5 GiB: a picture at the size limit takes 400 MB plus ASan's share.
  ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=$leaks "$build/fuzz/fuzz_$name" "${mode[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$@" "$scratch" "$root/fuzz/corpus/$name" \
    >"$build/fuzz-$name.log" 2>&1 || rc=$?
  # Executions: the final statistics, or in fork mode the last progress line ("#N: cov ...").
  local runs
  runs=$(grep -m1 -E '^stat::number_of_executed_units' "$build/fuzz-$name.log" | awk '{print $2}' || true)
  [ -n "$runs" ] ||
    runs=$(grep -E '^#[0-9]+: cov' "$build/fuzz-$name.log" | tail -1 | sed -E 's/^#([0-9]+):.*/\1/' || true)
  echo "$name: exit $rc, $runs executions"
  [ $rc -eq 0 ] || tail -n 40 "$build/fuzz-$name.log"
  return $rc
}

if [ "$which" != all ]; then
  run_one "$which" "$@"
  exit
fi
jobs=${FUZZ_JOBS:-1}
status=0
pids=()
for name in "${targets[@]}"; do
  run_one "$name" "$@" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
