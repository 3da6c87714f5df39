#!/bin/bash
# SPDX-License-Identifier: MIT
# fwinstall on a real 32-bit ARM kernel (tools/board) with CFI NOR flash
# (QEMU virt) or SPI NOR (the Aspeed evbs): one boot per partition table
# in tests/board/boards runs that board's scenarios from
# tests/board/scenarios with the board's static fwinstall (armhf or armel).
# Each run's stdout, stderr and exit status, and the flash after it, are
# compared with what a host-side model of the flash expects; after the
# boot the bank files are compared with the model byte for byte.
#
# usage: tests/board/run.sh [KIND...]  (as root: the initramfs holds a
#        mknod'ed node); KIND: virt or aspeed, the boards of those
#        machines only (default: every board)
# env:   BOARD_TIMEOUT  seconds per boot (default 300)
#        BOARD_KEEP=1   keep the work directory (banks, consoles, model)
#        BOARD_FWINSTALL  the static armhf fwinstall to test (default: the
#                       armhf build, which this script builds)
#        BOARD_FWINSTALL_ARMEL  the same for the armel boards
# shellcheck disable=SC2178 # each function's s is a nameref to a scenario array
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/board/lib.sh

here=tests/board
MIB=$((1024 * 1024))
FLASH_SIZE=$BOARD_FLASH_SIZE # two banks of BOARD_BANK_SIZE
EB=$BOARD_ERASE_BLOCK
CHUNK=1024                # fwinstall copies in pieces of this size
FWPACK=build/native/fwpack
FWINSTALL=${BOARD_FWINSTALL:-build/armhf/fwinstall} # the binary under test
FWINSTALL_ARMEL=${BOARD_FWINSTALL_ARMEL:-build/armel/fwinstall} # on the armel boards
timeout=${BOARD_TIMEOUT:-300}

# Table problems are the suite's own bugs: stop at once.
die() { echo "run.sh: $*" >&2; exit 2; }

trim() {
	local s=$1
	s=${s#"${s%%[![:space:]]*}"}
	printf '%s' "${s%"${s##*[![:space:]]}"}"
}

# ---- partition tables -------------------------------------------------

boards=()
# part_dev: nor (a partition of the CFI flash, from mtdparts=), ram (of the
# RAM device, added with BLKPG by the guest), nand (of the NAND simulator,
# from mtdparts= too), volume (a UBI volume, made by the guest) or "-" for
# the RAM device itself. part_off: the offset in that device.
declare -A nparts mtdparts nandparts cmdline_extra part_size part_off part_label part_flags part_dev
# Per board: the QEMU machine, the binaries' architecture, the flash's size,
# erase size and MTD name (see machine_of).
declare -A board_machine board_arch board_flash board_eb board_chip
NAND_NAME="NAND 128MiB 3,3V 8-bit" # the chip guest.sh's nandsim asks for (made 4 MiB)
NAND_EB=131072
NAND_PAGE=2048
UBI_LEB=$((NAND_EB - NAND_PAGE)) # a UBI volume's erase block: UBI's headers take a page

# machine_of BOARD MACHINE ARCH: the board runs on that QEMU machine
# (virt, ast2600-evb, ast2500-evb) with ARCH (armhf, armel) binaries.
machine_of() {
	case $2 in
	virt) board_flash[$1]=$BOARD_FLASH_SIZE board_eb[$1]=$BOARD_ERASE_BLOCK board_chip[$1]=0.flash ;;
	ast2600-evb) board_flash[$1]=$((64 * MIB)) board_eb[$1]=65536 board_chip[$1]=bmc ;;
	ast2500-evb) board_flash[$1]=$((32 * MIB)) board_eb[$1]=65536 board_chip[$1]=bmc ;;
	*) die "board $1: bad machine $2" ;;
	esac
	[[ $3 = armhf || $3 = armel ]] || die "board $1: bad architecture $3"
	[[ $2 != ast2500-evb || $3 = armel ]] || die "board $1: the ARM1176 runs armel binaries only"
	board_machine[$1]=$2 board_arch[$1]=$3
}

# size_bytes SIZE OFFSET: a table size (k, m, or "-" for the rest) in bytes.
size_bytes() {
	case $1 in
	-) echo $((FLASH_SIZE - $2)) ;;
	*k) echo $((${1%k} * 1024)) ;;
	*m) echo $((${1%m} * MIB)) ;;
	*[!0-9]*) die "bad size $1 in $here/boards" ;;
	*) echo "$1" ;;
	esac
}

# device_of FLAGS: the device a table row's partition lives on.
device_of() {
	case $1 in
	*-device*) echo - ;;
	*ram*) echo ram ;;
	*nand*) echo nand ;;
	*volume*) echo volume ;;
	*) echo nor ;;
	esac
}

# erase_size BOARD N
erase_size() {
	case ${part_dev[$1,$2]} in
	nand) echo "$NAND_EB" ;;
	volume) echo "$UBI_LEB" ;;
	*) echo "${board_eb[$1]}" ;;
	esac
}

# add_partition BOARD SIZE LABEL FLAGS: appends one partition (or device).
add_partition() {
	local board=$1 size=$2 label=$3 flags=$4 n off=0 bytes desc dev m
	local FLASH_SIZE=${board_flash[$1]} EB=${board_eb[$1]} # this board's flash
	n=${nparts[$board]}
	dev=$(device_of "$flags")
	[[ $dev = - ]] || for ((m = n - 1; m >= 0; m--)); do # the end of the same device's last partition
		[[ ${part_dev[$board,$m]} != "$dev" ]] || { off=$((part_off[$board,$m] + part_size[$board,$m])); break; }
	done
	bytes=$(size_bytes "$size" "$off")
	part_size[$board,$n]=$bytes part_off[$board,$n]=$off part_dev[$board,$n]=$dev
	part_label[$board,$n]=$label part_flags[$board,$n]=$flags
	((bytes > 0 && bytes % $(erase_size "$board" "$n") == 0)) ||
		die "$board mtd$n: $size is not whole erase blocks"
	desc=$size
	[[ $label = - ]] || desc+="($label)"
	[[ $flags != *ro* ]] || desc+=ro
	case $dev in
	nor)
		((off + bytes <= FLASH_SIZE)) || die "$board mtd$n: $size at $off is not inside the flash"
		[[ $flags = *blkpg* ]] || mtdparts[$board]+="${mtdparts[$board]:+,}$desc" ;;
	nand) nandparts[$board]+="${nandparts[$board]:+,}$desc" ;;
	-)
		[[ $flags != *ram-device* ]] ||
			cmdline_extra[$board]+=" mtdram.total_size=$((bytes / 1024)) mtdram.erase_size=$((EB / 1024))" ;;
	esac
	nparts[$board]=$((n + 1))
}

