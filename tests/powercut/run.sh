#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Power cuts during an install on the emulated board (tools/board): for N
# cut points spread evenly over the erase, the copy and the read-back of a
# 4 MiB component into the 24 MiB partition Rimage, the static armhf
# fwinstall is started and the power is cut at that point; the flash left
# behind is checked on the host, then the same flash is booted again, the
# same fwinstall runs once more and the flash is checked again.
#
# A second set of cuts does the same with fwinstall --skip-unchanged over
# a partition that an older install left: some of the component's blocks
# differ, some blocks after it hold old bytes, the rest already hold what
# they must. Such a run reads the whole partition first, erases only the
# blocks that differ, writes those the component reaches into and reads
# the whole partition back; a cut in any phase leaves every block old,
# erased, partly written or new, and the second run, alternately with
# and without the option, must mend it.
#
# The cut is the kernel driver's (tools/board/patches/0002-*): the flash
# driver counts its operations (one per erase block, per write buffer
# programmed, per read) and, when the count K that the kernel command line
# asks for as fwinstall.powercut=Rimage:K is reached (the payload arms it
# with results.sh's powercut_arm), powers the machine off before the next
# one.
# QEMU then exits with no guest shutdown, and the bank files hold what the
# flash held at that instant. A first boot with no cut counts the
# operations of a whole install; the cut points are placed from its counts.
#
# Usage: tests/powercut/run.sh [N [S]]  (N cut points, default 60, and S
#                                    with --skip-unchanged, default N / 3;
#                                    as root: the initramfs needs mknod;
#                                    by hand: tools/powercut/run [N [S]])
# Environment: POWERCUT_JOBS (boots at once, default and at most 6),
# POWERCUT_TIMEOUT (seconds per boot, default 60), POWERCUT_FWINSTALL
# (another static armhf fwinstall to cut), POWERCUT_KEEP=1 (keep the work
# directory: consoles, and the bank files of failed cuts), POWERCUT_TMPDIR (where the work directory goes, default
# /dev/shm: every cut in flight has its own two 64 MiB bank files). JOBS
# for the builds.
#
# Prints one line per cut, PASS or FAIL, and ends with "N passed, M failed";
# status 0 only when every cut passed.
set -euo pipefail

# shellcheck source=../../tools/board/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/board/lib.sh" # and tools/lib/host.sh

MIB=$((1024 * 1024))
EB=$BOARD_ERASE_BLOCK
CHUNK=1024                        # fwinstall writes the component in pieces of this size
PIECE=65536                       # and reads the partition back in pieces of up to this size
GUEST_IMAGE=/img/fw.img           # the image, as the payload gives it
LEN=$((4 * MIB + 1000))           # the component installed: Rimage
KLEN=100000 CLEN=5000             # the image's two other components
PART=Rimage
MAX_JOBS=6
# The partition an older install left, for the cuts with --skip-unchanged:
# the component's blocks that hold other bytes, and the blocks after the
# component that hold old bytes (the older component was longer).
SKIP_CHANGED="3 8 16" SKIP_STALE="17 18 19 20"

cuts=${1:-60}
skip_cuts=${2:-$((cuts / 3))}
jobs=${POWERCUT_JOBS:-$MAX_JOBS}
timeout=${POWERCUT_TIMEOUT:-60}
fwinstall=${POWERCUT_FWINSTALL:-$FWINSTALL_ROOT/build/armhf/fwinstall}

usage() {
	echo "usage: ${0##*/} [N [S]]   (N >= 3 cut points, default 60; S >= 0 with --skip-unchanged, default N / 3)" >&2
	exit 2
}

# ---- the flash -----------------------------------------------------------

