# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# Benchmark payload: runs inside the guest as /payload (busybox sh).
# tools/bench/run puts fwinstall, ref, probe, floor, the image and
# config (ROUNDS, LEN, OFFSET, TRACE, MODEL) under /bench. Every result is
# a DATA line (results.sh's result_data) for the host to read; a run that
# fails ends the payload with a FAIL line and status 1.
# shellcheck source=../lib/results.sh
. /lib/fwinstall/results.sh
# shellcheck source=/dev/null # written by tools/bench/run
. /bench/config

B=/bench
IMG=$B/fw.img
IMGN=$B/fwn.img # the same component, no manifest
R=/tmp/result

say() { result_data "$@"; }
die() { result_fail "$*"; exit 1; }
# say_lines WORDS FILE: one DATA line "WORDS LINE" per line of FILE.
say_lines() {
	while IFS= read -r line || [ -n "$line" ]; do say "$1 $line"; done <"$2"
}

n=$(mtd_of_label Rimage) || die "no Rimage partition in /proc/mtd"
DEV=/dev/mtd/$n
EBS=$(cat /sys/class/mtd/mtd"$n"/erasesize)
say "device $DEV size $(cat /sys/class/mtd/mtd"$n"/size) erasesize $EBS offset $(cat /sys/class/mtd/mtd"$n"/offset)"
say "guest Linux $(uname -r), $(grep -c ^processor /proc/cpuinfo) CPU, $(sed -n 's/^MemTotal: *//p' /proc/meminfo) RAM"

# run MODE NAME ROUND OUT CMD...: one measured run, one DATA line.
run() {
	mode=$1 name=$2 round=$3 out=$4
	shift 4
	$B/probe "$mode" $R "$out" "$@" || die "$name (round $round) failed: $(cat $R) $(cat "$out")"
	case $name in
	A|N|P|S*) grep -q '^Write a part of ' "$out" || die "$name: unexpected output: $(cat "$out")" ;;
	B*|C*|E) extra=$(cat "$out") ;;
	esac
	say "run $name $round $(cat $R | tr '\n' ' ')${extra:+ $extra}"
	extra=
}

# The board's compatible and rollback-index files (BENCH_RELEASE) refuse
# an image without a manifest: the runs of one set them aside, untimed.
aside() { [ ! -e /etc/fwinstall/compatible ] || mv /etc/fwinstall/compatible /etc/fwinstall/rollback-index /tmp/; }
back() { [ ! -e /tmp/compatible ] || mv /tmp/compatible /tmp/rollback-index /etc/fwinstall/; }

A() { run "$1" "$2" "$3" /tmp/a.out $B/fwinstall Rimage $IMG; }
N() { aside; run "$1" "$2" "$3" /tmp/n.out $B/fwinstall Rimage $IMGN; back; }
S() { run "$1" "$2" "$3" /tmp/s.out "$B"/fwinstall --skip-unchanged Rimage "$IMG"; }
SN() { aside; run "$1" "$2" "$3" /tmp/s.out "$B"/fwinstall --skip-unchanged Rimage "$IMGN"; back; }

# differ BLOCK...: the device made to differ from the image in those
# erase blocks, 4 zero bytes programmed at each one's start: a run with
# --skip-unchanged then erases and writes them as for an update that
# changed them.
differ() {
	for b in "$@"; do
		printf '\000\000\000\000' | dd of="$DEV" bs=4 seek=$((b * EBS / 4)) conv=notrunc 2>/dev/null ||
			die "cannot program block $b"
	done
}
# The blocks the component covers, and those the rows with
# --skip-unchanged make differ: S1 one block (block 10 of 64, scaled), S10
# 10 % of them rounded up, spread evenly (0 9 18 ... 54 of 64), Sall all.
COVERED=$(((LEN + EBS - 1) / EBS))
ONE=$((COVERED * 10 / 64))
TENTH=$(((COVERED + 9) / 10))
STEP=$((COVERED / TENTH))
TENTHS=$(i=0; while [ $i -lt $TENTH ]; do echo $((i * STEP)); i=$((i + 1)); done)
ALL=$(seq 0 $((COVERED - 1)))
say "skiprows len $LEN covered $COVERED one $ONE tenth $TENTH"

ref() { mode=$1 name=$2 round=$3; shift 3; run "$mode" "$name" "$round" /tmp/b.out $B/ref "$@" "$DEV" $IMG "$OFFSET" "$LEN"; }

# The device must hold the component (also checked from the host).
check_device() {
	dd if="$DEV" bs=65536 count=$((LEN / 65536)) 2>/dev/null | cmp -s $IMG - "$OFFSET" 0 ||
		die "device does not hold the component"
	say "device holds the component"
}

# Warm-up, not counted: every measured run then finds the device holding
# the component, as after the previous run.
ref time W 0