# device_number BOARD DEV: the number of the RAM device itself.
device_number() {
	local m
	for ((m = 0; m < nparts[$1]; m++)); do
		[[ ${part_flags[$1,$m]} != *"$2-device"* ]] || { echo "$m"; return; }
	done
	die "$1: no $2-device row before its partitions"
}

load_boards() {
	local board count size label flags i list
	while read -r list count size label flags; do
		[[ -z $list || $list = \#* ]] && continue
		for board in ${list//,/ }; do
			if [[ ! -v nparts[$board] ]]; then
				boards+=("$board")
				nparts[$board]=0
				[[ $count = machine ]] || machine_of "$board" virt armhf
			fi
			if [[ $count = machine ]]; then
				((nparts[$board] == 0)) || die "board $board: its machine comes before its partitions"
				machine_of "$board" "$size" "$label"
				continue
			fi
			for ((i = 0; i < count; i++)); do
				add_partition "$board" "$size" "$label" "$flags"
			done
		done
	done <"$here/boards"
}

# ---- images -----------------------------------------------------------

declare -A img_len # img_len[IMAGE,K|R|C]: the length-table entries

# text TAG LEN: LEN bytes of numbered lines "TAG n", the digits written as
# letters: never 0xFF, and unlike the flash's fill pattern (digits).
text() {
	head -c "$2" < <(seq $(($2 / 4 + 1)) | tr 0-9 a-j | sed "s/^/$1 /")
}

# component FILE TAG DESC: a component file as the image table describes it.
component() {
	local file=$1 tag=$2 desc=$3 len at count
	len=${desc%%/*}
	text "$tag" "$len" >"$file"
	if [[ $desc = */ff@* ]]; then
		at=${desc#*/ff@} count=${at#*+} at=${at%+*}
		head -c "$count" /dev/zero | tr '\0' '\377' |
			dd of="$file" seek="$at" oflag=seek_bytes conv=notrunc status=none
	fi
}

# Components go to $work/img/IMAGE.K|R|C, images to $work/img/IMAGE.img.
make_images() {
	local name k r c cut args x desc
	mkdir -p "$work/img"
	while read -r name k r c cut; do
		[[ -z $name || $name = \#* ]] && continue
		args=()
		for x in K R C; do
			case $x in K) desc=$k ;; R) desc=$r ;; C) desc=$c ;; esac
			if [[ $desc = =* ]]; then # another image's bytes
				[[ -f $work/img/${desc#=}.img ]] || die "image $name: no image ${desc#=} before it"
				cp "$work/img/${desc#=}.img" "$work/img/$name.$x"
				desc=$(stat -c %s "$work/img/$name.$x")
			fi
			img_len[$name,$x]=${desc%%/*}
			((${desc%%/*} > 0)) || continue
			[[ -f $work/img/$name.$x ]] || component "$work/img/$name.$x" "$name-$x" "$desc"
			args+=("-${x,}" "$work/img/$name.$x")
		done
		"$FWPACK" create "${args[@]}" -o "$work/img/$name.img" >/dev/null
		((cut == 0)) || truncate -s "-$cut" "$work/img/$name.img"
	done <"$here/images"
}

# ---- the flash model --------------------------------------------------

ff() { head -c "$1" /dev/zero | tr '\0' '\377'; }
# put FILE AT: standard input over FILE from byte AT on.
put() { dd of="$1" seek="$2" oflag=seek_bytes conv=notrunc status=none; }

# first_difference A B LEN: the first byte offset below LEN where A and B differ.
first_difference() {
	{ cmp -l -n "$3" "$1" "$2" || true; } | awk 'NR == 1 { print $1 - 1 }'
}

# Every partition starts out as its slice of one fill pattern (digits and
# newlines, different everywhere): untouched, erased and written flash can
# be told apart, and so can data written to the wrong place.
make_pattern() {
	head -c "$FLASH_SIZE" < <(seq 1000000000000000 1000000009000000) >"$work/pattern"
}

# modeled BOARD N: does the model hold a file for mtd N?
modeled() {
	[[ ${part_dev[$1,$2]} != - && ${part_flags[$1,$2]} != *gone* && ${part_flags[$1,$2]} != *ubi* ]]
}

# put_image BOARD N FILE: FILE from the start of mtd N on, on into the
# partitions that follow it on the same device when it is longer.
put_image() {
	local board=$1 n=$2 file=$3 at=0 m size
	size=$(stat -c %s "$file")
	for ((m = n; at < size && m < nparts[$board]; m++)); do
		[[ ${part_dev[$board,$m]} = "${part_dev[$board,$n]}" ]] || continue
		if ! modeled "$board" "$m" || ((part_off[$board,$m] != part_off[$board,$n] + at)); then
			die "$board mtd$n: ${file##*/} runs on past the partitions after it"
		fi
		dd if="$file" skip="$at" count="${part_size[$board,$m]}" iflag=skip_bytes,count_bytes \
			status=none | put "$work/$board/model/mtd$m" 0
		at=$((at + part_size[$board,$m]))
	done
	((at >= size)) || die "$board mtd$n: ${file##*/} is larger than the device"
}

# The RAM, NAND and UBI partitions get slices of the pattern too (from the
# offset in their device, NAND's 2 MiB further, UBI's 3 MiB), written by
# the guest. A partition flagged image=IMAGE starts with that image (and
# the partitions after it on its device hold the rest of it), one flagged
# erased with 0xFF. The flash file(s): bank0 and bank1 on virt, flash on
# the others.
init_model() {
	local board=$1 dir=$work/$1 n from models=()
	mkdir -p "$dir/model" "$dir/overlay/fill"
	for ((n = 0; n < nparts[$board]; n++)); do
		modeled "$board" "$n" || [[ ${part_dev[$board,$n]} = nor ]] || continue
		from=${part_off[$board,$n]}
		case ${part_dev[$board,$n]} in
		nand) from=$((from + 2 * MIB)) ;;
		volume) from=$((from + 3 * MIB)) ;;
		esac
		dd if="$work/pattern" of="$dir/model/mtd$n" skip="$from" \
			count="${part_size[$board,$n]}" iflag=skip_bytes,count_bytes status=none
		[[ ${part_flags[$board,$n]} != *erased* ]] || ff "${part_size[$board,$n]}" >"$dir/model/mtd$n"
	done
	for ((n = 0; n < nparts[$board]; n++)); do
		[[ ${part_flags[$board,$n]} =~ image=([^,]*) ]] || continue
		[[ -f $work/img/${BASH_REMATCH[1]}.img ]] || die "$board mtd$n: no image ${BASH_REMATCH[1]}"
		put_image "$board" "$n" "$work/img/${BASH_REMATCH[1]}.img"
	done
	for ((n = 0; n < nparts[$board]; n++)); do
		modeled "$board" "$n" || [[ ${part_dev[$board,$n]} = nor ]] || continue
		if [[ ${part_dev[$board,$n]} = nor ]]; then
			models+=("$dir/model/mtd$n")
		else
			cp "$dir/model/mtd$n" "$dir/overlay/fill/"
		fi
	done
	if [[ ${board_machine[$board]} != virt ]]; then
		cat "${models[@]}" >"$dir/flash"
		return
	fi
	cat "${models[@]}" | {
		dd of="$dir/bank0" bs="$MIB" count=$((BOARD_BANK_SIZE / MIB)) iflag=fullblock status=none &&
			cat >"$dir/bank1"
	}
}

# flash_files BOARD: the files that hold the board's flash.
flash_files() {
	if [[ ${board_machine[$1]} = virt ]]; then echo "$work/$1/bank0 $work/$1/bank1"; else echo "$work/$1/flash"; fi
}

# ---- expected output --------------------------------------------------

# erase_dots SIZE: one dot per erase block begun below SIZE.
erase_dots() {
	local at
	for ((at = 0; at < $1; at += EB)); do printf .; done
}

# copy_dots LEN LAST: the copy row's dots up to and including piece LAST:
# one before full chunk i when i * 1024 is a multiple of the erase size,
# one for a tail (len % 1024 > 0), which is piece len / 1024.
copy_dots() {
	local len=$1 last=$2 chunks=$(($1 / CHUNK)) i
	for ((i = 0; i < chunks && i <= last; i++)); do
		if ((i * CHUNK % EB == 0)); then printf .; fi
	done
	if ((len % CHUNK > 0 && last >= chunks)); then printf .; fi
}

# lengths_line IMAGE: the line fwinstall starts with.
lengths_line() {
	printf '%d\t%d\t%d\n' "${img_len[$1,K]}" "${img_len[$1,R]}" "${img_len[$1,C]}"
}

hex_of() { od -An -v -tx1 | tr -d ' \n'; }

# A scenario is an associative array, passed to the functions below by
# its name. It holds the table's columns (name board arg image nodes
# around delay target effect status stderr) and what derive_scenario
# works out from them:
#   kind, off   the effect and its offset in the target (0 if none)
#   x, len      the component (K, R or C) and its length
#   comp        the file whose bytes the flash gets
#   img         the image path fwinstall is given
#   dev, size   the device path fwinstall uses and the target's size
#   part        the model's file of the target (or -)
#   at          the fault's offset in the whole flash (or -)
#   verb        what the guest does around the run (see guest.sh)
#   gdelay      the guest's delay, KIND:FLASH_OFFSET, or -
#   image2, dev2  the second run's image and device path

# full_stdout SCENARIO: what the run writes on standard output.
full_stdout() {
	local -n s=$1
	local off=${s[off]} len=${s[len]}
	[[ ${s[kind]} != silent ]] || return 0
	lengths_line "${s[image]}"
	case ${s[kind]} in
	none | kept) ;;
	would) check_line "$1" ;;
	erase-fail | erase-stop) # a dot before each MEMERASE, the last one's too
		printf 'Begin erasing:\n'
		erase_dots $((off / EB * EB + 1)) ;;
	*)
		printf 'Begin erasing:\n'
		erase_dots "${s[size]}"
		printf '\nWrite a part of %s( %dByte ) to %s:\n' "${s[img]}" "$len" "${s[dev]}"
		case ${s[kind]} in
		write-fail | write-stop | cut) copy_dots "$len" $((off / CHUNK)) ;;
		*) # read-stop too: the copy's row is whole, its newline flushed
			copy_dots "$len" $((len / CHUNK))
			printf '\n' ;;
		esac ;;
	esac
}

