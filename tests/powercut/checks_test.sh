#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The host-side checks of run.sh, the campaign, on small made-up bank files:
# every flash a cut may leave is accepted, and every wrong one (a block
# erased out of order or in part, a wrong count, a missing or stray piece,
# a byte changed outside the partition) is caught. Also the plan: where
# the cut points go. Runs in a second; needs no board.
# usage: tests/powercut/checks_test.sh
set -euo pipefail
# shellcheck source=run.sh
. "$(dirname "${BASH_SOURCE[0]}")/run.sh"

# A 4-block partition of 4 KiB blocks at 8 KiB in bank 0 of two 32 KiB
# banks; the component is 10000 bytes (2 full 4 KiB "pieces" and a tail
# when CHUNK is 4096).
BOARD_BANK_SIZE=32768 EB=4096 CHUNK=4096 LEN=10000 PART=Rimage
pbank=0 poff=8192 psize=16384

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flash_text "old flash" "$BOARD_BANK_SIZE" >"$work/bank0"
flash_text "old flash 1" "$BOARD_BANK_SIZE" >"$work/bank1"
flash_text Rimage "$LEN" >"$work/component"
fill_bytes "$psize" >"$work/ff"

# at BANK OFFSET: standard input over the case's bank file from OFFSET on.
at() { dd of="$dir/bank$1" seek="$2" oflag=seek_bytes conv=notrunc status=none; }

# flash OP...: the case's bank files: the old flash, then each OP, one of
#   erase FROM TO     the partition's blocks FROM to TO - 1 erased
#   write N           the component's first N bytes at the partition's start
#   ff AT N           N bytes of 0xFF at partition offset AT
#   poke BANK OFFSET  one byte of a bank file changed to "#"
#   older             the partition as an older install left it (below)
#   comp B            the component's bytes of block B written
flash() {
	local op a b
	cp "$work/bank0" "$work/bank1" "$dir/"
	for op in "$@"; do
		read -r op a b <<<"$op"
		case $op in
		erase) head -c $(((b - a) * EB)) "$work/ff" | at "$pbank" $((poff + a * EB)) ;;
		write) head -c "$a" "$work/component" | at "$pbank" "$poff" ;;
		ff) head -c "$b" "$work/ff" | at "$pbank" $((poff + a)) ;;
		poke) printf '#' | at "$a" "$b" ;;
		older) older ;;
		comp) comp "$a" ;;
		*) echo "checks_test: bad op $op" >&2; exit 2 ;;
		esac
	done
}

# case_ NAME VERDICT CHECK ARGS... -- OP...: CHECK on the flash the OPs
# make must print nothing (VERDICT ok) or a problem (VERDICT caught).
case_() {
	local name=$1 verdict=$2 check=() out
	shift 2
	while [[ $1 != -- ]]; do check+=("$1"); shift; done
	shift
	dir=$work/case
	mkdir -p "$dir"
	flash "$@"
	out=$("${check[@]}" "$dir" 2>&1 | paste -sd "|" -)
	if [[ $verdict = ok && -z $out ]] || [[ $verdict = caught && -n $out ]]; then
		result_pass "$name${out:+: $out}"
	else
		result_fail "$name" "expected ${verdict}, got: ${out:-no problem}"
	fi
}

# Argument order for the shape checks: CHECK DIR WANT, so a wrapper.
erased() { erase_shape "$2" "$1"; }
copied() { copy_shape "$2" "$1"; }
whole() { whole_shape "$1"; }
outside() { others_unchanged "$1"; }

case_ "erase: nothing erased yet" ok erased 0 --
case_ "erase: 3 of 4 blocks" ok erased 3 -- "erase 0 3"
case_ "erase: all 4 blocks" ok erased 4 -- "erase 0 4"
case_ "erase: 3 blocks where 2 were due" caught erased 2 -- "erase 0 3"
case_ "erase: 2 blocks where 3 were due" caught erased 3 -- "erase 0 2"
case_ "erase: block 1 erased, block 0 old" caught erased 1 -- "erase 1 2"
case_ "erase: half a block" caught erased 1 -- "erase 0 1" "ff 4096 2048"
case_ "erase: an old byte changed" caught erased 1 -- "erase 0 1" "poke 0 $((8192 + 12000))"
case_ "copy: nothing written yet" ok copied 0 -- "erase 0 4"
case_ "copy: 2 pieces" ok copied 8192 -- "erase 0 4" "write 8192"
case_ "copy: 2 pieces where 1 was due" caught copied 4096 -- "erase 0 4" "write 8192"
case_ "copy: piece 1 missing" caught copied 8192 -- "erase 0 4" "write 8192" "ff 4096 4096"
case_ "copy: a stray byte after the prefix" caught copied 4096 -- "erase 0 4" "write 4096" "poke 0 $((8192 + 9000))"
case_ "copy: old bytes after the prefix" caught copied 4096 -- "erase 0 3" "write 4096"
case_ "whole: the component" ok whole -- "erase 0 4" "write $LEN"
case_ "whole: the last byte missing" caught whole -- "erase 0 4" "write $((LEN - 1))"
case_ "whole: a byte after it not erased" caught whole -- "erase 0 4" "write $LEN" "poke 0 $((8192 + LEN))"
case_ "whole: the partition's last byte not erased" caught whole -- "erase 0 4" "write $LEN" "poke 0 $((8192 + 16383))"
case_ "outside: nothing changed" ok outside -- "erase 0 4" "write $LEN"
case_ "outside: the byte before the partition" caught outside -- "poke 0 8191"
case_ "outside: the byte after the partition" caught outside -- "poke 0 $((8192 + 16384))"
case_ "outside: the first byte of bank 0" caught outside -- "poke 0 0"
case_ "outside: the last byte of the other bank" caught outside -- "poke 1 32767"

