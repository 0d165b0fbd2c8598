#!/usr/bin/env bash
# Runs Vorla's libFuzzer targets from a build with -DVORLA_FUZZ=ON.
#
#   tests/fuzz/run-fuzzers.sh BUILD_DIR SECONDS [target...]     each target for SECONDS
#   VORLA_FUZZ_RUNS=1000000 tests/fuzz/run-fuzzers.sh BUILD_DIR 0 [target...]
#                                                               each target for that many runs
#
# Targets: state_chunk save_drag_midi resource_provider settings_file bridge_message (default:
# all, one after the other). Each starts from its committed seed corpus (tests/fuzz/corpus/<target>); what it
# learns goes to BUILD_DIR/fuzz/<target>/corpus, never into the repository. A finding (crash,
# sanitizer report, broken property, timeout, leak) is saved as BUILD_DIR/fuzz/<target>/crash-*
# and fails the run; replay it with: BUILD_DIR/tests/fuzz/fuzz_<target> FILE
# Prints each target's closing line ("Done N runs in S second(s)") and its executions per second.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: run-fuzzers.sh BUILD_DIR SECONDS [target...]}" && pwd)"   # the targets change folder
seconds="${2:?usage: run-fuzzers.sh BUILD_DIR SECONDS [target...]}"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(state_chunk save_drag_midi resource_provider settings_file bridge_message)

# shellcheck source=/dev/null
source "$here/../sanitizers/options.sh"

# The targets that write files do it in a temporary folder of their own: on tmpfs when there is
# one (several times faster), removed after the run.
shm=/dev/shm; [ -d "$shm" ] && [ -w "$shm" ] || shm="${TMPDIR:-/tmp}"
scratch="$(mktemp -d "$shm/vorla-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"

failed=0
for t in "${targets[@]}"; do
  bin="$build/tests/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "run-fuzzers: $bin is missing (build target vorla_fuzzers)" >&2; exit 2; }
  work="$build/fuzz/$t"
  mkdir -p "$work/corpus"
  limit=(-max_total_time="$seconds")
  [ -n "${VORLA_FUZZ_RUNS:-}" ] && limit=(-runs="$VORLA_FUZZ_RUNS")
  log="$work/last-run.log"
  # A target's dictionary (tests/fuzz/<target>.dict), when it has one: the markup it must get past.
  dict=(); [ -f "$here/$t.dict" ] && dict=(-dict="$here/$t.dict")
  # -timeout: one input taking 10 s is a hang; -rss_limit_mb keeps a runaway input from taking
  # the machine; -use_value_profile helps through comparisons with constants (hashes, magic numbers).
  "$bin" "${limit[@]}" "${dict[@]}" -timeout=10 -rss_limit_mb=2048 -use_value_profile=1 -print_final_stats=1 \
         -artifact_prefix="$work/" "$work/corpus" "$here/corpus/$t" > "$log" 2>&1
  rc=$?
  done_line="$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1)"
  eps="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  if [ $rc -eq 0 ] && [ -n "$done_line" ]; then
    echo "fuzz $t: $done_line, ${eps:-?} exec/s, no finding"
  else
    failed=1
    echo "fuzz $t: FAILED (exit code $rc); its output follows (whole log: $log)"
    grep -E -A40 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|PROPERTY FAILED|==[0-9]+==' "$log" | head -n 80
    grep -E '^(artifact_prefix|Test unit written|SUMMARY)' "$log"
  fi
done
exit $failed