# check_line SCENARIO: what --check says it would do, or why nothing.
check_line() {
	local -n s=$1
	local es
	if ((s[len] == 0)); then
		printf 'fwinstall: nothing to write: the %s component of %s is empty\n' "${s[arg]}" "${s[img]}"
	elif [[ ${s[target]} = - ]]; then
		printf 'fwinstall: nothing to write: no MTD partition is labelled %s\n' "${s[arg]}"
	else
		es=$(erase_size "${s[board]}" "${s[target]}")
		printf 'fwinstall: would erase %s (%d bytes, %d erase blocks of %d bytes) and write %d bytes of %s\n' \
			"${s[dev]}" "${s[size]}" $((s[size] / es)) "$es" "${s[len]}" "${s[img]}"
	fi
}

# want_stdout SCENARIO: the run's standard output as the guest captures it.
want_stdout() {
	local -n s=$1
	case ${s[verb]} in
	close-* | stdout-to:*) ;; # not captured
	head-20) head -c 20 < <(full_stdout "$1") ;;
	*) full_stdout "$1" ;;
	esac
}

# update_model SCENARIO: updates the model's target partition; prints the
# fault parameter the scenario sets (or -).
update_model() {
	local -n s=$1
	local part=${s[part]} size=${s[size]} len=${s[len]} off=${s[off]} comp=${s[comp]} from
	case ${s[kind]} in
	none | silent | would | kept) echo - ;;
	write | read-stop)
		ff "$size" >"$part"
		put "$part" 0 <"$comp"
		echo - ;;
	erase-fail) # the blocks before the failing one are erased
		ff $((off / EB * EB)) | put "$part" 0
		echo erase ;;
	erase-stop) # stopped in the erase of a block: the blocks up to it erased
		ff $((off / EB * EB + EB)) | put "$part" 0
		echo - ;;
	write-fail | cut) # erased, then the pieces before the failing one
		ff "$size" >"$part"
		head -c $((off / CHUNK * CHUNK)) "$comp" | put "$part" 0
		if [[ ${s[kind]} = cut ]]; then echo -; else echo write; fi ;;
	write-stop) # stopped in a write: the pieces up to it written
		ff "$size" >"$part"
		head -c $((off / CHUNK * CHUNK + CHUNK)) "$comp" | put "$part" 0
		echo - ;;
	drop) # erased, the component, but the dropped piece left erased
		from=$((off / CHUNK * CHUNK))
		ff "$size" >"$part"
		put "$part" 0 <"$comp"
		ff $((len - from < CHUNK ? len - from : CHUNK)) | put "$part" "$from"
		echo drop ;;
	esac
}