# With --skip-unchanged, over an older install: block 1 (the component's)
# and block 3 (after it) hold old bytes; block 2 holds the component's
# last 1808 bytes (one piece) and already holds what it must, so the run
# erases blocks 1 and 3 and writes block 1 (one piece).
SKIP_CHANGED=1 SKIP_STALE=3 part_dev=/dev/mtd/2
skip_inputs
skipped() { skip_shape "$3" "$1" "$2"; }
older() { at "$pbank" "$poff" <"$work/older"; }
comp() { tail -c +$(($1 * EB + 1)) "$work/component" | head -c "$(comp_in "$1")" | at "$pbank" $((poff + $1 * EB)); }
result_check "skip: blocks erased, written, pieces" test "$skip_erased/$skip_written/$skip_pieces" = "1 3 /1 /1"
case_ "skip survey: as the older install left it" ok skipped survey 7 -- older
case_ "skip survey: a byte changed" caught skipped survey 7 -- older "poke 0 $((8192 + 5000))"
case_ "skip erase: none yet" ok skipped erase 0 -- older
case_ "skip erase: block 1" ok skipped erase 1 -- older "erase 1 2"
case_ "skip erase: block 3 first" caught skipped erase 1 -- older "erase 3 4"
case_ "skip erase: block 2, which is kept" caught skipped erase 2 -- older "erase 1 4"
case_ "skip erase: both" ok skipped erase 2 -- older "erase 1 2" "erase 3 4"
case_ "skip copy: nothing written yet" ok skipped copy 0 -- older "erase 1 2" "erase 3 4"
case_ "skip copy: block 3 left old" caught skipped copy 0 -- older "erase 1 2"
case_ "skip copy: the piece" ok skipped copy 1 -- older "erase 1 2" "erase 3 4" "comp 1"
case_ "skip copy: the piece missing" caught skipped copy 1 -- older "erase 1 2" "erase 3 4"
case_ "skip read-back: final" ok skipped read-back 0 -- older "erase 1 2" "erase 3 4" "comp 1"
case_ "skip read-back: block 3 old" caught skipped read-back 0 -- older "erase 1 2" "comp 1"

# skip_stdout_is NAME WANT OP...: what a run with the option prints on the
# flash the OPs make.
skip_stdout_is() {
	local name=$1 want=$2
	shift 2
	dir=$work/case
	flash "$@"
	result_check "skip stdout: $name" test "$(skip_stdout "$dir")" = "$(printf '%s\n' "$want" | od -An -v -tx1 | tr -d ' \n')"
}
lines=$'100000\t10000\t5000\nBegin erasing:\n'
write=$'Write a part of /img/fw.img( 10000Byte ) to /dev/mtd/2:\n'
skip_stdout_is "the older install" "$lines"$'..\n'"$write"$'.\n2 of 4 erase blocks kept unchanged' older
skip_stdout_is "final" "$lines"$'\n'"$write"$'\n4 of 4 erase blocks kept unchanged' older "erase 1 2" "erase 3 4" "comp 1"
skip_stdout_is "old flash everywhere" "$lines"$'....\n'"$write"$'...\n0 of 4 erase blocks kept unchanged'

# plan_is NAME WANT COUNT FIRST OPS: spread's points, on one line.
plan_is() {
	local got
	got=$(spread "$3" "$4" "$5" | tr '\n' ' ')
	result_check "plan: $1: ${got% }" test "${got% }" = "$2"
}
plan_is "4 over 96 erases, both ends" "0 31 63 95" 4 0 96
plan_is "3 over 65 reads after 4193 operations" "4193 4225 4257" 3 4193 65
plan_is "one point: the middle" "48" 1 0 96
plan_is "more points than operations: each once" "10 11 12" 5 10 3

# phase_of against the counts of an install.
ops_e=96 ops_p=4097 ops_r=65
phase_is() { result_check "phase of a cut after $1 operations: $2" test "$(phase_of "$1")" = "$2"; }
phase_is 0 "erase 0 96"
phase_is 95 "erase 95 96"
phase_is 96 "copy 0 4097"
phase_is 4192 "copy 4096 4097"
phase_is 4193 "read-back 0 65"
phase_is 4257 "read-back 64 65"

# skip_phase_of against the counts of a run with the option: 385 reads,
# 7 erases, 129 programs, 40 reads (the blocks around those that
# differ); and its plan.
ops_s=385 ops_se=7 ops_sp=129 ops_sr=40
skip_phase_is() { result_check "skip phase of a cut after $1 operations: $2" test "$(skip_phase_of "$1")" = "$2"; }
skip_phase_is 0 "survey 0 385"
skip_phase_is 384 "survey 384 385"
skip_phase_is 385 "erase 0 7"
skip_phase_is 392 "copy 0 129"
skip_phase_is 520 "copy 128 129"
skip_phase_is 521 "read-back 0 40"
skip_phase_is 560 "read-back 39 40"
# The reads of the partition (16384 bytes, blocks of 4096, a component
# of 10000 bytes, pieces of 8192): the component's 2 pieces, the rest of
# block 2, block 3; the read-back's around block 3 all but the first,
# which lies in blocks 0 and 1.
# shellcheck disable=SC2086 # one block number per word
reads_are() { result_check "judged pieces $1" test "$(PIECE=8192 judged_pieces $2)" = "$3"; }
reads_are "of the whole partition" "" 4
reads_are "around block 3" 3 3
reads_are "around block 0" 0 1
reads_are "around blocks 0 and 3" "0 3" 4
skip_cuts=6
result_check "skip plan: 6 cuts" test "$(skip_plan | tr '\n' ' ')" = "192 388 392 456 520 541 "

result_exit
