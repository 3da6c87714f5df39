#!/bin/bash
# fwinstall on a real 32-bit ARM kernel with CFI NOR flash (tools/board):
# one boot per partition table in tests/board/boards runs that board's
# scenarios from tests/board/scenarios with the static armhf fwinstall.
# Each run's stdout, stderr and exit status, and the flash after it, are
# compared with what a host-side model of the flash expects; after the
# boot the bank files are compared with the model byte for byte.
#
# usage: tests/board/run.sh      (as root: the initramfs holds a mknod'ed node)
# env:   BOARD_TIMEOUT  seconds per boot (default 300)
#        BOARD_KEEP=1   keep the work directory (banks, consoles, model)
#        BOARD_FWINSTALL  the static armhf fwinstall to test (default: the
#                       armhf build, which this script builds)
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/board/lib.sh

here=tests/board
MIB=$((1024 * 1024))
FLASH_SIZE=$((128 * MIB)) # two banks of BOARD_BANK_SIZE
EB=262144                 # the board's erase block
CHUNK=1024                # fwinstall copies in pieces of this size
FWPACK=build/native/fwpack
FWINSTALL=${BOARD_FWINSTALL:-build/armhf/fwinstall} # the binary under test
timeout=${BOARD_TIMEOUT:-300}

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "PASS: $1"; }
fail() { # fail WHAT DETAIL...
	failed=$((failed + 1))
	echo "FAIL: $1"
	shift
	printf '%s\n' "$@" | sed 's/^/  /'
}

# Table problems are the suite's own bugs: stop at once.
die() { echo "run.sh: $*" >&2; exit 2; }

trim() {
	local s=$1
	s=${s#"${s%%[![:space:]]*}"}
	printf '%s' "${s%"${s##*[![:space:]]}"}"
}

# ---- partition tables -------------------------------------------------

boards=()
declare -A nparts mtdparts part_size part_off part_label part_flags

# size_bytes SIZE OFFSET: a table size (k, m, or "-" for the rest) in bytes.
size_bytes() {
	case $1 in
	-) echo $((FLASH_SIZE - $2)) ;;
	*k) echo $((${1%k} * 1024)) ;;
	*m) echo $((${1%m} * MIB)) ;;
	*) die "bad size $1 in $here/boards" ;;
	esac
}

# add_partition BOARD SIZE LABEL FLAGS: appends one partition.
add_partition() {
	local board=$1 size=$2 label=$3 flags=$4 n off bytes desc
	n=${nparts[$board]}
	off=0
	((n == 0)) || off=$((part_off[$board,$((n - 1))] + part_size[$board,$((n - 1))]))
	bytes=$(size_bytes "$size" "$off")
	((bytes > 0 && bytes % EB == 0 && off + bytes <= FLASH_SIZE)) ||
		die "$board mtd$n: $size at $off is not whole erase blocks inside the flash"
	part_size[$board,$n]=$bytes part_off[$board,$n]=$off
	part_label[$board,$n]=$label part_flags[$board,$n]=$flags
	desc=$size
	[[ $label = - ]] || desc+="($label)"
	[[ $flags != *ro* ]] || desc+=ro
	mtdparts[$board]+="${mtdparts[$board]:+,}$desc"
	nparts[$board]=$((n + 1))
}