# want_stderr SCENARIO: the table's message with its fields filled in.
want_stderr() {
	local -n s=$1
	local msg=${s[stderr]} k=
	[[ -n $msg ]] || return 0
	if [[ $msg = *'{K}'* ]]; then
		k=$(first_difference "${s[part]}" "${s[comp]}" "${s[len]}")
		[[ -n $k ]] || die "scenario ${s[name]}: the flash would hold the component"
	fi
	msg=${msg//'\n'/$'\n'} msg=${msg//'\s'/ } msg=${msg//'{DEV}'/${s[dev]}} msg=${msg//'{IMG}'/${s[img]}}
	msg=${msg//'{LEN}'/${s[len]}} msg=${msg//'{SIZE}'/${s[size]}} msg=${msg//'{K}'/$k}
	msg=${msg//'{N}'/${s[target]}}
	printf '%s\n' "$msg"
}

# held_verb VERB: does the guest act while fwinstall is held in a delay?
held_verb() {
	case $1 in sig* | second:* | overwrite:* | truncate:* | mmap:* | chmod | rename | loop-drop) true ;; *) false ;; esac
}

# want_lines SCENARIO FAULT HASHED: the guest's result lines for the
# scenario (besides status, stdout and stderr) that must be there as they
# are; HASHED: the partitions hashed after it (comma-separated).
want_lines() {
	local -n s=$1
	local name=${s[name]} board=${s[board]} n
	[[ ${s[target]} = - ]] || echo "nodes $name $(node_want "${s[nodes]}" "${s[target]}")"
	[[ $2 = - ]] || echo "fault $name ${s[at]} -1,-1,-1"
	[[ ${s[verb]} != mount:* && ${s[verb]} != detached-jffs2 ]] || echo "mounted $name yes"
	[[ ${s[verb]} != hold-* && ${s[verb]} != squatter ]] || echo "ready $name ok"
	[[ ${s[verb]} != hold-read ]] || echo "reread $name same"
	[[ ${s[kind]} != kept ]] || echo "same $name yes"
	! held_verb "${s[verb]}" || echo "held $name yes"
	if [[ ${s[verb]} = second:* ]]; then
		echo "status2 $name 1"
		echo "stdout2 $name $(lengths_line "${s[image2]}" | hex_of)"
		echo "stderr2 $name $(printf 'fwinstall: %s: device is busy: another fwinstall is installing to it\n' \
			"${s[dev2]}" | hex_of)"
	fi
	for n in ${3//,/ }; do
		model_md5 "$board" "$n"
		echo "md5 $name $n ${md5_cache[$board,$n]}"
	done
}

# plan_line SCENARIO FAULT HASHED: the guest's `run` line.
plan_line() {
	local -n s=$1
	echo "run ${s[name]} ${s[arg]} ${s[img]} ${s[nodes]} ${s[target]} $2 ${s[at]} ${3:--} ${s[verb]} ${s[gdelay]} ${s[opt]}"
}

# ---- scenarios --------------------------------------------------------

# sc_*[board,i]: scenario i of the board, in table order; sc_rewrites: the
# partition it erases and writes all of, or -.
declare -A nscen sc_name sc_status sc_rewrites
declare -A md5_cache
# unknown[BOARD,N]: a file system wrote mtd N; the model can't tell its
# bytes (it is not hashed) until a scenario rewrites it all.
declare -A unknown

# A row for several boards (BOARD,BOARD...) is a scenario on each; only
# the boards being booted get theirs.
load_scenarios() {
	local name board arg image nodes around delay target effect status stderr b
	local -A sc
	while IFS='|' read -r name board arg image nodes around delay target effect status stderr; do
		name=$(trim "$name")
		[[ -z $name || $name = \#* ]] && continue
		for b in $(trim "${board//,/ }"); do
			[[ " ${boards[*]} " = *" $b "* ]] || { [[ -v nparts[$b] ]] || die "scenario $name: no board $b"; continue; }
			# shellcheck disable=SC2034 # used through its name, by add_scenario
			sc=([name]=$name [board]=$b [arg]=$(trim "$arg") [image]=$(trim "$image")
				[nodes]=$(trim "$nodes") [around]=$(trim "$around") [delay]=$(trim "$delay")
				[target]=$(trim "$target") [effect]=$(trim "$effect") [status]=$(trim "$status")
				[stderr]=$(trim "$stderr"))
			add_scenario sc
		done
	done <"$here/scenarios"
}

# model_md5 BOARD N: fills md5_cache[BOARD,N] with the md5 of the model's
# partition, unless it is there (the cache entry goes when it changes).
model_md5() {
	[[ -v md5_cache[$1,$2] ]] ||
		md5_cache[$1,$2]=$(md5sum <"$work/$1/model/mtd$2" | cut -d' ' -f1)
}

# hashed BOARD N TARGET: is mtd N hashed after a scenario on TARGET?
hashed() {
	modeled "$1" "$2" && [[ ! -v unknown[$1,$2] ]] || return 1
	case ${part_flags[$1,$2]} in
	*final*) false ;;
	*own*) [[ $2 = "$3" ]] ;;
	*) true ;;
	esac
}

# hashed_list BOARD TARGET: the partitions hashed after a scenario on
# TARGET, comma-separated.
hashed_list() {
	local n list=
	for ((n = 0; n < nparts[$1]; n++)); do
		! hashed "$1" "$n" "$2" || list+=${list:+,}$n
	done
	echo "$list"
}

# node_want HOW N: the nodes line the guest must report during the run.
node_want() {
	local devfs udev
	devfs=$(printf '%x:%x' 90 $((2 * $2))) udev=$devfs
	case $1 in
	as-null) devfs=1:3 ;;
	as-mtd*) devfs=$(printf '%x:%x' 90 $((2 * ${1#as-mtd}))) ;;
	no-devfs) devfs=missing ;;
	no-nodes) devfs=missing udev=missing ;;
	esac
	echo "$devfs $udev"
}

# component_offset IMAGE X: where component X starts in the image file.
component_offset() {
	local file=$work/img/$1.img p1 p2 at
	read -r p1 p2 < <(od -An -tu4 -j4 -N8 "$file")
	at=$((p1 + p2 + 24))
	case $2 in
	R) at=$((at + img_len[$1,K])) ;;
	C) at=$((at + img_len[$1,K] + img_len[$1,R])) ;;
	esac
	echo "$at"
}

