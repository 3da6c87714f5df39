#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs tools/demo/run's scenarios non-interactively and checks each one's
# verdict line, exit status and what it showed: the update (three times
# over, each on fresh flash), the power cut during the install of each of
# Kimage, Rimage and Cimage, the same cut on a board without the recovery
# system, and a boot that runs out of time.
# usage: tests/demo/run.sh      (root: tools/demo/run installs packages)
# Ends with "N passed, M failed"; exit status 1 when any check failed.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
# shellcheck source=../../tools/lib/results.sh
. tools/lib/results.sh
export CI=true

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# has LOG TEXT: LOG has a line (CR stripped) that is exactly TEXT.  Not
# grep -q: under pipefail, a grep that stops at the first match can leave
# tr to die of SIGPIPE, and the check fails over a line that is there.
has() { tr -d '\r' <"$1" | grep -xF -- "$2" >/dev/null; }
# has_re LOG REGEX: LOG has a line (CR stripped) that matches REGEX.
has_re() { tr -d '\r' <"$1" | grep -E -- "$2" >/dev/null; }
# count_is LOG N TEXT: LOG has exactly N lines that are TEXT.
count_is() { [[ $(tr -d '\r' <"$1" | grep -cxF -- "$3") = "$2" ]]; }
# count_re LOG N REGEX: LOG has exactly N lines that match REGEX.
count_re() { [[ $(tr -d '\r' <"$1" | grep -cE -- "$3") = "$2" ]]; }
# verdict_is LOG TEXT: the last line of LOG is a verdict starting with TEXT.
verdict_is() { [[ $(tail -n 1 "$1") = "==> verdict: $2"* ]]; }
status_is() { [[ $1 = "$2" ]]; }
# in_order LOG TEXT...: each TEXT is a whole line of LOG, after the one before.
in_order() {
	local log=$1
	shift
	tr -d '\r' <"$log" | awk -v want="$#" '
		BEGIN { for (i = 1; i < ARGC; i++) t[i] = ARGV[i]; ARGC = 1; k = 1 }
		k <= want && $0 == t[k] { k++ }
		END { exit !(k > want) }' "$@"
}

# run NAME EXPECTED_STATUS ARGS...: tools/demo/run ARGS with no terminal;
# sets log and status, and shows the end of the output when the status
# is not the one expected.
run() {
	local name=$1 expected=$2 start=$SECONDS
	shift 2
	log=$out/$name.log
	echo "== ${FWDEMO_TIMEOUT:+FWDEMO_TIMEOUT=$FWDEMO_TIMEOUT }tools/demo/run $*"
	tools/demo/run "$@" </dev/null >"$log" 2>&1
	status=$?
	echo "   exit status $status after $((SECONDS - start)) s; $(tail -n 1 "$log")"
	if [[ $status != "$expected" ]]; then tail -n 60 "$log" | sed 's/^/   | /'; fi
}

# The update, more than once: a reboot that does not take effect shows up
# as a timeout in some runs only.
for round in 1 2 3; do
	run "update-$round" 0
	u="update $round"
	result_check "$u: exit status 0" status_is "$status" 0
	result_check "$u: verdict PASS" verdict_is "$log" "PASS: the board runs firmware version 2"
	result_check "$u: firmware 1 booted from Kimage" has_re "$log" '^   Image Name: +fwdemo kernel 1$'
	result_check "$u: firmware 1 ran" has "$log" "firmware version 1"
	result_check "$u: fwpack list ran in the guest" has "$log" "==> board: exit status 0: fwpack list"
	for part in Kimage Rimage Cimage; do
		result_check "$u: fwinstall $part erased, wrote and ended with 0" has "$log" "==> board: exit status 0: fwinstall $part"
	done
	result_check "$u: fwinstall's own output is shown" has_re "$log" '^Write a part of /update/firmware-2\.fw\( [0-9]+Byte \) to /dev/mtd/1:$'
	result_check "$u: firmware 1 rebooted the board" has "$log" "reboot: Restarting system"
	result_check "$u: firmware 2 ran" has "$log" "firmware version 2"
	result_check "$u: configuration 2 read from Cimage" has "$log" "config: version=2"