# make_inputs: the component, the image, the erased partition, and the
# flash before the install (text everywhere: old bytes, never 0xFF).
make_inputs() {
	flash_text Kimage "$KLEN" >"$work/kimage"
	flash_text Rimage "$LEN" >"$work/component"
	flash_text Cimage "$CLEN" >"$work/cimage"
	[[ $(stat -c %s "$work/component") = "$LEN" ]] || board_die "cannot make the component"
	mkdir -p "$work/overlay/img" "$work/overlay/usr/sbin"
	"$FWINSTALL_ROOT/build/native/fwpack" create -k "$work/kimage" -r "$work/component" -c "$work/cimage" \
		-o "$work/overlay/img/fw.img" >/dev/null || board_die "fwpack create failed"
	cp "$fwinstall" "$work/overlay/usr/sbin/fwinstall"
	flash_text "old flash" "$BOARD_FLASH_SIZE" >"$work/flash"
	head -c "$BOARD_BANK_SIZE" "$work/flash" >"$work/bank0"
	tail -c +$((BOARD_BANK_SIZE + 1)) "$work/flash" >"$work/bank1"
	[[ $(stat -c %s "$work/bank1") = "$BOARD_BANK_SIZE" ]] || board_die "cannot make the bank files"
	rm "$work/flash"
}

# first_diff A AT B BT LEN: first_difference (tools/lib/host.sh), or the
# end of the campaign when cmp can't compare.
first_diff() {
	first_difference "$@" || board_die "cmp failed on $1 and $3"
}

# The partition's place in its bank file (set by the reference run).
pbank='' poff='' psize=''

# others_unchanged DIR: every byte outside the partition is the old one.
# Prints a problem, if any.
others_unchanged() {
	local dir=$1 b end=$((poff + psize))
	for b in 0 1; do
		if [[ $b != "$pbank" ]]; then
			changed "$dir" "$b" 0 "$BOARD_BANK_SIZE" || return 0
			continue
		fi
		changed "$dir" "$b" 0 "$poff" && changed "$dir" "$b" "$end" $((BOARD_BANK_SIZE - end)) || return 0
	done
}

# changed DIR BANK AT LEN: false, after printing where, when DIR's bank
# file differs from the old flash in the LEN bytes at AT.
changed() {
	local at
	at=$(first_diff "$1/bank$2" "$3" "$work/bank$2" "$3" "$4")
	[[ -n $at ]] || return 0
	echo "flash changed outside $PART: bank $2 offset $(($3 + at))"
	return 1
}

# erased_from DIR AT: the first offset of the partition from AT on that
# is not erased; nothing when all of it is.
erased_from() {
	local at
	at=$(first_diff "$1/bank$pbank" $((poff + $2)) "$work/ff" "$2" $((psize - $2)))
	[[ -z $at ]] || echo $(($2 + at))
}

# ---- the checks after a cut (each prints its problems) --------------------

# erase_shape DIR BLOCKS: erased blocks from the start, the rest old bytes,
# BLOCKS of them erased.
erase_shape() {
	local dir=$1 want=$2 at blocks old
	at=$(erased_from "$dir" 0)
	at=${at:-$psize}
	blocks=$((at / EB))
	old=$(first_diff "$dir/bank$pbank" $((poff + at)) "$work/bank$pbank" $((poff + at)) $((psize - at)))
	if ((at % EB)); then
		echo "$PART + $at: block $blocks is partly erased"
	elif [[ -n $old ]]; then
		echo "$PART: $blocks blocks erased from the start, then offset $((at + old)) (block $(((at + old) / EB))) is neither erased nor old"
	elif ((blocks != want)); then
		echo "$PART: $blocks blocks erased from the start, the rest old; expected $want blocks erased"
	fi
}

# copy_shape DIR BYTES: a prefix of the component, the rest erased, BYTES
# of the component written.
copy_shape() {
	local dir=$1 want=$2 at bad
	at=$(first_diff "$dir/bank$pbank" "$poff" "$work/component" 0 "$LEN")
	at=${at:-$LEN}
	bad=$(erased_from "$dir" "$at")
	if [[ -n $bad ]]; then
		echo "$PART: the component's first $at bytes, then offset $bad is neither the component nor erased"
	elif ((at != want)); then
		echo "$PART: the component's first $at bytes, then erased; expected $want bytes of it"
	fi
}