# use_image BOARD IMAGE: the image goes into the board's initramfs.
use_image() {
	[[ -f $work/img/$2.img ]] || die "no image $2"
	[[ -f $work/$1/overlay/img/$2.img ]] || cp "$work/img/$2.img" "$work/$1/overlay/img/"
}

# check_effect SCENARIO: the effect fits the target and its offset is
# inside what it hits.
check_effect() {
	local -n s=$1
	local off=${s[off]}
	case ${s[kind]} in
	none | write | silent | would | kept) [[ ${s[effect]} = "${s[kind]}" ]] ;;
	erase-fail | erase-stop) ((off < s[size])) ;;
	write-fail | write-stop | cut | drop | read-stop) ((off < s[len])) ;;
	*) false ;;
	esac || die "scenario ${s[name]}: bad effect ${s[effect]}"
	case ${s[kind]} in
	none | silent | would) ;;
	*) [[ ${s[target]} != - ]] || die "scenario ${s[name]}: an effect needs a target" ;;
	esac
	[[ ${s[kind]} != would || ${s[opt]} = --check ]] || die "scenario ${s[name]}: only --check says what it would do"
	case ${s[kind]} in
	erase-fail | write-fail | drop)
		[[ ${s[at]} != - ]] || die "scenario ${s[name]}: faults are injected on the CFI flash only" ;;
	esac
}

# derive_around SCENARIO: the image path and the guest's verb.
derive_around() {
	local -n s=$1
	local around=${s[around]} board=${s[board]} n=${s[target]} what how
	what=${around#*:}
	s[verb]=$around
	case $around in
	- | close-in-out | close-out-err | head-20 | sigint | sigterm | sighup | sigquit | sigusr1 | sigalrm) ;;
	loop-drop | hold-dirty | hold-read | hold-excl | squatter | detached-jffs2) ;;
	stdout-to:* | stderr-to:*) s[verb]=${around//'{N}'/$n} ;;
	fifo) s[img]=/tmp/fifo ;;
	mount:*)
		what=${what//'{N}'/$n}
		s[verb]=mount:${what//'{LABEL}'/${part_label[$board,$n]}} ;;
	second-devfs:* | second-udev:* | second-netns:* | second-check:*)
		use_image "$board" "$what"
		how=${around%%:*} how=${how#second-}
		s[image2]=$what s[dev2]=/dev/mtd$n s[verb]=second:$how:/img/$what.img
		[[ $how != devfs && $how != check ]] || s[dev2]=/dev/mtd/$n ;;
	chmod | rename) s[img]=/tmp/${s[image]}.img ;;
	mmap:*) # the copy reads 32 bytes "Z" at OFF into the component
		((what + 32 <= s[len])) || die "scenario ${s[name]}: $around is past the component"
		s[img]=/tmp/${s[image]}.img s[comp]=${s[comp]}.mmap$what
		cp "$work/img/${s[image]}.${s[x]}" "${s[comp]}"
		printf 'Z%.0s' {1..32} | put "${s[comp]}" "$what"
		s[verb]=mmap:$(($(component_offset "${s[image]}" "${s[x]}") + what)) ;;
	overwrite:*)
		use_image "$board" "$what"
		[[ ${img_len[$what,K]}/${img_len[$what,R]}/${img_len[$what,C]} = \
			"${img_len[${s[image]},K]}/${img_len[${s[image]},R]}/${img_len[${s[image]},C]}" ]] ||
			die "scenario ${s[name]}: $what's lengths are not ${s[image]}'s"
		s[img]=/tmp/${s[image]}.img s[comp]=$work/img/$what.${s[x]} s[verb]=overwrite:/img/$what.img ;;
	truncate:*)
		s[img]=/tmp/${s[image]}.img
		s[verb]=truncate:$(($(component_offset "${s[image]}" "${s[x]}") + what)) ;;
	*) die "scenario ${s[name]}: bad around $around" ;;
	esac
	if held_verb "${s[verb]}"; then
		[[ ${s[delay]} != - ]] || die "scenario ${s[name]}: $around needs a delay to act in"
	fi
}

# derive_delay SCENARIO: KIND[:mtdM]@OFF, OFF within mtd M (default: the
# target), as the guest's KIND:FLASH_OFFSET.
derive_delay() {
	local -n s=$1
	local delay=${s[delay]} board=${s[board]} kind m off
	s[gdelay]=-
	[[ $delay != - ]] || return 0
	[[ $delay != stop ]] || { s[gdelay]=stop; return 0; } # SIGSTOP once "Begin erasing:" is out
	[[ $delay =~ ^(erase|write|read)(:mtd([0-9]+))?@([0-9+*]+)$ ]] || die "scenario ${s[name]}: bad delay $delay"
	kind=${BASH_REMATCH[1]} m=${BASH_REMATCH[3]:-${s[target]}} off=$((BASH_REMATCH[4]))
	[[ $m != - && ${part_dev[$board,$m]} = nor ]] || die "scenario ${s[name]}: delays are on the CFI flash only"
	s[gdelay]=$kind:$((part_off[$board,$m] + off))
}

