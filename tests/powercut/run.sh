#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Power cuts during an install on the emulated board (tools/board): for N
# cut points spread evenly over the erase, the copy and the read-back of a
# 4 MiB component into the 24 MiB partition Rimage, the static armhf
# fwinstall is started and the power is cut at that point; the flash left
# behind is checked on the host, then the same flash is booted again, the
# same fwinstall runs once more and the flash is checked again.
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
# Usage: tests/powercut/run.sh [N]   (N cut points, default 60; as root:
#                                    the initramfs needs mknod; by hand:
#                                    tools/powercut/run [N])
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
LEN=$((4 * MIB + 1000))           # the component installed: Rimage
KLEN=100000 CLEN=5000             # the image's two other components
PART=Rimage
MAX_JOBS=6

cuts=${1:-60}
jobs=${POWERCUT_JOBS:-$MAX_JOBS}
timeout=${POWERCUT_TIMEOUT:-60}
fwinstall=${POWERCUT_FWINSTALL:-$FWINSTALL_ROOT/build/armhf/fwinstall}

usage() {
	echo "usage: ${0##*/} [N]   (N >= 3 cut points, default 60)" >&2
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

# boot DIR NAME K: boots the board on DIR's bank files with the cut at K
# operations (-1: none); the console goes to DIR/NAME.log, the wall time
# in seconds to DIR/NAME.time; returns boot's status. The guest's clock
# counts instructions (tools/board/boot; in real time a power-off after
# flash writes did not come 3 times in some 1700 boots).
boot() {
	local start=${EPOCHREALTIME//[!0-9]/} rc=0
	BOARD_LOG=$1/$2.log "$FWINSTALL_ROOT/tools/board/boot" "$zimage" "$work/initramfs.cpio.gz" \
		"$1/bank0" "$1/bank1" "$BOARD_MTDPARTS quiet fwinstall.powercut=$PART:$3" "$timeout" \
		>/dev/null 2>"$1/$2.err" || rc=$?
	seconds $((${EPOCHREALTIME//[!0-9]/} - start)) >"$1/$2.time"
	return "$rc"
}

# seconds MICROSECONDS: as seconds with one decimal.
seconds() { printf '%d.%d' $(($1 / 1000000)) $(($1 / 100000 % 10)); }

# reported DIR NAME KEY: the value of the payload's "DATA: KEY ..." line,
# nothing when there is none.
reported() { result_data_of "$1/$2.log" "$3" || true; }

# uncut_run DIR NAME: an uncut run's report; prints its problems.
uncut_run() {
	local dir=$1 name=$2 rc=0 status
	boot "$dir" "$name" -1 || rc=$?
	if [[ $rc != 0 ]]; then
		echo "boot status $rc, not 0"
		tail -n 5 "$dir/$name.err" "$dir/$name.log" 2>/dev/null | sed 's/^/  /'
		return
	fi
	status=$(reported "$dir" "$name" status)
	[[ $status = 0 ]] || echo "fwinstall status ${status:-missing}, not 0"
	[[ -z ${ref_stdout:-} || $(reported "$dir" "$name" stdout) = "$ref_stdout" ]] ||
		echo "fwinstall's standard output is not the uncut run's"
	[[ -z $(reported "$dir" "$name" stderr) ]] || echo "fwinstall wrote to standard error: $(reported "$dir" "$name" stderr)"
	whole_shape "$dir"
	others_unchanged "$dir"
}

# ---- the reference run and the plan --------------------------------------

ops_e='' ops_p='' ops_r='' ref_stdout=''

reference() {
	local dir=$work/reference problems=() line x rc=0
	mkdir "$dir"
	cp "$work/bank0" "$work/bank1" "$dir/"
	boot "$dir" run -1 || rc=$?
	if [[ $rc != 0 ]]; then
		result_fail "reference run without a cut" "boot status $rc, not 0; the console's end:" \
			"$(tail -n 5 "$dir/run.log")"
		result_exit
	fi
	read -r _ poff psize x <<<"$(reported "$dir" run partition)"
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

# cut_checks DIR K PHASE DONE: the cut boot and the flash it left; prints
# the problems, and the kernel's line as "at: ...".
cut_checks() {
	local dir=$1 k=$2 phase=$3 did=$4 rc=0 line kind want
	boot "$dir" cut "$k" || rc=$?
	[[ $rc = 125 ]] || echo "boot status $rc: the board did not lose power in the run (125 expected)"
	line=$(LC_ALL=C grep -ao "power cut after [0-9]* operations, before [a-z]* at flash offset 0x[0-9a-f]*+0x[0-9a-f]*" \
		"$dir/cut.log" | head -n1 || true)
	[[ -n $line ]] || { echo "no power cut line on the console"; return; }
	case $phase in
	erase) kind=erase want=$((did * EB)) ;;
	copy) kind=program want=$((did * CHUNK)) ;;
	read-back) kind=read want= ;;
	esac
	[[ $line = "power cut after $k operations, before $kind at flash offset "* ]] ||
		echo "the cut came at: $line; expected after $k operations, before $kind"
	local at=${line##* 0x}
	at=$((0x${at%%+*} - pbank * BOARD_BANK_SIZE - poff))
	[[ -z $want || $at = "$want" ]] || echo "the cut operation is at $PART + $at, expected + $want"
	echo "at: $PART + $at"
	case $phase in
	erase) erase_shape "$dir" "$did" ;;
	copy) copy_shape "$dir" $((did * CHUNK < LEN ? did * CHUNK : LEN)) ;;
	read-back) whole_shape "$dir" ;;
	esac
	others_unchanged "$dir"
}

# run_cut I K: cut I after K operations, then the second run; leaves
# DIR/result: "pass" or "fail", the cut's name, then the problems.
run_cut() {
	local i=$1 k=$2 dir=$work/cut$1 phase did total name problems=() line at=""
	mkdir "$dir"
	read -r phase did total <<<"$(phase_of "$k")"
	cp "$work/bank0" "$work/bank1" "$dir/"
	while IFS= read -r line; do
		if [[ $line = "at: "* ]]; then at=${line#at: }; else problems+=("cut: $line"); fi
	done < <(cut_checks "$dir" "$k" "$phase" "$did")
	while IFS= read -r line; do problems+=("second run: $line"); done < <(uncut_run "$dir" again)
	name="cut $i after $k operations: $phase, "
	case $phase in
	erase) name+="$did of $total blocks erased" ;;
	copy) name+="$did of $total pieces written" ;;
	read-back) name+="$did of $total reads done, the next at ${at:-?}" ;;
	esac
	((${#problems[@]})) || name+="; the second run reinstalled it"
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
	[[ $cuts =~ ^[0-9]+$ && $cuts -ge 3 ]] || usage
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
	echo "${#points[@]} cuts, $jobs boots at once"

	for ((i = 0; i < ${#points[@]}; i++)); do
		if ((running >= jobs)); then
			wait -n || true
			running=$((running - 1))
		fi
		run_cut $((i + 1)) "${points[i]}" >/dev/null 2>&1 &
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
