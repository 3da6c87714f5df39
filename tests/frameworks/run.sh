#!/bin/bash
# SPDX-License-Identifier: MIT
# The framework stage: fwinstall under Debian's RAUC and SWUpdate, through
# the glue of examples/rauc and examples/swupdate, on labelled NOR
# partitions of a real kernel's MTD devices (an x86-64 guest running
# Debian's stock kernel: block2mtd over device-mapper, see
# tests/frameworks/machine.sh and guest.sh). For each framework, each case
# of guest.sh on a board of its own; each case is judged by the
# framework's own status, every fwinstall run's status and the failing
# run's message (in the guest), and every erase block of every partition
# against what it must hold, read here from the guest's disk once the
# guest is off.
# usage: tests/frameworks/run.sh     (root; tools/install-deps build frameworks)
# environment: FRAMEWORKS_CASES  the cases to run (default: all of them)
#              MACHINE_ACCEL     kvm or tcg (default: kvm when it works)
# Ends with "N passed, M failed"; exit status 1 when any check failed.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
# shellcheck source=../../tools/board/lib.sh
. tools/board/lib.sh
# shellcheck source=machine.sh
. tests/frameworks/machine.sh

frameworks=(rauc swupdate)
# sigterm last: a stopped RAUC service leaves its bundle's device-mapper
# device behind, which the next installation can't create again.
read -ra cases <<<"${FRAMEWORKS_CASES:-good too-large erase-fault stdin missing reinstall mismatch twice sigterm}"
MiB=$((1024 * 1024))
BLOCK=$((64 * 1024))
BOARD_SIZE=$((4 * MiB))
# name offset size of each partition of a board, and the spare end.
layout=("Kimage 0 $MiB" "Rimage $MiB $((2 * MiB))" "Cimage $((3 * MiB)) $((MiB / 2))"
	"spare $((7 * MiB / 2)) $((MiB / 2))")
# The update's components.
declare -A length=([Kimage]=600000 [Rimage]=1500000 [Cimage]=40000)

out=build/frameworks
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- what runs in the guest ----------------------------------------------
# library_packages BINARY: the packages of the host's shared libraries
# BINARY loads, for the guest's root (what dpkg-shlibdeps would name).
library_packages() {
	local lib
	ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | while read -r lib; do
		dpkg-query -S "$lib" 2>/dev/null || dpkg-query -S "$(readlink -f "$lib")"
	done | sed 's/[:,].*//' | sort -u
}

# guest_initramfs OUT: the guest's root with the kernel's modules (cached
# by the packages they are made of), then this run's payload. The cache is
# shared (other work trees, a second run): one run at a time uses it.
guest_initramfs() {
	local cache
	cache=$(machine_cache) || return 1
	(
		flock 8 || exit 1
		guest_initramfs_locked "$1" "$cache"
	) 8>"$cache/lock"
}

guest_initramfs_locked() {
	local cache=$2 key root=$work/root payload=$work/payload
	mkdir -p "$work/kernel"
	machine_kernel "$work/kernel" || return 1
	key=$( {
		machine_download "${MACHINE_PACKAGES[@]}" | sed 's|.*/||'
		cat "$work/kernel/VERSION" tests/frameworks/init tests/frameworks/machine.sh
	} | md5sum | cut -c1-16) || return 1
	if [[ ! -f $cache/root-$key.cpio ]]; then
		machine_log "making the guest's root (cached as $cache/root-$key.cpio)"
		machine_root "$root" && machine_finish "$root" "$work/kernel" &&
			machine_cpio "$root" "$cache/root-$key.cpio" || return 1
		rm -rf "$root"
		find "$cache" -maxdepth 1 -name 'root-*.cpio' ! -name "root-$key.cpio" -delete
	fi
	mkdir -p "$payload/usr/local/bin" "$payload/lib/fwinstall" "$payload/data"
	cp build/native/fwinstall "$payload/usr/local/bin/" &&
		gcc -static -O2 -Wall -Werror -o "$payload/usr/local/bin/mtdtest" tools/board/guest/mtdtest.c &&
		gcc -static -O2 -Wall -Werror -o "$payload/usr/local/bin/exits" tests/frameworks/exits.c &&
		cp tools/lib/results.sh "$payload/lib/fwinstall/" &&
		cp tests/frameworks/guest.sh "$payload/payload" &&
		cp -r examples "$payload/examples" &&
		cp "$work"/update.img "$work"/big.img "$work"/update.img.gz "$work"/other.img "$work/cases" "$payload/data/" || return 1
	machine_cpio "$payload" "$work/payload.cpio" &&
		cat "$cache/root-$key.cpio" "$work/payload.cpio" >"$1" &&
		cp "$work/kernel/vmlinuz" "$work/vmlinuz"
}