# derive_scenario SCENARIO: checks the row and works out the rest.
derive_scenario() {
	local -n s=$1
	local name=${s[name]} board=${s[board]} effect=${s[effect]} target=${s[target]} image=${s[image]%%@*} path=
	[[ ${s[image]} != *@* ]] || path=${s[image]#*@}
	s[image]=$image s[opt]=-
	[[ ${s[arg]} != '--check '* ]] || s[opt]=--check s[arg]=${s[arg]#--check }
	[[ -v nparts[$board] ]] || die "scenario $name: no board $board"
	case ${s[arg]} in
	Kimage) s[x]=K ;; Rimage | Dimage) s[x]=R ;; Cimage) s[x]=C ;; # Dimage: Rimage's bytes
	[A-Z]image) # a name fwinstall refuses
		[[ $target = - && $effect = none ]] || die "scenario $name: ${s[arg]} can't resolve"
		s[x]=K ;;
	*) die "scenario $name: bad partition name ${s[arg]}" ;;
	esac
	use_image "$board" "$image"
	s[len]=${img_len[$image,${s[x]}]} s[comp]=$work/img/$image.${s[x]} s[img]=/img/$image.img
	[[ -z $path ]] || s[img]=${path//'{N}'/$target}
	s[kind]=${effect%%@*} s[off]=0 s[dev]=- s[size]=0 s[part]=- s[at]=-
	if [[ $effect = *@* ]]; then
		[[ ${effect#*@} =~ ^[0-9+*]+$ ]] || die "scenario $name: bad offset in $effect"
		s[off]=$((${effect#*@}))
	fi
	if [[ $target = - ]]; then
		[[ ${s[nodes]} = - ]] || die "scenario $name: no target, so no nodes"
	else
		# A partition UBI holds is not modeled: it can only refuse.
		if ((target >= nparts[$board])) || { ! modeled "$board" "$target" &&
			[[ ${part_flags[$board,$target]} != *ubi* || $effect != none ]]; }; then
			die "scenario $name: no partition mtd$target on $board"
		fi
		s[dev]=/dev/mtd/$target
		[[ ${s[nodes]} != no-* ]] || s[dev]=/dev/mtd$target
		s[size]=${part_size[$board,$target]}
		! modeled "$board" "$target" || s[part]=$work/$board/model/mtd$target
		[[ ${part_dev[$board,$target]} != nor ]] || s[at]=$((part_off[$board,$target] + s[off]))
	fi
	check_effect "$1"
	case ${s[kind]} in
	none | silent | would | kept) ;;
	*) ((s[len] > 0)) || die "scenario $name: a zero length writes nothing" ;;
	esac
	case ${s[kind]} in
	none | silent | would | kept | write | read-stop) ;;
	*) [[ ! -v unknown[$board,$target] ]] || die "scenario $name: mtd$target is unknown to the model: rewrite it first" ;;
	esac
	derive_around "$1"
	derive_delay "$1"
}

# add_scenario SCENARIO: works out the scenario's stdout, stderr, status
# and flash from the geometry and the model, updates the model, and adds
# the scenario to its board's plan.
add_scenario() {
	local -n s=$1
	local board i dir fault hash EB=${board_eb[${s[board]}]} # EB: the dots' and the model's
	derive_scenario "$1"
	board=${s[board]} dir=$work/${s[board]}
	want_stdout "$1" >"$dir/expect/${s[name]}.stdout"
	fault=$(update_model "$1")
	case ${s[kind]} in none | silent | would) ;; *) unset "md5_cache[$board,${s[target]}]" ;; esac
	case ${s[kind]} in kept) unknown[$board,${s[target]}]=1 ;; write | read-stop) unset "unknown[$board,${s[target]}]" ;; esac
	want_stderr "$1" >"$dir/expect/${s[name]}.stderr"
	hash=$(hashed_list "$board" "${s[target]}")
	want_lines "$1" "$fault" "$hash" >"$dir/expect/${s[name]}.lines"
	plan_line "$1" "$fault" "$hash" >>"$dir/overlay/plan"
	i=${nscen[$board]:-0}
	nscen[$board]=$((i + 1))
	sc_name[$board,$i]=${s[name]} sc_status[$board,$i]=${s[status]} sc_rewrites[$board,$i]=-
	case ${s[kind]} in none | silent | would | kept | erase-fail | erase-stop) ;; *) sc_rewrites[$board,$i]=${s[target]} ;; esac
}

# ---- one boot per board -----------------------------------------------

# setup_lines BOARD: the guest's set-up before the scenarios: the RAM
# partitions and those of the flash added with BLKPG, the NAND simulator (in table order, so the kernel numbers
# them as the table does), the gaps, the partitions' first contents.
setup_lines() {
	local board=$1 n nand=
	for ((n = 0; n < nparts[$board]; n++)); do
		case ${part_dev[$board,$n]} in
		ram | nor)
			[[ ${part_dev[$board,$n]} = ram || ${part_flags[$board,$n]} = *blkpg* ]] || continue
			echo "add $(device_number "$board" "${part_dev[$board,$n]}") $n ${part_off[$board,$n]}" \
				"${part_size[$board,$n]} ${part_label[$board,$n]}"
			[[ ${part_flags[$board,$n]} != *ubi* ]] || echo "ubi_attach $n" ;;
		nand)
			[[ -n $nand ]] || echo nandsim
			nand=1
			echo "node $n"
			[[ ${part_flags[$board,$n]} != *ubi* ]] || echo "ubi_attach $n" ;;
		volume) echo "ubi_volume $n ${part_label[$board,$n]} ${part_size[$board,$n]}" ;;
		esac
	done
	for ((n = 0; n < nparts[$board]; n++)); do
		if [[ ${part_flags[$board,$n]} = *gone* ]]; then
			echo "gone $(device_number "$board" "${part_dev[$board,$n]}") $n"
		elif [[ ${part_dev[$board,$n]} != nor ]] && modeled "$board" "$n"; then
			echo "fill $n"
		fi
	done
}