# The chip's modelled busy time (MODEL=1; the board's flash driver waits
# as long as each erase, program and read would keep the chip busy):
# rounds of K (A with too little memory to hold the component), A
# (fwinstall), N (the image without a manifest), P
# (fwinstall, its phases) and E (ref erasing only the blocks the
# component covers), then of fwinstall
# --skip-unchanged: S0 the same image again (S0P: again, its output
# through a pipe timestamped by probe), S1, S10 and Sall after 1, 10 %
# (rounded up; 7 of 64) and all of the component's blocks were made to
# differ; then the same with the image without a manifest (SN0, SN0P,
# SN1, SN10, SNall); each with the modelled time the kernel counted for
# its operations.
if [ "$MODEL" = 1 ]; then
	PARAMS=/sys/module/cfi_cmdset_0001/parameters
	[ -f $PARAMS/busy_model ] || die "the kernel has no busy_model parameter"
	say "cfi $(dmesg | grep -m1 'CFI query')"
	echo 1 >$PARAMS/busy_model
	say "model busy_erase_us $(cat $PARAMS/busy_erase_us) busy_buffer_us $(cat $PARAMS/busy_buffer_us) busy_page_ns $(cat $PARAMS/busy_page_ns)"
	# modelled FN MODE NAME ROUND ...: FN's run and its "busy" line
	modelled() {
		echo 0 >$PARAMS/busy_ns
		"$@"
		say "busy $3 $4 $(cat $PARAMS/busy_ns)"
	}
	# K: A in a memory cgroup whose limit (the component's length) leaves
	# no room to hold the component: fwinstall takes the keyed digests of
	# its pieces instead and reads the image again in the copy. The image
	# files were written before, so their pages are not charged to it.
	if ! { mount -t cgroup2 none /sys/fs/cgroup &&
		echo +memory >/sys/fs/cgroup/cgroup.subtree_control &&
		mkdir /sys/fs/cgroup/bench && echo "$LEN" >/sys/fs/cgroup/bench/memory.max; }; then
		die "cannot make the memory cgroup"
	fi
	keyed() {
		echo $$ >/sys/fs/cgroup/bench/cgroup.procs || die "cannot join the memory cgroup"
		"$@"
		echo $$ >/sys/fs/cgroup/cgroup.procs || die "cannot leave the memory cgroup"
	}
	say "memavailable $(sed -n 's/^MemAvailable: *//p' /proc/meminfo)"
	i=1
	while [ $i -le "$ROUNDS" ]; do
		keyed modelled A time K $i
		if [ $((i % 2)) = 1 ]; then
			modelled A time A $i
			modelled N time N $i
			modelled A stamp P $i
			modelled ref time E $i -e
		else
			modelled ref time E $i -e
			modelled A stamp P $i
			modelled N time N $i
			modelled A time A $i
		fi
		# The same rows with the image of a manifest (S) and without (SN).
		for s in S SN; do
			modelled $s time ${s}0 $i
			modelled $s stamp ${s}0P $i
			differ $ONE
			modelled $s time ${s}1 $i
			# shellcheck disable=SC2086 # one block number per word
			differ $TENTHS
			modelled $s time ${s}10 $i
			# shellcheck disable=SC2086 # one block number per word
			differ $ALL
			modelled $s time ${s}all $i
		done
		i=$((i + 1))
	done
	say_lines sout /tmp/s.out
	echo 0 >$PARAMS/busy_model
	say_lines out /tmp/a.out
	check_device
	exit 0
fi

# Odd rounds in the order A N B C1 C2 P, even rounds the other way round,
# so that a host slowing down or speeding up during the boot favours A
# in half of the pairs and B in the other half.
i=1
while [ $i -le "$ROUNDS" ]; do
	if [ $((i % 2)) = 1 ]; then
		A time A $i
		N time N $i
		ref time B $i
		ref time C1 $i -n
		ref time C2 $i -n -b 65536 -v 65536
		A stamp P $i
	else
		A stamp P $i
		ref time C2 $i -n -b 65536 -v 65536
		ref time C1 $i -n
		ref time B $i
		N time N $i
		A time A $i
	fi
	i=$((i + 1))
done

# The output of the last A, as printed.
say_lines out /tmp/a.out

[ "$TRACE" = 1 ] || { say "no traced runs in this boot"; check_device; exit 0; }

# System calls and peak memory, one traced run each (ptrace slows them:
# not timed): A, N (peak memory without a manifest), B.
for what in A N B; do
	case $what in
	A) $B/probe trace $R /tmp/t.out $B/fwinstall Rimage $IMG || die "traced A failed" ;;
	N) $B/probe trace $R /tmp/t.out $B/fwinstall Rimage $IMGN || die "traced N failed" ;;
	B) $B/probe trace $R /tmp/t.out $B/ref "$DEV" $IMG "$OFFSET" "$LEN" || die "traced B failed" ;;
	esac
	say_lines "trace $what" $R
done

# Floors: a stdio-only static program (size and peak RSS).
$B/probe time $R /tmp/f.out $B/floor || die "floor failed"
say "run F 1 $(cat $R)"
$B/probe trace $R /tmp/f.out $B/floor || die "traced floor failed"
say_lines "trace F" $R

check_device
exit 0