# ---- images and flash ----------------------------------------------------
# new PART: the component PART of the update.
new() { flash_text "$1 2" "${length[$1]}"; }
# old PART SIZE: what the board held before, its old firmware.
old() { flash_text "$1 1" "$2"; }

make_images() {
	local p
	for p in Kimage Rimage Cimage; do new "$p" >"$work/$p.new"; done
	build/native/fwpack create -k "$work/Kimage.new" -r "$work/Rimage.new" -c "$work/Cimage.new" \
		-o "$work/update.img" &&
		flash_text "Rimage too large" $((2 * MiB + 1)) >"$work/Rimage.big" &&
		build/native/fwpack create -k "$work/Kimage.new" -r "$work/Rimage.big" -c "$work/Cimage.new" \
			-o "$work/big.img" &&
		gzip -9n <"$work/update.img" >"$work/update.img.gz" &&
		for p in Kimage Rimage Cimage; do flash_text "$p 3" "${length[$p]}" >"$work/$p.other"; done &&
		build/native/fwpack create -k "$work/Kimage.other" -r "$work/Rimage.other" -c "$work/Cimage.other" \
			-o "$work/other.img"
}

# make_disk N: N boards of old firmware, one after the other; a board
# of case reinstall holds the update already (the spare end the old).
make_disk() {
	local i entry name offset size index fw case
	: >"$work/disk"
	for ((i = 0; i < $1; i++)); do
		read -r index fw case < <(sed -n "$((i + 1))p" "$work/cases")
		for entry in "${layout[@]}"; do
			read -r name offset size <<<"$entry"
			if [[ $case = reinstall && -n ${length[$name]-} ]]; then
				cat "$work/$name.new"
				fill_bytes $((size - length[$name]))
			else
				old "$name" "$size"
			fi
		done >>"$work/disk"
	done
	# Each partition's expected blocks: the old firmware and the update.
	for entry in "${layout[@]}"; do
		read -r name offset size <<<"$entry"
		old "$name" "$size" >"$work/$name.old"
		if [[ -n ${length[$name]-} ]]; then
			{ cat "$work/$name.new"; fill_bytes $((size - length[$name])); } >"$work/$name.want"
		fi
	done
}

# ---- the flash after the run ---------------------------------------------
# block_map INDEX NAME: one letter per erase block of partition NAME of
# board INDEX: N the update's bytes, E erased (0xFF), O the old firmware's
# bytes, X anything else.
block_map() {
	local base=$(($1 * BOARD_SIZE)) name=$2 entry n offset size b at map=
	for entry in "${layout[@]}"; do
		read -r n offset size <<<"$entry"
		[[ $n = "$name" ]] && break
	done
	fill_bytes "$BLOCK" >"$work/erased-block"
	for ((b = 0; b < size / BLOCK; b++)); do
		at=$((base + offset + b * BLOCK))
		if [[ -f $work/$name.want ]] && cmp -s -i "$at:$((b * BLOCK))" -n "$BLOCK" "$work/disk" "$work/$name.want"; then
			map+=N
		elif cmp -s -i "$at:0" -n "$BLOCK" "$work/disk" "$work/erased-block"; then
			map+=E
		elif cmp -s -i "$at:$((b * BLOCK))" -n "$BLOCK" "$work/disk" "$work/$name.old"; then
			map+=O
		else
			map+=X
		fi
	done
	printf '%s\n' "$map"
}