prepare_board() {
	local board=$1 dir=$work/$1 n all=
	mkdir -p "$dir/expect" "$dir/overlay/usr/sbin" "$dir/overlay/usr/bin" "$dir/overlay/img"
	if [[ ${board_arch[$board]} = armel ]]; then
		cp "$FWINSTALL_ARMEL" "$dir/overlay/usr/sbin/fwinstall"
	else
		cp "$FWINSTALL" "$dir/overlay/usr/sbin/fwinstall"
	fi
	cp "$work/mtdtest-${board_arch[$board]}" "$dir/overlay/usr/bin/mtdtest"
	[[ ${board_machine[$board]} != virt ]] || cp "$modules/nandsim.ko" "$dir/overlay/"
	init_model "$board"
	setup_lines "$board" >"$dir/overlay/plan"
	for ((n = 0; n < nparts[$board]; n++)); do all+=" $n"; done
	echo "layout \"${all# }\"" >>"$dir/overlay/plan"
}

# cmdline_of BOARD: the kernel command line (quoted where the NAND's name
# puts blanks into mtdparts=).
cmdline_of() {
	local parts="mtdparts=${board_chip[$1]}:${mtdparts[$1]}"
	[[ -z ${nandparts[$1]:-} ]] || parts="\"$parts;$NAND_NAME:${nandparts[$1]}\""
	echo "$parts${cmdline_extra[$1]:-}"
}