# whole_shape DIR: the whole component, the rest erased.
whole_shape() { copy_shape "$1" "$LEN"; }

# ---- boots ----------------------------------------------------------------

# boot DIR NAME K [OPTION]: boots the board on DIR's bank files with the
# cut at K operations (-1: none), fwinstall run with OPTION; the console
# goes to DIR/NAME.log, the wall time in seconds to DIR/NAME.time;
# returns boot's status. The guest's clock
# counts instructions (tools/board/boot; in real time a power-off after
# flash writes did not come 3 times in some 1700 boots).
boot() {
	local start=${EPOCHREALTIME//[!0-9]/} rc=0
	BOARD_LOG=$1/$2.log "$FWINSTALL_ROOT/tools/board/boot" "$zimage" "$work/initramfs.cpio.gz" \
		"$1/bank0" "$1/bank1" "$BOARD_MTDPARTS quiet fwinstall.powercut=$PART:$3${4:+ fwinstall.option=$4}" "$timeout" \
		>/dev/null 2>"$1/$2.err" || rc=$?
	seconds $((${EPOCHREALTIME//[!0-9]/} - start)) >"$1/$2.time"
	return "$rc"
}

# seconds MICROSECONDS: as seconds with one decimal.
seconds() { printf '%d.%d' $(($1 / 1000000)) $(($1 / 100000 % 10)); }

# reported DIR NAME KEY: the value of the payload's "DATA: KEY ..." line,
# nothing when there is none.
reported() { result_data_of "$1/$2.log" "$3" || true; }

# uncut_run DIR NAME [OPTION [STDOUT]]: an uncut run's report, fwinstall
# run with OPTION; its standard output must be STDOUT (hex; default the
# uncut reference run's). Prints its problems.
uncut_run() {
	local dir=$1 name=$2 option=${3:-} rc=0 status
	local want=${4:-${ref_stdout:-}}
	boot "$dir" "$name" -1 "$option" || rc=$?
	if [[ $rc != 0 ]]; then
		echo "boot status $rc, not 0"
		tail -n 5 "$dir/$name.err" "$dir/$name.log" 2>/dev/null | sed 's/^/  /'
		return
	fi
	status=$(reported "$dir" "$name" status)
	[[ $status = 0 ]] || echo "fwinstall status ${status:-missing}, not 0"
	[[ -z $want || $(reported "$dir" "$name" stdout) = "$want" ]] ||
		echo "fwinstall's standard output is not the uncut run's${option:+ with $option}"
	[[ -z $(reported "$dir" "$name" stderr) ]] || echo "fwinstall wrote to standard error: $(reported "$dir" "$name" stderr)"
	whole_shape "$dir"
	others_unchanged "$dir"
}

# ---- the reference run and the plan --------------------------------------

ops_e='' ops_p='' ops_r='' ref_stdout=''

reference() {
	local dir=$work/reference problems=() line n x rc=0
	mkdir "$dir"
	cp "$work/bank0" "$work/bank1" "$dir/"
	boot "$dir" run -1 || rc=$?
	if [[ $rc != 0 ]]; then
		result_fail "reference run without a cut" "boot status $rc, not 0; the console's end:" \
			"$(tail -n 5 "$dir/run.log")"
		result_exit
	fi
	read -r n poff psize x <<<"$(reported "$dir" run partition)"
	part_dev=/dev/mtd/$n
	[[ $x = "$EB" && $((poff % BOARD_BANK_SIZE + psize)) -le $BOARD_BANK_SIZE ]] ||
		board_die "reference run: no partition $PART inside one bank with $EB-byte erase blocks: $(tail -n 20 "$dir/run.log")"
	pbank=$((poff / BOARD_BANK_SIZE)) poff=$((poff % BOARD_BANK_SIZE))
	fill_bytes "$psize" >"$work/ff"
	IFS=, read -r ops_e ops_p ops_r <<<"$(reported "$dir" run ops)"
	while IFS= read -r line; do problems+=("$line"); done < <(
		uncut_checks_of_reference "$dir")
	if ((${#problems[@]})); then
		result_fail "reference run without a cut" "${problems[@]}"
		result_exit
	fi
	ref_stdout=$(reported "$dir" run stdout)
	echo "reference run without a cut: $ops_e erase, $ops_p program, $ops_r read operations; status 0; $PART holds the component"
	rm -rf "$dir"
}

# The reference boot's checks: the uncut run's, and the operations of an
# install: one erase per block, one program per 1 KiB piece.
uncut_checks_of_reference() {
	local dir=$1 status
	status=$(reported "$dir" run status)
	[[ $status = 0 ]] || { echo "fwinstall status ${status:-missing}, not 0"; tail -n 20 "$dir/run.log"; }
	[[ -z $(reported "$dir" run stderr) ]] || echo "fwinstall wrote to standard error"
	((ops_e == psize / EB)) || echo "$ops_e erase operations, not one per block ($((psize / EB)))"
	((ops_p == (LEN + CHUNK - 1) / CHUNK)) || echo "$ops_p program operations, not one per $CHUNK-byte piece ($(((LEN + CHUNK - 1) / CHUNK)))"
	((ops_r > 0)) || echo "no read operations: no read-back"
	whole_shape "$dir"
	others_unchanged "$dir"
}

# spread COUNT FIRST OPS: COUNT points spread evenly over the OPS
# operations from FIRST on, the first and the last included (at most OPS).
spread() {
	local count=$1 first=$2 ops=$3 i
	((count <= ops)) || count=$ops
	if ((count == 1)); then
		echo $((first + ops / 2))
		return
	fi
	for ((i = 0; i < count; i++)); do
		echo $((first + i * (ops - 1) / (count - 1)))
	done
}

# plan: the cut points (operations done before the cut), in order.
plan() {
	local ne=$((cuts / 3)) nr=$((cuts / 3))
	spread "$ne" 0 "$ops_e"
	spread $((cuts - ne - nr)) "$ops_e" "$ops_p"
	spread "$nr" $((ops_e + ops_p)) "$ops_r"
}

# ---- the cuts with --skip-unchanged ----------------------------------------

SKIP=--skip-unchanged
# The blocks a run with it erases and writes, in order; its 1 KiB writes;
# its operations: reads of the partition before, erases, programs and
# reads after; the uncut run's standard output; the partition's device.
skip_erased='' skip_written='' skip_pieces=0
ops_s='' ops_se='' ops_sp='' ops_sr='' skip_ref_stdout='' part_dev=''

# put FILE AT: standard input written into FILE from byte AT on.
put() { dd of="$1" seek="$2" oflag=seek_bytes conv=notrunc status=none; }

# comp_in BLOCK: how many of the component's bytes lie in BLOCK.
comp_in() {
	local at=$(($1 * EB))
	if ((at >= LEN)); then
		echo 0
	elif ((LEN - at < EB)); then
		echo $((LEN - at))
	else
		echo "$EB"
	fi
}

# pieces_in BLOCK: the writes of the component's bytes in BLOCK.
pieces_in() { echo $((($(comp_in "$1") + CHUNK - 1) / CHUNK)); }

# judged_pieces [BLOCK...]: the reads of the whole partition: the
# component in PIECE-byte pieces, then pieces that end at every block
# boundary; with BLOCKs, only the pieces that touch one of them or a
# block next to one (the read-back's).
judged_pieces() {
	local n=0 at=0 end b near=" "
	for b in "$@"; do near+="$((b - 1)) $b $((b + 1)) "; done
	while ((at < psize)); do
		if ((at < LEN)); then
			end=$((at + PIECE < LEN ? at + PIECE : LEN))
		else
			end=$(((at / EB + 1) * EB))
			((at + PIECE >= end)) || end=$((at + PIECE))
		fi
		if (($# == 0)); then
			n=$((n + 1))
		else
			for ((b = at / EB; b <= (end - 1) / EB; b++)); do
				[[ $near = *" $b "* ]] && { n=$((n + 1)); break; }
			done
		fi
		at=$end
	done
	echo "$n"
}

# skip_inputs: the partition as the run must leave it ($work/final), as an
# older install left it ($work/older), the flash with that partition
# ($work/skip/bank0, bank1), and the blocks the run erases and writes.
skip_inputs() {
	local b
	{ cat "$work/component"; head -c $((psize - LEN)) "$work/ff"; } >"$work/final"
	cp "$work/final" "$work/older"
	for b in $SKIP_CHANGED $SKIP_STALE; do
		flash_text "older $b" "$EB" | put "$work/older" $((b * EB))
	done
	mkdir -p "$work/skip"
	cp "$work/bank0" "$work/bank1" "$work/skip/"
	put "$work/skip/bank$pbank" "$poff" <"$work/older"
	# shellcheck disable=SC2086 # one block number per word
	skip_erased=$(printf '%s\n' $SKIP_CHANGED $SKIP_STALE | sort -n | tr '\n' ' ')
	skip_written='' skip_pieces=0
	for b in $skip_erased; do
		(($(comp_in "$b") > 0)) || continue
		skip_written+="$b " skip_pieces=$((skip_pieces + $(pieces_in "$b")))
	done
}

# skip_state OUT PHASE DONE: the partition a cut in PHASE after DONE of
# its operations leaves, into OUT: the survey changes nothing; the erase
# erases the blocks in order; the copy writes the pieces in order into
# the erased blocks; in the read-back the partition is final.
skip_state() {
	local out=$1 phase=$2 done=$3 b k n
	if [[ $phase = read-back ]]; then
		cp "$work/final" "$out"
		return
	fi
	cp "$work/older" "$out"
	[[ $phase != survey ]] || return 0
	for b in $skip_erased; do
		[[ $phase = copy ]] || ((done-- > 0)) || break
		head -c "$EB" "$work/ff" | put "$out" $((b * EB))
	done
	[[ $phase = copy ]] || return 0
	for b in $skip_written; do
		((done > 0)) || break
		k=$(pieces_in "$b")
		((k <= done)) || k=$done
		n=$((k * CHUNK))
		((n <= $(comp_in "$b"))) || n=$(comp_in "$b")
		tail -c +$((b * EB + 1)) "$work/component" | head -c "$n" | put "$out" $((b * EB))
		done=$((done - k))
	done
}

# skip_shape DIR PHASE DONE: DIR's partition is what a cut in PHASE
# after DONE operations leaves.
skip_shape() {
	local at
	skip_state "$1/expected" "$2" "$3"
	at=$(first_diff "$1/bank$pbank" "$poff" "$1/expected" 0 "$psize")
	rm -f "$1/expected"
	[[ -z $at ]] ||
		echo "$PART + $at (block $((at / EB))): not what a cut in the $2 after $3 operations leaves"
}

# skip_offset PHASE DONE: where the operation after DONE of PHASE's goes
# (nothing for reads).
skip_offset() {
	local done=$2 b k
	case $1 in
	erase)
		for b in $skip_erased; do
			((done-- > 0)) || { echo $((b * EB)); return; }
		done ;;
	copy)
		for b in $skip_written; do
			k=$(pieces_in "$b")
			((done >= k)) || { echo $((b * EB + done * CHUNK)); return; }
			done=$((done - k))
		done ;;
	esac
}

# dots N: N dots.
dots() {
	local i
	for ((i = 0; i < $1; i++)); do printf .; done
}

# skip_stdout DIR: what fwinstall --skip-unchanged prints on DIR's flash,
# in hex as the payload reports it.
skip_stdout() {
	local dir=$1 b blocks=$((psize / EB)) erased=0 written=0
	for ((b = 0; b < blocks; b++)); do
		[[ -n $(first_diff "$dir/bank$pbank" $((poff + b * EB)) "$work/final" $((b * EB)) "$EB") ]] ||
			continue
		erased=$((erased + 1))
		(($(comp_in "$b") == 0)) || written=$((written + 1))
	done
	{
		printf '%s\t%s\t%s\nBegin erasing:\n' "$KLEN" "$LEN" "$CLEN"
		dots "$erased"
		printf '\nWrite a part of %s( %sByte ) to %s:\n' "$GUEST_IMAGE" "$LEN" "$part_dev"
		dots "$written"
		printf '\n%s of %s erase blocks kept unchanged\n' $((blocks - erased)) "$blocks"
	} | od -An -v -tx1 | tr -d ' \n'
}

# skip_reference: the uncut run with the option over the older install;
# its operations place the cut points.
skip_reference() {
	local dir=$work/skip-reference problems=() line rc=0 erases
	skip_inputs
	mkdir "$dir"
	cp "$work/skip/bank0" "$work/skip/bank1" "$dir/"
	skip_ref_stdout=$(skip_stdout "$dir")
	boot "$dir" run -1 "$SKIP" || rc=$?
	if [[ $rc != 0 ]]; then
		result_fail "reference run with $SKIP" "boot status $rc, not 0; the console's end:" \
			"$(tail -n 5 "$dir/run.log")"
		result_exit
	fi
	IFS=, read -r ops_se ops_sp ops_s <<<"$(reported "$dir" run ops)"
	ops_sr=$((ops_s - $(judged_pieces))) ops_s=$(judged_pieces)
	erases=$(wc -w <<<"$skip_erased")
	while IFS= read -r line; do problems+=("$line"); done < <(
		[[ $(reported "$dir" run status) = 0 ]] || echo "fwinstall status $(reported "$dir" run status), not 0"
		[[ -z $(reported "$dir" run stderr) ]] || echo "fwinstall wrote to standard error"
		[[ $(reported "$dir" run stdout) = "$skip_ref_stdout" ]] ||
			echo "fwinstall's standard output is not $erases blocks erased, $(wc -w <<<"$skip_written") written"
		((ops_se == erases)) || echo "$ops_se erase operations, not one per block that differs ($erases)"
		((ops_sp == skip_pieces)) || echo "$ops_sp program operations, not one per piece of the blocks that differ ($skip_pieces)"
		# shellcheck disable=SC2086 # one block number per word
		((ops_sr == $(judged_pieces $skip_erased))) ||
			echo "$((ops_s + ops_sr)) read operations, not the whole partition ($ops_s) and the blocks around those that differ ($(judged_pieces $skip_erased))"
		whole_shape "$dir"
		others_unchanged "$dir")
	if ((${#problems[@]})); then
		result_fail "reference run with $SKIP" "${problems[@]}"
		result_exit
	fi
	echo "reference run with $SKIP: $ops_s read, $ops_se erase, $ops_sp program and $ops_sr read operations; status 0; $PART holds the component"
	rm -rf "$dir"
}

# skip_plan: the cut points with the option: a quarter in the survey, a
# quarter in the erase, a quarter in the read-back, the rest in the copy.
skip_plan() {
	local n=$skip_cuts q=$((skip_cuts / 4))
	spread "$q" 0 "$ops_s"
	spread "$q" "$ops_s" "$ops_se"
	spread $((n - 3 * q)) $((ops_s + ops_se)) "$ops_sp"
	spread "$q" $((ops_s + ops_se + ops_sp)) "$ops_sr"
}

# skip_phase_of K: "PHASE DONE TOTAL" for a cut after K operations of the
# run with the option.
skip_phase_of() {
	if (($1 < ops_s)); then
		echo "survey $1 $ops_s"
	elif (($1 < ops_s + ops_se)); then
		echo "erase $(($1 - ops_s)) $ops_se"
	elif (($1 < ops_s + ops_se + ops_sp)); then
		echo "copy $(($1 - ops_s - ops_se)) $ops_sp"
	else
		echo "read-back $(($1 - ops_s - ops_se - ops_sp)) $ops_sr"
	fi
}

# ---- one cut ---------------------------------------------------------------

# phase_of K: "PHASE DONE TOTAL" for a cut after K operations.
phase_of() {
	if (($1 < ops_e)); then
		echo "erase $1 $ops_e"
	elif (($1 < ops_e + ops_p)); then
		echo "copy $(($1 - ops_e)) $ops_p"
	else
		echo "read-back $(($1 - ops_e - ops_p)) $ops_r"
	fi
}

# cut_checks DIR K PHASE DONE [OPTION]: the cut boot and the flash it
# left; prints the problems, and the kernel's line as "at: ...".
cut_checks() {
	local dir=$1 k=$2 phase=$3 did=$4 option=${5:-} rc=0 line kind want
	boot "$dir" cut "$k" "$option" || rc=$?
	[[ $rc = 125 ]] || echo "boot status $rc: the board did not lose power in the run (125 expected)"
	line=$(LC_ALL=C grep -ao "power cut after [0-9]* operations, before [a-z]* at flash offset 0x[0-9a-f]*+0x[0-9a-f]*" \
		"$dir/cut.log" | head -n1 || true)
	[[ -n $line ]] || { echo "no power cut line on the console"; return; }
	case $option:$phase in
	:erase) kind=erase want=$((did * EB)) ;;
	:copy) kind=program want=$((did * CHUNK)) ;;
	*:read-back | *:survey) kind=read want= ;;
	*:erase) kind=erase want=$(skip_offset erase "$did") ;;
	*:copy) kind=program want=$(skip_offset copy "$did") ;;
	esac
	[[ $line = "power cut after $k operations, before $kind at flash offset "* ]] ||
		echo "the cut came at: $line; expected after $k operations, before $kind"
	local at=${line##* 0x}
	at=$((0x${at%%+*} - pbank * BOARD_BANK_SIZE - poff))
	[[ -z $want || $at = "$want" ]] || echo "the cut operation is at $PART + $at, expected + $want"
	echo "at: $PART + $at"
	case $option:$phase in
	:erase) erase_shape "$dir" "$did" ;;
	:copy) copy_shape "$dir" $((did * CHUNK < LEN ? did * CHUNK : LEN)) ;;
	:read-back) whole_shape "$dir" ;;
	*) skip_shape "$dir" "$phase" "$did" ;;
	esac
	others_unchanged "$dir"
}

# run_cut I K [OPTION]: cut I after K operations of a run with OPTION,
# then the second run: after a cut with the option, with it again when I
# is odd, without it when I is even. Leaves DIR/result: "pass" or "fail",
# the cut's name, then the problems.
run_cut() {
	local i=$1 k=$2 option=${3:-} dir=$work/cut$1 phase did total name problems=() line at=""
	local again='' want=''
	mkdir "$dir"
	if [[ -z $option ]]; then
		read -r phase did total <<<"$(phase_of "$k")"
		cp "$work/bank0" "$work/bank1" "$dir/"
	else
		read -r phase did total <<<"$(skip_phase_of "$k")"
		cp "$work/skip/bank0" "$work/skip/bank1" "$dir/"
	fi
	while IFS= read -r line; do
		if [[ $line = "at: "* ]]; then at=${line#at: }; else problems+=("cut: $line"); fi
	done < <(cut_checks "$dir" "$k" "$phase" "$did" "$option")
	[[ -z $option ]] || ((i % 2 == 0)) || { again=$option want=$(skip_stdout "$dir"); }
	while IFS= read -r line; do problems+=("second run: $line"); done < <(uncut_run "$dir" again "$again" "$want")
	name="cut $i after $k operations${option:+ of $option}: $phase, "
	case $phase in
	survey) name+="$did of $total reads done" ;;
	erase) name+="$did of $total blocks erased" ;;
	copy) name+="$did of $total pieces written" ;;
	read-back) name+="$did of $total reads done, the next at ${at:-?}" ;;
	esac
	((${#problems[@]})) || name+="; the second run${again:+ with $again} reinstalled it"
	name+=" (boots $(cat "$dir/cut.time") s + $(cat "$dir/again.time") s)"
	{
		if ((${#problems[@]})); then echo fail; else echo pass; fi
		echo "$name"
		((${#problems[@]} == 0)) || printf '%s\n' "${problems[@]}"
	} >"$dir/result.tmp"
	mv "$dir/result.tmp" "$dir/result"
	# Bank files are kept only for a failed cut, and only with POWERCUT_KEEP=1.
	[[ ${POWERCUT_KEEP:-} = 1 && ${#problems[@]} -gt 0 ]] || rm -f "$dir/bank0" "$dir/bank1"
}

# report I: the result line of cut I.
report() {
	local dir=$work/cut$1 verdict name details
	if [[ ! -f $dir/result ]]; then
		result_fail "cut $1" "no result (the cut's job ended early)"
		return
	fi
	{ read -r verdict; read -r name; details=$(cat); } <"$dir/result"
	if [[ $verdict = pass ]]; then result_pass "$name"; else result_fail "$name" "$details"; fi
}

# ---- main -------------------------------------------------------------------

# stop_jobs: the cuts still running end. A boot already started inside
# one runs on to its own end, a few seconds, bounded by its timeout.
stop_jobs() {
	local pids
	pids=$(jobs -p)
	# shellcheck disable=SC2086 # one pid per word
	[[ -z $pids ]] || kill $pids 2>/dev/null || true
	wait || true
}

build() {
	build_presets armhf native -- fwinstall fwpack || board_die "build failed"
	arm_executable "$fwinstall" || board_die "cannot cut $fwinstall"
}

main() {
	[[ $cuts =~ ^[0-9]+$ && $cuts -ge 3 && $skip_cuts =~ ^[0-9]+$ ]] || usage
	[[ $jobs =~ ^[1-9][0-9]*$ ]] || board_die "POWERCUT_JOBS must be a positive number"
	((jobs <= MAX_JOBS)) || jobs=$MAX_JOBS # the machine is shared
	[[ $(id -u) = 0 ]] || board_die "run as root (the initramfs needs mknod)"
	local tmp=${POWERCUT_TMPDIR:-/dev/shm} start=$SECONDS points=() i next=0 running=0
	[[ -d $tmp && -w $tmp ]] || tmp=${TMPDIR:-/tmp}
	work=$(mktemp -d -p "$tmp" powercut.XXXXXX)
	if [[ ${POWERCUT_KEEP:-} = 1 ]]; then
		board_log "keeping $work"
		trap 'stop_jobs' EXIT
	else
		trap 'stop_jobs; rm -rf "$work"' EXIT
	fi
	trap 'exit 130' INT TERM HUP

	[[ -n ${POWERCUT_FWINSTALL:-} ]] || build
	zimage=$("$FWINSTALL_ROOT/tools/board/build-kernel" | tail -n1)
	make_inputs
	board_initramfs "$work/initramfs.cpio.gz" "$FWINSTALL_ROOT/tests/powercut/payload.sh" "$work/overlay"
	reference
	mapfile -t points < <(plan)
	if ((skip_cuts > 0)); then
		skip_reference
		mapfile -t -O "${#points[@]}" points < <(skip_plan | sed "s/\$/ $SKIP/")
	fi
	echo "${#points[@]} cuts ($skip_cuts with $SKIP), $jobs boots at once"

	for ((i = 0; i < ${#points[@]}; i++)); do
		if ((running >= jobs)); then
			wait -n || true
			running=$((running - 1))
		fi
		# shellcheck disable=SC2086 # the point's count, then its option
		run_cut $((i + 1)) ${points[i]} >/dev/null 2>&1 &
		running=$((running + 1))
		while ((next < i)) && [[ -f $work/cut$((next + 1))/result ]]; do
			next=$((next + 1))
			report "$next"
		done
	done
	wait || true
	while ((next < ${#points[@]})); do
		next=$((next + 1))
		report "$next"
	done
	echo "power cuts: ${#points[@]} made in $((SECONDS - start)) s ($(date -u +%F), $(basename "$zimage"))"
	result_exit
}

# Sourced (by checks_test.sh), it only defines the functions.
[[ ${BASH_SOURCE[0]} != "$0" ]] || main "$@"
