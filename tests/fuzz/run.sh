#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the fuzz preset and runs the libFuzzer targets side by side, one
# process each, starting from their seed corpora in tests/fuzz/corpus/.
# The grown corpora, crashing inputs and logs go to a work directory,
# never into the repository. Prints executions per second, executions,
# and libFuzzer's cov and ft counts per target; fails on any crash,
# property violation, leak or timeout.
# usage: tests/fuzz/run.sh [SECONDS [TARGET...]]   (default: 600 s, every
#        target; by hand: tools/fuzz/run, the same)
# environment: FUZZ_SEED  libFuzzer's -seed (default 0: its own choice)
#              FUZZ_WORK  the work directory (default build/fuzz/run)
# To replay a kept input: build/fuzz/tests/fuzz/TARGET FILE
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
. tools/lib/host.sh

all_targets=(image_fuzz listing_fuzz manifest_fuzz pack_fuzz)
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
work=${FUZZ_WORK:-build/fuzz/run}
seed=${FUZZ_SEED:-0}

usage() {
	echo "usage: ${0##*/} [SECONDS [TARGET...]]; targets: ${all_targets[*]}" >&2
	exit 2
}

[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
[[ $seed =~ ^[0-9]+$ ]] || usage
for t in "${targets[@]}"; do
	[ -d "tests/fuzz/corpus/$t" ] || usage
done

build_presets fuzz || exit 1

# The seeds are added to what earlier runs in the same work directory
# found. A hang is a finding too: no input takes anywhere near 25 s.
run_target() {
	local t=$1 dir=$work/$1
	mkdir -p "$dir/corpus" "$dir/crashes" || return 1
	cp tests/fuzz/corpus/"$t"/* "$dir/corpus/" || return 1
	"build/fuzz/tests/fuzz/$t" -seed="$seed" -max_total_time="$seconds" -timeout=25 \
		-print_final_stats=1 -artifact_prefix="$dir/crashes/" "$dir/corpus" \
		> "$dir/log" 2>&1
}

# target, result, then the figures from the log: the last status line
# carries cov and ft, the final stats the executions.
summary() {
	local t=$1 result=$2 log=$work/$1/log
	local status execs rate cov ft
	status=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1)
	cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$status")
	ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$status")
	execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
	rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
	printf '%-13s %-7s %9s %12s %6s %6s\n' "$t" "$result" "${rate:--}" "${execs:--}" \
		"${cov:--}" "${ft:--}"
}

mkdir -p "$work" || exit 1
echo "fuzz: ${targets[*]} for $seconds s each, seed $seed, in $work"
pids=()
for t in "${targets[@]}"; do
	run_target "$t" &
	pids+=($!)
done
failed=0
results=()
for i in "${!targets[@]}"; do
	if wait "${pids[$i]}"; then
		results+=(ok)
	else
		results+=(FAILED)
		failed=1
	fi
done

printf '%-13s %-7s %9s %12s %6s %6s\n' target result exec/s execs cov ft
for i in "${!targets[@]}"; do
	summary "${targets[$i]}" "${results[$i]}"
done
for i in "${!targets[@]}"; do
	[ "${results[$i]}" = ok ] && continue
	t=${targets[$i]}
	log=$work/$t/log
	# The property's message comes just before the sanitizer's report.
	at=$(grep -n -m1 -E '^==[0-9]+==|runtime error:|^ERROR: libFuzzer' "$log" | cut -d: -f1)
	echo "== $t: from $log:"
	if [ -n "$at" ]; then
		sed -n "$((at > 3 ? at - 3 : 1)),$((at + 6))p" "$log"
	else
		tail -n 25 "$log"
	fi
	echo "== $t: inputs kept in $work/$t/crashes/: $(cd "$work/$t/crashes" && echo *)"
done
exit "$failed"