# boot_board BOARD: boots it (run in the background); leaves the boot's
# status and wall time in boot.rc.
boot_board() {
	local dir=$work/$1 start=${EPOCHREALTIME//[!0-9]/} rc=0 m=${board_machine[$1]}
	if [[ $m = virt ]]; then
		BOARD_LOG=$dir/console tools/board/boot "$zimage" "$dir/initramfs.cpio.gz" \
			"$dir/bank0" "$dir/bank1" "$(cmdline_of "$1")" "$timeout" \
			>/dev/null 2>"$dir/boot.err" &
	else
		BOARD_LOG=$dir/console tools/board/boot -M "$m" "$zimage_aspeed" "$dtbs/aspeed-${m%-evb}-evb.dtb" \
			"$dir/initramfs.cpio.gz" "$dir/flash" "$(cmdline_of "$1")" "$timeout" \
			>/dev/null 2>"$dir/boot.err" &
	fi
	echo $! >"$dir/boot.pid"
	wait $! || rc=$?
	echo "$rc $(((${EPOCHREALTIME//[!0-9]/} - start) / 1000))" >"$dir/boot.rc"
}

# show HEX: those bytes as a quoted string, newlines and tabs as \n and \t.
show() {
	local h=$1 e='' s
	while [[ -n $h ]]; do e+="\\x${h:0:2}" h=${h:2}; done
	s=$(printf '%b' "$e" && printf x)
	s=${s%x} s=${s//$'\n'/\\n} s=${s//$'\t'/\\t}
	# Rows of dots as counts: "[96 dots]".
	printf '"%s"' "$s" | awk '{
		while (match($0, /\.\.\.+/)) {
			printf "%s[%d dots]", substr($0, 1, RSTART - 1), RLENGTH
			$0 = substr($0, RSTART + RLENGTH)
		}
		printf "%s", $0 }'
}

# results_of BOARD: the guest's result block from the console, if whole.
results_of() {
	local dir=$work/$1 sum
	tr -d '\r' <"$dir/console" | sed -n '/^fwinstall-board: results begin$/,/^fwinstall-board: results end /p' \
		>"$dir/block"
	sum=$(sed -n 's/^fwinstall-board: results end //p' "$dir/block")
	sed '1d;$d' "$dir/block" >"$dir/results"
	[[ -n $sum && $(md5sum <"$dir/results" | cut -d' ' -f1) = "$sum" ]]
}

# Partitions found different from the model, until they agree again.
declare -A stale

# check_scenario BOARD I: one scenario's results against its expectations.
check_scenario() {
	local board=$1 name=${sc_name[$1,$2]} dir=$work/$1 problems=() want got line key t
	local results=$dir/results stream
	for stream in stdout stderr; do
		want=$(hex_of <"$dir/expect/$name.$stream")
		got=$(sed -n "s/^$stream $name //p" "$results")
		[[ $got = "$want" ]] ||
			problems+=("$stream: expected $(show "$want")" "${stream//?/ }  got      $(show "$got")")
	done
	got=$(sed -n "s/^status $name //p" "$results")
	[[ $got = "${sc_status[$1,$2]}" ]] || problems+=("status: expected ${sc_status[$1,$2]}, got ${got:-nothing}")
	while read -r line; do
		read -r -a key <<<"$line"
		if grep -qxF -- "$line" "$results"; then
			[[ ${key[0]} != md5 ]] || unset "stale[$board,${key[2]}]"
			continue
		fi
		if [[ ${key[0]} = md5 ]]; then
			# A partition that an earlier run left wrong stays wrong: that
			# is this run's fault only when it rewrites it all.
			[[ -v stale[$board,${key[2]}] && ${key[2]} != "${sc_rewrites[$1,$2]}" ]] && continue
			stale[$board,${key[2]}]=1
			problems+=("flash: mtd${key[2]} (${part_label[$board,${key[2]}]}) is not what the model holds after the run")
		else
			got=$(awk -v k="${key[0]} $name " 'index($0, k) == 1' "$results")
			problems+=("expected '$line', got '${got:-nothing}'")
		fi
	done <"$dir/expect/$name.lines"
	t=$(sed -n "s/^time $name //p" "$results")
	if ((${#problems[@]} == 0)); then
		result_pass "$board/$name (${t:-?} s)"
	else
		result_fail "$board/$name" "${problems[@]}"
	fi
}

# check_layout BOARD: the kernel's partitions are the table's.
check_layout() {
	local board=$1 n want got problems=() off label
	for ((n = 0; n < nparts[$board]; n++)); do
		off=${part_off[$board,$n]} label=${part_label[$board,$n]}
		[[ ${part_dev[$board,$n]} != - ]] || off=- # a whole device
		[[ ${part_flags[$board,$n]} != *ram-device* ]] || label="mtdram test device"
		[[ ${part_dev[$board,$n]} != volume ]] || off=-
		want="layout $n $off ${part_size[$board,$n]} $(erase_size "$board" "$n")"
		[[ ${part_flags[$board,$n]} != *gone* ]] || want="layout $n gone" label=-
		got=$(grep "^layout $n " "$work/$board/results" || true)
		[[ $label = - ]] || want+=" $label"
		[[ $label != - || ${part_flags[$board,$n]} = *gone* ]] || got=${got% *}
		[[ $got = "$want" ]] || problems+=("expected '$want', got '${got:-nothing}'")
	done
	if ((${#problems[@]} == 0)); then
		result_pass "$board: kernel partitions as in the table (${nparts[$board]})"
	else
		result_fail "$board: kernel partitions as in the table" "${problems[@]}"
	fi
}

# check_flash BOARD: both bank files, byte for byte, against the model.
check_flash() {
	local board=$1 dir=$work/$1 at n models=() files what
	for ((n = 0; n < nparts[$board]; n++)); do
		[[ ${part_dev[$board,$n]} != nor ]] || models+=("$dir/model/mtd$n")
	done
	read -r -a files <<<"$(flash_files "$board")"
	at=$(first_difference <(cat "${models[@]}") <(cat "${files[@]}") "${board_flash[$board]}")
	what="bank files hold"
	[[ ${#files[@]} = 2 ]] || what="flash file holds"
	if [[ -z $at ]]; then
		result_pass "$board: $what the model's final flash"
		return
	fi
	for ((n = 0; n < nparts[$board]; n++)); do
		[[ ${part_dev[$board,$n]} != nor ]] || ((at >= part_off[$board,$n] + part_size[$board,$n])) || break
	done
	result_fail "$board: $what the model's final flash" \
		"first difference at flash offset $at: mtd$n (${part_label[$board,$n]}) + $((at - part_off[$board,$n]))"
}

check_board() {
	local board=$1 dir=$work/$1 rc ms i
	read -r rc ms <"$dir/boot.rc"
	if [[ $rc != 0 ]] || ! results_of "$board"; then
		result_fail "$board: guest ran the plan and printed its results whole (boot status $rc)" \
			"$(cat "$dir/boot.err")" "--- last console lines:" "$(tail -n 25 "$dir/console" 2>/dev/null)"
		for ((i = 0; i < ${nscen[$board]:-0}; i++)); do result_fail "$board/${sc_name[$board,$i]}" "no results"; done
		return
	fi
	echo "== $board: boot to power-off $((ms / 1000)).$(printf %03d $((ms % 1000))) s wall;" \
		"guest uptime $(awk '/^uptime start/ { s = $3 } /^uptime end/ { printf "%.2f s to %.2f s", s, $3 }' "$dir/results")"
	check_layout "$board"
	for ((i = 0; i < ${nscen[$board]:-0}; i++)); do check_scenario "$board" "$i"; done
	check_flash "$board"
}

# ---- main -------------------------------------------------------------

# build: fwinstall of the boards' architectures, fwpack and mtdtest.
build() {
	local arch f cc
	for arch in $(printf '%s\n' "${board_arch[@]}" | sort -u); do
		f=$FWINSTALL cc=arm-linux-gnueabihf-gcc
		[[ $arch = armhf ]] || f=$FWINSTALL_ARMEL cc=arm-linux-gnueabi-gcc
		build_presets "$arch" -- fwinstall || die "build failed"
		file "$f" | grep -q 'ARM, EABI5.*statically linked' || die "$f is not a static ARM executable"
		"$cc" -static -O2 -Wall -Werror -o "$work/mtdtest-$arch" tools/board/guest/mtdtest.c ||
			die "cannot build tools/board/guest/mtdtest.c for $arch"
	done
	build_presets native -- fwpack || die "build failed"
}

# select_boards KIND...: only the boards of those machines (virt, aspeed).
select_boards() {
	local board kind keep=()
	(($# > 0)) || return 0
	for kind; do [[ $kind = virt || $kind = aspeed ]] || die "usage: run.sh [virt|aspeed]..."; done
	for board in "${boards[@]}"; do
		kind=virt
		[[ ${board_machine[$board]} = virt ]] || kind=aspeed
		[[ " $* " != *" $kind "* ]] || keep+=("$board")
	done
	boards=("${keep[@]}")
	for board in "${!board_arch[@]}"; do
		[[ " ${boards[*]} " = *" $board "* ]] || unset "board_arch[$board]"
	done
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
	local start=$SECONDS board pids=() machines poweroff
	work=$(mktemp -d)
	trap cleanup EXIT
	trap 'exit 130' INT TERM HUP
	load_boards
	select_boards "$@"
	build
	machines=" $(for board in "${boards[@]}"; do printf '%s ' "${board_machine[$board]}"; done)"
	if [[ $machines = *" virt "* ]]; then
		zimage=$(tools/board/build-kernel | tail -n1)
		modules=${zimage%/*}/modules-${zimage##*/zImage-}
	fi
	if [[ $machines = *" ast"* ]]; then
		zimage_aspeed=$(tools/board/build-kernel aspeed | tail -n1)
		dtbs=${zimage_aspeed%/*}/dtb-${zimage_aspeed##*/zImage-}
	fi
	make_images
	make_pattern
	for board in "${boards[@]}"; do prepare_board "$board"; done
	load_scenarios
	rm "$work/pattern"
	for board in "${boards[@]}"; do
		poweroff="poweroff -f"
		[[ ${board_machine[$board]} = virt ]] || poweroff="reboot -f" # no power-off on the Aspeed boards
		BOARD_ARCH=${board_arch[$board]} BOARD_POWEROFF=$poweroff board_initramfs \
			"$work/$board/initramfs.cpio.gz" "$here/guest.sh" "$work/$board/overlay"
	done
	echo "== booting ${boards[*]} (in parallel; timeout $timeout s each)"
	for board in "${boards[@]}"; do
		boot_board "$board" &
		pids+=($!)
	done
	wait "${pids[@]}" || true
	for board in "${boards[@]}"; do check_board "$board"; done
	echo "board suite: $((SECONDS - start)) s"
	result_summary
}

main "$@"
