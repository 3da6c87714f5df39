#!/bin/bash
# SPDX-License-Identifier: MIT
# fwinstall on a real 32-bit ARM kernel with CFI NOR flash (tools/board):
# one boot per partition table in tests/board/boards runs that board's
# scenarios from tests/board/scenarios with the static armhf fwinstall.
# The model (tests/board/model.py) works out each run's stdout, stderr,
# exit status and the flash after it, and the guest's plan; after the
# boots it checks the guest's results and the flash files against them.
#
# usage: tests/board/run.sh [KIND...]  (as root: the initramfs holds a
#        mknod'ed node); KIND: the boards of those machines only (see
#        model.py; default: every board)
# env:   BOARD_TIMEOUT  seconds per boot (default 300)
#        BOARD_KEEP=1   keep the work directory (banks, consoles, model)
#        BOARD_FWINSTALL  the static armhf fwinstall to test (default: the
#                       armhf build, which this script builds)
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/board/lib.sh

here=tests/board
FWPACK=build/native/fwpack
FWINSTALL=${BOARD_FWINSTALL:-build/armhf/fwinstall} # the binary under test
timeout=${BOARD_TIMEOUT:-300}

# Table problems are the suite's own bugs: stop at once.
die() { echo "run.sh: $*" >&2; exit 2; }

# model COMMAND...: the model (see its usage), given the virt board's flash.
model() {
	BOARD_BANK_SIZE=$BOARD_BANK_SIZE BOARD_ERASE_BLOCK=$BOARD_ERASE_BLOCK \
		python3 -B "$here/model.py" "$@"
}

# ---- one boot per board -----------------------------------------------

# prepare_board BOARD: the binaries next to the model's plan, images and
# first contents, and the initramfs.
prepare_board() {
	local dir=$work/$1
	mkdir -p "$dir/overlay/usr/sbin" "$dir/overlay/usr/bin"
	cp "$FWINSTALL" "$dir/overlay/usr/sbin/fwinstall"
	cp "$work/mtdtest" "$dir/overlay/usr/bin/mtdtest"
	cp "$modules/nandsim.ko" "$dir/overlay/"
	board_initramfs "$dir/initramfs.cpio.gz" "$here/guest.sh" "$dir/overlay"
}

# boot_board BOARD: boots it (run in the background); leaves the boot's
# status and wall time in boot.rc.
boot_board() {
	local dir=$work/$1 start=${EPOCHREALTIME//[!0-9]/} rc=0
	BOARD_LOG=$dir/console tools/board/boot "$zimage" "$dir/initramfs.cpio.gz" \
		"$dir/bank0" "$dir/bank1" "$(cat "$dir/cmdline")" "$timeout" \
		>/dev/null 2>"$dir/boot.err" &
	echo $! >"$dir/boot.pid"
	wait $! || rc=$?
	echo "$rc $(((${EPOCHREALTIME//[!0-9]/} - start) / 1000))" >"$dir/boot.rc"
}

# ---- main -------------------------------------------------------------

build() {
	{ build_presets armhf -- fwinstall && build_presets native -- fwpack; } || die "build failed"
	file "$FWINSTALL" | grep -q 'ARM, EABI5.*statically linked' || die "$FWINSTALL is not a static ARM executable"
	arm-linux-gnueabihf-gcc -static -O2 -Wall -Werror -o "$work/mtdtest" tools/board/guest/mtdtest.c ||
		die "cannot build tools/board/guest/mtdtest.c"
}

cleanup() {
	local f
	for f in "$work"/*/boot.pid; do
		if [[ -f $f ]]; then kill "$(cat "$f")" 2>/dev/null || true; fi
	done
	wait
	if [[ ${BOARD_KEEP:-} = 1 ]]; then echo "work directory kept: $work"; else rm -rf "$work"; fi
}

main() {
	local start=$SECONDS board machine arch pids=() boards=()
	work=$(mktemp -d)
	trap cleanup EXIT
	trap 'exit 130' INT TERM HUP
	build
	zimage=$(tools/board/build-kernel | tail -n1)
	modules=${zimage%/*}/modules-${zimage##*/zImage-}
	model prepare "$work" "$FWPACK" "$@"
	while read -r board machine arch; do
		[[ $machine = virt && $arch = armhf ]] || die "board $board: no boot for $machine with $arch binaries here"
		boards+=("$board")
	done <"$work/boards"
	for board in "${boards[@]}"; do prepare_board "$board"; done
	echo "== booting ${boards[*]} (in parallel; timeout $timeout s each)"
	for board in "${boards[@]}"; do
		boot_board "$board" &
		pids+=($!)
	done
	wait "${pids[@]}" || true
	model check "$work" | tee "$work/check"
	result_collect "$work/check"
	echo "board suite: $((SECONDS - start)) s"
	result_summary
}

main "$@"