load_boards() {
	local board count size label flags i
	while read -r board count size label flags; do
		[[ -z $board || $board = \#* ]] && continue
		if [[ ! -v nparts[$board] ]]; then
			boards+=("$board")
			nparts[$board]=0
		fi
		for ((i = 0; i < count; i++)); do
			add_partition "$board" "$size" "$label" "$flags"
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
			img_len[$name,$x]=${desc%%/*}
			((${desc%%/*} > 0)) || continue
			component "$work/img/$name.$x" "$name-$x" "$desc"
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

init_model() {
	local board=$1 n
	mkdir -p "$work/$board/model"
	for ((n = 0; n < nparts[$board]; n++)); do
		dd if="$work/pattern" of="$work/$board/model/mtd$n" skip="${part_off[$board,$n]}" \
			count="${part_size[$board,$n]}" iflag=skip_bytes,count_bytes status=none
	done
	head -c "$BOARD_BANK_SIZE" "$work/pattern" >"$work/$board/bank0"
	tail -c "+$((BOARD_BANK_SIZE + 1))" "$work/pattern" >"$work/$board/bank1"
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

# The functions below work on one scenario; they use the variables that
# expect() sets up (kind, off, len, size, image, img, dev, comp, part).

# want_stdout: the run's standard output.
want_stdout() {
	printf '%d\t%d\t%d\n' "${img_len[$image,K]}" "${img_len[$image,R]}" "${img_len[$image,C]}"
	case $kind in
	none) ;;
	erase-fail) # a dot before each MEMERASE, the failing one's too
		printf 'Begin erasing:\n'
		erase_dots $((off / EB * EB + 1)) ;;
	*)
		printf 'Begin erasing:\n'
		erase_dots "$size"
		printf '\nWrite a part of %s( %dByte ) to %s:\n' "$img" "$len" "$dev"
		if [[ $kind = write-fail ]]; then
			copy_dots "$len" $((off / CHUNK))
		else
			copy_dots "$len" $((len / CHUNK))
			printf '\n'
		fi ;;
	esac
}

# model_after: updates the model's target partition; prints the fault
# parameter the scenario sets (or -).
model_after() {
	case $kind in
	none) echo - ;;
	write)
		ff "$size" >"$part"
		put "$part" 0 <"$comp"
		echo - ;;
	erase-fail) # the blocks before the failing one are erased
		ff $((off / EB * EB)) | put "$part" 0
		echo erase ;;
	write-fail) # erased, then the pieces before the failing one
		ff "$size" >"$part"
		head -c $((off / CHUNK * CHUNK)) "$comp" | put "$part" 0
		echo write ;;
	drop) # erased, the component, but the dropped piece left erased
		local from=$((off / CHUNK * CHUNK))
		ff "$size" >"$part"
		put "$part" 0 <"$comp"
		ff $((len - from < CHUNK ? len - from : CHUNK)) | put "$part" "$from"
		echo drop ;;
	esac
}

# want_stderr TEMPLATE: the table's message with its fields filled in.
want_stderr() {
	local msg=$1 k=
	[[ -n $msg ]] || return 0
	if [[ $msg = *'{K}'* ]]; then
		k=$(first_difference "$part" "$comp" "$len")
		[[ -n $k ]] || die "scenario $name: the flash would hold the component"
	fi
	msg=${msg//'\n'/$'\n'} msg=${msg//'{DEV}'/$dev} msg=${msg//'{IMG}'/$img}
	msg=${msg//'{LEN}'/$len} msg=${msg//'{SIZE}'/$size} msg=${msg//'{K}'/$k}
	printf '%s\n' "$msg"
}

# want_lines FAULT AT: the guest's nodes, fault and md5 lines for the
# scenario; leaves the partitions to hash in $hash.
want_lines() {
	local n
	hash=
	[[ $target = - ]] || echo "nodes $name $(node_want "$nodes" "$target")"
	[[ $1 = - ]] || echo "fault $name $2 -1,-1,-1"
	for ((n = 0; n < nparts[$board]; n++)); do
		hashed "$board" "$n" "$target" || continue
		model_md5 "$board" "$n"
		echo "md5 $name $n ${md5_cache[$board,$n]}"
		hash+=${hash:+,}$n
	done
}

# ---- scenarios --------------------------------------------------------

# sc_*[board,i]: scenario i of the board, in table order; sc_rewrites: the
# partition it erases and writes all of, or -.
declare -A nscen sc_name sc_status sc_rewrites
declare -A md5_cache

load_scenarios() {
	local name board arg image nodes target effect status stderr i
	while IFS='|' read -r name board arg image nodes target effect status stderr; do
		name=$(trim "$name")
		[[ -z $name || $name = \#* ]] && continue
		board=$(trim "$board")
		[[ -v nparts[$board] ]] || die "scenario $name: no board $board"
		i=${nscen[$board]:-0}
		nscen[$board]=$((i + 1))
		expect "$board" "$i" "$name" "$(trim "$arg")" "$(trim "$image")" "$(trim "$nodes")" \
			"$(trim "$target")" "$(trim "$effect")" "$(trim "$status")" "$(trim "$stderr")"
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
	case ${part_flags[$1,$2]} in
	*final*) false ;;
	*own*) [[ $2 = "$3" ]] ;;
	*) true ;;
	esac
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

# check_effect: the effect's offset is inside what it hits.
check_effect() {
	case $kind in
	none | write) [[ $effect = "$kind" ]] ;;
	erase-fail) ((off < size)) ;;
	write-fail | drop) ((off < len)) ;;
	*) false ;;
	esac || die "scenario $name: bad effect $effect"
}

# expect BOARD I NAME ARG IMAGE NODES TARGET EFFECT STATUS STDERR: works
# out scenario I's stdout, stderr, status and flash from the geometry and
# the model, updates the model, and adds the scenario to the board's plan.
expect() {
	local board=$1 i=$2 name=$3 arg=$4 image=$5 nodes=$6 target=$7 effect=$8
	local dir=$work/$1 x len comp img dev=- size=0 kind=${8%%@*} off=0 part fault at=- hash
	case $arg in
	Kimage) x=K ;; Rimage | Dimage) x=R ;; Cimage) x=C ;; # Dimage: Rimage's bytes
	*) die "scenario $name: bad partition name $arg" ;;
	esac
	[[ -f $work/img/$image.img ]] || die "scenario $name: no image $image"
	len=${img_len[$image,$x]} comp=$work/img/$image.$x img=/img/$image.img
	[[ -f $dir/overlay$img ]] || cp "$work/img/$image.img" "$dir/overlay$img"
	if [[ $effect = *@* ]]; then
		[[ ${effect#*@} =~ ^[0-9+*]+$ ]] || die "scenario $name: bad offset in $effect"
		off=$((${effect#*@}))
	fi
	if [[ $target = - ]]; then
		[[ $kind = none && $nodes = - ]] || die "scenario $name: no target, so no effect or nodes"
	else
		((target < nparts[$board])) || die "scenario $name: no mtd$target on $board"
		dev=/dev/mtd/$target
		[[ $nodes != no-* ]] || dev=/dev/mtd$target
		size=${part_size[$board,$target]} part=$dir/model/mtd$target
		at=$((part_off[$board,$target] + off))
	fi
	check_effect

	want_stdout >"$dir/expect/$name.stdout"
	fault=$(model_after)
	[[ $kind = none ]] || unset "md5_cache[$board,$target]"
	want_stderr "${10}" >"$dir/expect/$name.stderr"
	want_lines "$fault" "$at" >"$dir/expect/$name.lines"
	echo "run $name $arg $img $nodes $target $fault $at ${hash:--}" >>"$dir/overlay/plan"
	sc_name[$board,$i]=$name sc_status[$board,$i]=$9 sc_rewrites[$board,$i]=-
	[[ $kind = none || $kind = erase-fail ]] || sc_rewrites[$board,$i]=$target
}

# ---- one boot per board -----------------------------------------------

prepare_board() {
	local board=$1 dir=$work/$1 n all=
	mkdir -p "$dir/expect" "$dir/overlay/usr/sbin" "$dir/overlay/img"
	cp "$FWINSTALL" "$dir/overlay/usr/sbin/fwinstall"
	init_model "$board"
	for ((n = 0; n < nparts[$board]; n++)); do all+=" $n"; done
	echo "layout \"${all# }\"" >"$dir/overlay/plan"
}

# boot_board BOARD: boots it (run in the background); leaves the boot's
# status and wall time in boot.rc.
boot_board() {
	local dir=$work/$1 start=${EPOCHREALTIME/./} rc=0
	BOARD_LOG=$dir/console tools/board/boot "$zimage" "$dir/initramfs.cpio.gz" \
		"$dir/bank0" "$dir/bank1" "mtdparts=0.flash:${mtdparts[$1]}" "$timeout" \
		>/dev/null 2>"$dir/boot.err" &
	echo $! >"$dir/boot.pid"
	wait $! || rc=$?
	echo "$rc $(((${EPOCHREALTIME/./} - start) / 1000))" >"$dir/boot.rc"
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
		want=$(od -An -v -tx1 "$dir/expect/$name.$stream" | tr -d ' \n')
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
		pass "$board/$name (${t:-?} s)"
	else
		fail "$board/$name" "${problems[@]}"
	fi
}

# check_layout BOARD: the kernel's partitions are the table's.
check_layout() {
	local board=$1 n want got problems=()
	for ((n = 0; n < nparts[$board]; n++)); do
		want="layout $n ${part_off[$board,$n]} ${part_size[$board,$n]} $EB"
		got=$(grep "^layout $n " "$work/$board/results" || true)
		[[ ${part_label[$board,$n]} = - ]] || want+=" ${part_label[$board,$n]}"
		[[ ${part_label[$board,$n]} != - ]] || got=${got% *}
		[[ $got = "$want" ]] || problems+=("expected '$want', got '${got:-nothing}'")
	done
	if ((${#problems[@]} == 0)); then
		pass "$board: kernel partitions as in the table (${nparts[$board]})"
	else
		fail "$board: kernel partitions as in the table" "${problems[@]}"
	fi
}

# check_flash BOARD: both bank files, byte for byte, against the model.
check_flash() {
	local board=$1 dir=$work/$1 at n models=()
	for ((n = 0; n < nparts[$board]; n++)); do models+=("$dir/model/mtd$n"); done
	at=$(first_difference <(cat "${models[@]}") <(cat "$dir/bank0" "$dir/bank1") "$FLASH_SIZE")
	if [[ -z $at ]]; then
		pass "$board: bank files hold the model's final flash"
		return
	fi
	for ((n = 0; n < nparts[$board]; n++)); do
		((at >= part_off[$board,$n] + part_size[$board,$n])) || break
	done
	fail "$board: bank files hold the model's final flash" \
		"first difference at flash offset $at: mtd$n (${part_label[$board,$n]}) + $((at - part_off[$board,$n]))"
}

check_board() {
	local board=$1 dir=$work/$1 rc ms i
	read -r rc ms <"$dir/boot.rc"
	if [[ $rc != 0 ]] || ! results_of "$board"; then
		fail "$board: guest ran the plan and printed its results whole (boot status $rc)" \
			"$(cat "$dir/boot.err")" "--- last console lines:" "$(tail -n 25 "$dir/console" 2>/dev/null)"
		for ((i = 0; i < ${nscen[$board]:-0}; i++)); do fail "$board/${sc_name[$board,$i]}" "no results"; done
		return
	fi
	echo "== $board: boot to power-off $((ms / 1000)).$(printf %03d $((ms % 1000))) s wall;" \
		"guest uptime $(awk '/^uptime start/ { s = $3 } /^uptime end/ { printf "%.2f s to %.2f s", s, $3 }' "$dir/results")"
	check_layout "$board"
	for ((i = 0; i < ${nscen[$board]:-0}; i++)); do check_scenario "$board" "$i"; done
	check_flash "$board"
}

# ---- main -------------------------------------------------------------

build() {
	local jobs
	jobs=$(nproc)
	{ cmake --preset armhf && cmake --build --preset armhf -j "$jobs" --target fwinstall &&
		cmake --preset native && cmake --build --preset native -j "$jobs" --target fwpack; } \
		>"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; die "build failed"; }
	file "$FWINSTALL" | grep -q 'ARM, EABI5.*statically linked' || die "$FWINSTALL is not a static ARM executable"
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
	local start=$SECONDS board pids=()
	work=$(mktemp -d)
	trap cleanup EXIT
	trap 'exit 130' INT TERM HUP
	build
	zimage=$(tools/board/build-kernel | tail -n1)
	load_boards
	make_images
	make_pattern
	for board in "${boards[@]}"; do prepare_board "$board"; done
	load_scenarios
	rm "$work/pattern"
	for board in "${boards[@]}"; do
		board_initramfs "$work/$board/initramfs.cpio.gz" "$here/guest.sh" "$work/$board/overlay"
	done
	echo "== booting ${boards[*]} (in parallel; timeout $timeout s each)"
	for board in "${boards[@]}"; do
		boot_board "$board" &
		pids+=($!)
	done
	wait "${pids[@]}" || true
	for board in "${boards[@]}"; do check_board "$board"; done
	echo "board suite: $((SECONDS - start)) s"
	echo "$passed passed, $failed failed"
	((failed == 0))
}

main "$@"
