# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# The host side of the shell library (bash): the results of results.sh
# and the readers of their DATA lines, building the CMake presets, the
# emulated board's QEMU machine and its flash geometry, and helpers for
# the files the tests make and compare. Source it:  . tools/lib/host.sh
# It sets no shell options.

# shellcheck source=results.sh
. "$(dirname "${BASH_SOURCE[0]}")/results.sh"

# shellcheck disable=SC2034 # these are for the scripts that source this
FWINSTALL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Every QEMU the tree starts. No network card: its boot ROM (package
# ipxe-qemu) may not be installed.
# shellcheck disable=SC2034 # used by the scripts that source this
QEMU_MACHINE=(-M virt -cpu cortex-a15 -smp 1 -m 256 -nic none -display none)

# The guest's clock: instructions counted, 1 ns each, idle time skipped.
# Instruction counting makes the vCPU thread run the guest's timers itself.
# Without it QEMU 7.2 runs them from its main loop, and the main loop can
# miss the wake-up for the guest's next timer tick: the flash model writes
# its backing file from the vCPU thread with a nested poll of the main
# loop's event context, which can take that wake-up first. The main loop
# then sleeps with a stale deadline, the guest gets no more ticks, and once
# it waits for one (a sleep, busybox's "reboot -f" and "poweroff -f") it
# waits for good. Only the benchmark's wall-clock runs do without it.
# shellcheck disable=SC2034 # used by the scripts that source this
QEMU_CLOCK=(-icount "shift=0,sleep=off")

# The board's NOR flash: two banks (pflash units 0 and 1) that the kernel
# joins into one MTD device, erase block 256 KiB.
# shellcheck disable=SC2034 # used by the scripts that source this
BOARD_BANK_SIZE=$((64 * 1024 * 1024))
# shellcheck disable=SC2034 # used by the scripts that source this
BOARD_FLASH_SIZE=$((2 * BOARD_BANK_SIZE))
# shellcheck disable=SC2034 # used by the scripts that source this
BOARD_ERASE_BLOCK=262144

# build_presets PRESET... [-- TARGET...]: configures each CMake preset and
# builds it (every target, or only the TARGETs), JOBS (default: the number
# of processors) jobs at a time. The output goes to build/log/PRESET.log;
# on a failure its last lines are shown on standard error and the status
# is 1.
build_presets() {
	local presets=() targets=() preset log
	while [[ $# -gt 0 && $1 != -- ]]; do
		presets+=("$1")
		shift
	done
	[[ $# -gt 0 ]] && shift
	targets=("$@")
	mkdir -p "$FWINSTALL_ROOT/build/log" || return 1
	for preset in "${presets[@]}"; do
		log=$FWINSTALL_ROOT/build/log/$preset.log
		if ! (cd "$FWINSTALL_ROOT" &&
			cmake --preset "$preset" &&
			cmake --build --preset "$preset" -j "${JOBS:-$(nproc)}" \
				${targets[@]+--target "${targets[@]}"}) >"$log" 2>&1; then
			{
				echo "build_presets: the $preset build failed; the end of $log:"
				tail -n 30 "$log"
			} >&2
			return 1
		fi
	done
}

# result_logged NAME COMMAND [ARG...]: result_check with COMMAND's
# standard output and error kept aside and shown, 60 lines at most, under
# the FAIL line only.
result_logged() {
	local name=$1 out status=0
	shift
	out=$(mktemp) || return 1
	"$@" >"$out" 2>&1 || status=$?
	if [[ $status = 0 ]]; then
		result_pass "$name"
	else
		result_fail "$name" "$(head -n 60 "$out")"
	fi
	rm -f "$out"
	return "$status"
}

# first_difference A AT B BT LEN: the first offset below LEN at which A
# from byte AT on and B from byte BT on differ; nothing when they agree,
# status 1 when cmp can't compare them. GNU cmp names the offset "byte"
# or, in the POSIX locale, "char": any word is taken.
first_difference() {
	local out
	out=$(LC_ALL=C cmp -i "$2:$4" -n "$5" "$1" "$3" 2>&1) && return 0
	out=$(sed -n 's/.* differ: [a-z]* \([0-9]*\),.*/\1/p' <<<"$out")
	[[ -n $out ]] || return 1
	echo $((out - 1))
}

# result_data_of FILE KEY: the VALUE of the first "DATA: KEY VALUE" line
# (results.sh's result_data) of FILE, e.g. a guest's console; status 1
# when FILE has none, 2 when it can't be read.
result_data_of() {
	LC_ALL=C awk -v key="$2" '
		$0 == "DATA: " key || index($0, "DATA: " key " ") == 1 {
			print substr($0, length(key) + 8); found = 1; exit
		}
		END { exit !found }' "$1"
}

# result_data_lines FILE: "KEY VALUE" of every DATA line of FILE, in order.
result_data_lines() {
	LC_ALL=C sed -n 's/^DATA: //p' "$1"
}

# arm_executable FILE [KIND [LINKING]]: FILE is an ARM executable of KIND
# as file(1) names it ("ARM, EABI5", the default: armhf and armel; "ARM
# aarch64"), LINKING "statically" (the default) or "dynamically" linked.
# Status 1, after saying what FILE is on standard error, when it is not.
arm_executable() {
	local kind=${2:-ARM, EABI5} linking=${3:-statically} what
	what=$(LC_ALL=C file -b -- "$1") || return 1
	[[ $what = *"$kind"*"$linking linked"* ]] && return 0
	echo "$1 is not an ARM executable ($kind, $linking linked): $what" >&2
	return 1
}

# flash_text TAG LEN: LEN bytes of numbered text lines, a 12-digit number,
# a blank and TAG, all different and holding no 0xFF byte: old flash that
# tells apart from erased flash and from any component.
flash_text() {
	head -c "$2" < <(LC_ALL=C seq -f "%012.0f $1" 1 $(($2 / 13 + 1)))
}
