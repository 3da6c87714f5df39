#!/bin/bash
# Runs tools/demo/run's scenarios non-interactively and checks each one's
# verdict line, exit status and a few lines of what it showed.
# usage: tests/demo/run.sh      (root: tools/demo/run installs packages)
# Ends with "N passed, M failed"; exit status 1 when any check failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
export CI=true

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
passed=0 failed=0

check() { # NAME CONDITION...
	local name=$1
	shift
	if "$@"; then
		passed=$((passed + 1))
		echo "ok: $name"
	else
		failed=$((failed + 1))
		echo "FAILED: $name"
	fi
}

# has LOG TEXT: LOG has a line (CR stripped) that is exactly TEXT.
has() { tr -d '\r' <"$1" | grep -qxF -- "$2"; }
# has_re LOG REGEX: LOG has a line (CR stripped) that matches REGEX.
has_re() { tr -d '\r' <"$1" | grep -qE -- "$2"; }
# verdict_is LOG TEXT: the last line of LOG is a verdict starting with TEXT.
verdict_is() { [[ $(tail -n 1 "$1") = "==> verdict: $2"* ]]; }
status_is() { [[ $1 = "$2" ]]; }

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

run update 0
check "update: exit status 0" status_is "$status" 0
check "update: verdict PASS" verdict_is "$log" "PASS: the board runs firmware version 2"
check "update: firmware 1 booted from Kimage" has_re "$log" '^   Image Name: +fwdemo kernel 1$'
check "update: firmware 1 ran" has "$log" "firmware version 1"
check "update: fwpack list ran in the guest" has "$log" "==> board: exit status 0: fwpack list"
for part in Kimage Rimage Cimage; do
	check "update: fwinstall $part erased, wrote and ended with 0" has "$log" "==> board: exit status 0: fwinstall $part"
done
check "update: fwinstall's own output is shown" has_re "$log" '^Write a part of /update/firmware-2\.fw\( [0-9]+Byte \) to /dev/mtd/1:$'
check "update: firmware 2 ran" has "$log" "firmware version 2"
check "update: configuration 2 read from Cimage" has "$log" "config: version=2"

run interrupted 0 --interrupted
check "interrupted: exit status 0" status_is "$status" 0
check "interrupted: verdict PASS" verdict_is "$log" "PASS: the power failed after Kimage was erased"
check "interrupted: the power was cut during the Kimage copy" has "$log" "==> boot 1: POWER CUT while fwinstall was writing Kimage (QEMU stopped)"
check "interrupted: U-Boot rejected the broken Kimage" has_re "$log" 'Bad Data CRC|Bad Magic Number'
check "interrupted: U-Boot booted the fallback kernel" has_re "$log" '^   Image Name: +fwdemo fallback kernel$'
check "interrupted: firmware 1 ran on the fallback kernel" has "$log" "==> board: boot: FALLBACK kernel from Kimage2 (U-Boot could not boot Kimage)"
check "interrupted: firmware 2 ran in the end" has "$log" "firmware version 2"

run no-fallback 0 --interrupted --no-fallback
check "no-fallback: exit status 0" status_is "$status" 0
check "no-fallback: verdict PASS (a bricked board shown)" verdict_is "$log" "PASS: without a recovery kernel"
check "no-fallback: stopped at U-Boot's prompt" has_re "$log" '^==> boot 2: U-Boot stopped at its "=> " prompt'

# A boot that can't finish in time is stopped, and the demo fails.
FWDEMO_TIMEOUT=1 run timeout 1
check "timeout: exit status 1" status_is "$status" 1
check "timeout: the board was stopped" has_re "$log" '^==> boot 1: no power-off or reboot within 1 s'
check "timeout: verdict FAIL" verdict_is "$log" "FAIL: boot 1 did not end with a reboot (timeout)"
# A failed run keeps its logs; this one failed on purpose.
kept=$(sed -n 's/^==> logs kept in \(build\/demo\/run\.[A-Za-z0-9]*\)$/\1/p' "$log")
[[ -z $kept ]] || rm -rf "$kept"

check "no QEMU left running" bash -c '! pgrep -f "file=$PWD/build/demo/run\." >/dev/null'

echo "$passed passed, $failed failed"
[[ $failed = 0 ]]