# repeat LETTER N
repeat() { local s; printf -v s '%*s' "$2" ''; printf '%s\n' "${s// /$1}"; }

# wanted CASE NAME: the extended regular expression the block map of NAME
# must match after CASE. The update writes the component, then erased
# flash to the partition's end (fwinstall erases it whole); Kimage holds 10
# erase blocks of the update and 6 erased, Rimage 23 and 9, Cimage 1 and
# 7 (the spare end is never touched).
wanted() {
	local all
	case $2 in
	Kimage) all="$(repeat N 16)" ;;
	Rimage) all="$(repeat N 32)" ;;
	Cimage) all="$(repeat N 8)" ;;
	spare) repeat O 8; return ;;
	esac
	case $1:$2 in
	good:* | stdin:* | reinstall:* | twice:*) echo "$all" ;;
	# SWUpdate finds the partitions by label; RAUC's device check refuses.
	mismatch:*) if [[ $3 = swupdate ]]; then echo "$all"; else repeat O ${#all}; fi ;;
	erase-fault:Kimage | sigterm:Kimage) echo "$all" ;;
	# The erase failed at the third block: two erased, the rest untouched.
	erase-fault:Rimage) echo "EE$(repeat O 30)" ;;
	# Stopped during the erase: some erased, the rest untouched.
	sigterm:Rimage) echo "E+O+" ;;
	*) repeat O ${#all} ;;
	esac
}

# describe MAP: the block map in words.
describe() {
	local map=$1 out='' i=0 run
	local -A word=([N]="the update" [E]=erased [O]="as before" [X]="other bytes")
	while ((i < ${#map})); do
		run=${map:i:1}
		local j=$i
		while ((j < ${#map})) && [[ ${map:j:1} = "$run" ]]; do ((j++)); done
		out+="${out:+, }blocks $i-$((j - 1)) ${word[$run]}"
		i=$j
	done
	printf '%s\n' "$out"
}

check_flash() {
	local index=$1 fw=$2 case=$3 entry name map want
	for entry in "${layout[@]}"; do
		read -r name _ <<<"$entry"
		map=$(block_map "$index" "$name")
		want=$(wanted "$case" "$name" "$fw")
		if [[ $map =~ ^($want)$ ]]; then
			result_pass "$fw $case: $name holds what it must ($(describe "$map"))"
		else
			result_fail "$fw $case: $name holds what it must" "holds: $(describe "$map")" \
				"map: $map, wanted: $want"
		fi
	done
}

# ---- main ----------------------------------------------------------------
main() {
	local i=0 fw case status start=$SECONDS
	[[ $(id -u) = 0 ]] || board_die "run as root (mknod, the guest's root)"
	build_presets native -- fwinstall fwpack || exit 1
	make_images || board_die "cannot make the images"
	: >"$work/cases"
	for fw in "${frameworks[@]}"; do
		for case in "${cases[@]}"; do
			echo "$i $fw $case" >>"$work/cases"
			i=$((i + 1))
		done
	done
	make_disk "$i"
	mapfile -t -O "${#MACHINE_PACKAGES[@]}" MACHINE_PACKAGES < <(library_packages build/native/fwinstall)
	guest_initramfs "$work/initrd" || board_die "cannot make the guest's initramfs"
	machine_log "guest ready after $((SECONDS - start)) s"
	machine_boot "$work/vmlinuz" "$work/initrd" "$work/disk" "$out/console.log" \
		"$out/results.log" "${FRAMEWORKS_TIMEOUT:-900}"
	status=$?
	cp "$work/disk" "$out/disk"
	machine_log "guest ended with status $status after $((SECONDS - start)) s"
	grep -vE '^DATA: |^[0-9]+ passed, ' "$out/results.log"
	if ! result_collect "$out/results.log" || ! grep -qE '^[0-9]+ passed, [0-9]+ failed' "$out/results.log"; then
		result_fail "the guest ran every case" "$(tail -n 30 "$out/console.log")"
	fi
	while read -r i fw case; do
		check_flash "$i" "$fw" "$case"
	done <"$work/cases"
	echo "console: $out/console.log, disk: $out/disk"
	result_exit
}

main "$@"
