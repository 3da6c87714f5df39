#!/bin/bash
# SPDX-License-Identifier: MIT
# fwinstall on a real 32-bit ARM kernel (tools/board) with CFI NOR flash
# (QEMU virt) or SPI NOR (the Aspeed evbs): one boot per partition table
# in tests/board/boards runs that board's scenarios from
# tests/board/scenarios with the board's static fwinstall (armhf or armel).
# The model (tests/board/model.py) works out each run's stdout, stderr,
# exit status and the flash after it, and the guest's plan; after the
# boots it checks the guest's results and the flash files against them.
#
# usage: tests/board/run.sh [KIND...]  (as root: the initramfs holds a
#        mknod'ed node); KIND: virt or aspeed, the boards of those
#        machines only (default: every board)
# env:   BOARD_TIMEOUT  seconds per boot (default 300)
#        BOARD_KEEP=1   keep the work directory (banks, consoles, model)
#        BOARD_FWINSTALL  the static armhf fwinstall to test (default: the
#                       armhf build, which this script builds)
#        BOARD_FWINSTALL_ARMEL  the same for the armel boards
#        BOARD_KEY_DIR  the key directory those were built with (default:
#                       the builds' FWINSTALL_KEY_DIR)
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/board/lib.sh

here=tests/board
FWPACK=build/native/fwpack
FWINSTALL=${BOARD_FWINSTALL:-build/armhf/fwinstall} # the binary under test
FWINSTALL_ARMEL=${BOARD_FWINSTALL_ARMEL:-build/armel/fwinstall} # on the armel boards
timeout=${BOARD_TIMEOUT:-300}

# Table problems are the suite's own bugs: stop at once.
die() { echo "run.sh: $*" >&2; exit 2; }

# model COMMAND...: the model (see its usage), given the virt board's flash.
model() {
	BOARD_BANK_SIZE=$BOARD_BANK_SIZE BOARD_ERASE_BLOCK=$BOARD_ERASE_BLOCK \
		python3 -B "$here/model.py" "$@"
}

# ---- one boot per board -----------------------------------------------

# fwinstall_of ARCH: the fwinstall under test for that architecture.
fwinstall_of() {
	if [[ $1 = armhf ]]; then echo "$FWINSTALL"; else echo "$FWINSTALL_ARMEL"; fi
}

# prepare_board BOARD MACHINE ARCH: the binaries next to the model's plan,
# images and first contents, and the initramfs.
prepare_board() {
	local dir=$work/$1 poweroff="poweroff -f"
	mkdir -p "$dir/overlay/usr/sbin" "$dir/overlay/usr/bin"
	cp "$(fwinstall_of "$3")" "$dir/overlay/usr/sbin/fwinstall"
	cp "$work/mtdtest-$3" "$dir/overlay/usr/bin/mtdtest"
	[[ $2 != virt ]] || cp "$modules/nandsim.ko" "$dir/overlay/"
	[[ $2 = virt ]] || poweroff="reboot -f" # no power-off on the Aspeed boards
	BOARD_ARCH=$3 BOARD_POWEROFF=$poweroff board_initramfs \
		"$dir/initramfs.cpio.gz" "$here/guest.sh" "$dir/overlay"
}

# boot_board BOARD MACHINE: boots it (run in the background); leaves the
# boot's status and wall time in boot.rc.
boot_board() {
	local dir=$work/$1 start=${EPOCHREALTIME//[!0-9]/} rc=0 m=$2
	if [[ $m = virt ]]; then
		BOARD_LOG=$dir/console tools/board/boot "$zimage" "$dir/initramfs.cpio.gz" \
			"$dir/bank0" "$dir/bank1" "$(cat "$dir/cmdline")" "$timeout" \
			>/dev/null 2>"$dir/boot.err" &
	else
		BOARD_LOG=$dir/console tools/board/boot -M "$m" "$zimage_aspeed" "$dtbs/aspeed-${m%-evb}-evb.dtb" \
			"$dir/initramfs.cpio.gz" "$dir/flash" "$(cat "$dir/cmdline")" "$timeout" \
			>/dev/null 2>"$dir/boot.err" &
	fi
	echo $! >"$dir/boot.pid"
	wait $! || rc=$?
	echo "$rc $(((${EPOCHREALTIME//[!0-9]/} - start) / 1000))" >"$dir/boot.rc"
}

# ---- main -------------------------------------------------------------

# build ARCH...: fwinstall of those architectures, fwpack and mtdtest.
build() {
	local arch f cc
	for arch; do
		f=$(fwinstall_of "$arch") cc=arm-linux-gnueabihf-gcc
		[[ $arch = armhf ]] || cc=arm-linux-gnueabi-gcc
		build_presets "$arch" -- fwinstall || die "build failed"
		file "$f" | grep -q 'ARM, EABI5.*statically linked' || die "$f is not a static ARM executable"
		"$cc" -static -O2 -Wall -Werror -o "$work/mtdtest-$arch" tools/board/guest/mtdtest.c ||
			die "cannot build tools/board/guest/mtdtest.c for $arch"
	done
	build_presets native -- fwpack || die "build failed"
	key_dir "$@"
}

# key_dir ARCH...: BOARD_KEY_DIR, the directory of the device's public
# keys that those builds of fwinstall read (FWINSTALL_KEY_DIR in their
# CMake caches), where the guest puts a row's keys.
key_dir() {
	local arch dir
	[[ -z ${BOARD_KEY_DIR:-} ]] || return 0
	for arch; do
		dir=$(sed -n 's/^FWINSTALL_KEY_DIR:[A-Z]*=//p' "build/$arch/CMakeCache.txt")
		[[ $dir = /* ]] || die "build/$arch/CMakeCache.txt gives no FWINSTALL_KEY_DIR"
		[[ -z ${BOARD_KEY_DIR:-} || $BOARD_KEY_DIR = "$dir" ]] ||
			die "the builds read keys from $BOARD_KEY_DIR and $dir: set BOARD_KEY_DIR"
		BOARD_KEY_DIR=$dir
	done
	export BOARD_KEY_DIR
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
	local start=$SECONDS board machine arch pids=() boards=() machines=() arches=()
	work=$(mktemp -d)
	trap cleanup EXIT
	trap 'exit 130' INT TERM HUP
	model arounds # a misspelt around fails here, not in a booted guest
	model boards "$@" >"$work/boards"
	while read -r board machine arch; do
		boards+=("$board") machines+=("$machine")
		[[ " ${arches[*]} " = *" $arch "* ]] || arches+=("$arch")
	done <"$work/boards"
	build "${arches[@]}"
	if [[ " ${machines[*]} " = *" virt "* ]]; then
		zimage=$(tools/board/build-kernel | tail -n1)
		modules=${zimage%/*}/modules-${zimage##*/zImage-}
	fi
	if [[ " ${machines[*]} " = *" ast"* ]]; then
		zimage_aspeed=$(tools/board/build-kernel aspeed | tail -n1)
		dtbs=${zimage_aspeed%/*}/dtb-${zimage_aspeed##*/zImage-}
	fi
	model prepare "$work" "$FWPACK" "$@"
	while read -r board machine arch; do prepare_board "$board" "$machine" "$arch"; done <"$work/boards"
	echo "== booting ${boards[*]} (in parallel; timeout $timeout s each)"
	while read -r board machine arch; do
		boot_board "$board" "$machine" &
		pids+=($!)
	done <"$work/boards"
	wait "${pids[@]}" || true
	model check "$work" | tee "$work/check"
	result_collect "$work/check"
	echo "board suite: $((SECONDS - start)) s"
	result_summary
}

main "$@"