done

# A power cut during each partition's install, and the boots after it.
run interrupted 0 --interrupted
i=interrupted
result_check "$i: exit status 0" status_is "$status" 0
result_check "$i: verdict PASS" verdict_is "$log" "PASS: the board came back by itself from every power cut and runs firmware version 2"
result_check "$i: three power cuts, by the flash driver" count_re "$log" 3 '^==> boot [147]: POWER CUT: power cut after [0-9]+ operations, before (program|erase) at flash offset 0x[0-9a-f]+\+0x[0-9a-f]+$'
result_check "$i: Kimage: cut half way through the copy" has_re "$log" '^==> Kimage now holds the first [0-9]+ of the [0-9]+ bytes of the new component, then erased flash \(0xFF\) to its end$'
result_check "$i: Kimage: U-Boot rejected the kernel and started the recovery system" in_order "$log" \
	"fwdemo: Kimage with Rimage did not boot, starting the recovery system in Kimage2" \
	"==> board: boot: RECOVERY system from Kimage2 (U-Boot could not boot Kimage with Rimage)" \
	"==> board: update installed; rebooting" \
	"firmware version 2"
result_check "$i: Kimage: the kernel image was the one rejected" has_re "$log" '^==> boot 2: U-Boot rejected Kimage with Rimage \(the kernel image: (Bad Data CRC|Bad Magic Number)\)'
result_check "$i: Rimage: cut half way through the copy" has_re "$log" '^==> Rimage now holds the first [0-9]+ of the [0-9]+ bytes of the new component, then erased flash \(0xFF\) to its end$'
result_check "$i: Rimage: the ramdisk image was the one rejected" has_re "$log" '^==> boot 5: U-Boot rejected Kimage with Rimage \(the ramdisk image: (Bad Data CRC|Bad Magic Number)\)'
result_check "$i: Rimage: the recovery system installed the update" has_re "$log" '^==> boot 5: exit statuses: fwpack list 0, fwinstall Kimage 0, fwinstall Rimage 0, fwinstall Cimage 0;'
result_check "$i: Cimage: cut in the erase" has "$log" "==> Cimage now holds none of the new component, then erased flash (0xFF) to its end"
result_check "$i: Cimage: firmware 2 repaired its configuration" in_order "$log" \
	"==> power cut during the install of Cimage: factory, then boot with fwinstall.powercut=Cimage:1" \
	"==> board: Cimage does not hold configuration 2: the last install did not finish" \
	"==> board: exit status 0: fwinstall Cimage" \
	"==> board: configuration repaired; rebooting" \
	"config: version=2"
result_check "$i: each cut ended with firmware 2 running" count_is "$log" 3 "==> board: firmware 2 is up; powering off"

run no-fallback 0 --interrupted --no-fallback
result_check "no-fallback: exit status 0" status_is "$status" 0
result_check "no-fallback: verdict PASS (a bricked board shown)" verdict_is "$log" "PASS: without a recovery system"
result_check "no-fallback: stopped at U-Boot's prompt" has_re "$log" '^==> boot 2: U-Boot stopped at its "=> " prompt'

# A boot that can't finish in time is stopped, and the demo fails.
FWDEMO_TIMEOUT=1 run timeout 1
result_check "timeout: exit status 1" status_is "$status" 1
result_check "timeout: the board was stopped" has_re "$log" '^==> boot 1: no power-off or reboot within 1 s'
result_check "timeout: verdict FAIL" verdict_is "$log" "FAIL: boot 1"
# A failed run keeps its logs; this one failed on purpose.
kept=$(sed -n 's/^==> logs kept in \(build\/demo\/run\.[A-Za-z0-9]*\)$/\1/p' "$log")
[[ -z $kept ]] || rm -rf "$kept"

# shellcheck disable=SC2016 # $PWD is the inner shell's
result_check "no QEMU left running" bash -c '! pgrep -f "file=$PWD/build/demo/run\." >/dev/null'

result_exit
