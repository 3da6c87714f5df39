# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# Smoke test payload: runs inside the guest as /payload (busybox sh).
# Proves the test-only kernel patches and records MTD char device
# behaviour, with busybox dd/cmp for data and mtdtest for ioctls.
# Prints results.sh's lines: PASS and FAIL, DATA "info TEXT" (what it
# saw) and "behaviour WHAT -> GOT" (a kernel behaviour, checked too), and
# "guest: N passed, M failed"; exits 0 only when every check passed.
# shellcheck source=../../lib/results.sh
. /lib/fwinstall/results.sh
# shellcheck source=/dev/null # written by board_initramfs
. /lib/fwinstall/board.sh

P=/sys/module/cfi_cmdset_0001/parameters
T=/usr/bin/mtdtest
EB=$BOARD_ERASE_BLOCK
PG=4096 # dd block size used below
BANK=$BOARD_BANK_SIZE

info() { result_data info "$*"; }
# check WHAT EXPECTED ACTUAL
check() {
	if [ "$2" = "$3" ]; then result_pass "$1"; else result_fail "$1" "expected '$2', got '$3'"; fi
}
# behave WHAT EXPECTED CMD...: record a kernel behaviour and check it
behave() {
	what=$1 want=$2
	shift 2
	got=$("$@" 2>&1)
	result_data behaviour "$what -> $got"
	check "$what" "$want" "$got"
}

dev() { echo "/dev/mtd/$(mtd_of_label "$1")"; }
# Offset of a partition within the master device 0.flash
offset() { cat "/sys/class/mtd/mtd$(mtd_of_label "$1")/offset"; }
setfault() { echo "$2" >"$P/fault_$1_at"; }

# pat HEX: path of a file holding one page of byte 0xHEX
pat() {
	[ -f "/tmp/pat.$1" ] || fill_bytes $PG "$1" >"/tmp/pat.$1"
	echo "/tmp/pat.$1"
}
# wr DEV PAGE HEX: write one page with dd; prints ok or dd's error
wr() {
	if out=$(dd if="$(pat "$3")" of="$1" bs=$PG seek="$2" count=1 conv=notrunc 2>&1); then
		echo ok
	else
		echo "$out" | grep -o 'I/O error\|Input/output error\|No space left on device\|Invalid argument' | head -n1
	fi
}
# is DEV PAGE HEX: does the page hold only byte 0xHEX? (yes/no)
is() {
	if dd if="$1" bs=$PG skip="$2" count=1 2>/dev/null | cmp -s - "$(pat "$3")"; then echo yes; else echo no; fi
}

show_board() {
	info "uptime at payload start: $(cut -d' ' -f1 /proc/uptime) s"
	echo "--- /proc/mtd"
	cat /proc/mtd
	echo "--- fault parameters ($P)"
	for f in "$P"/*; do echo "$(basename "$f") = $(cat "$f")"; done
	echo "---"
	for f in erase write drop; do check "fault_${f}_at is off by default" -1 "$(cat "$P/fault_${f}_at")"; done
	check "delays are off by default" "-1 0 0 0 0 N" \
		"$(cat "$P/delay_at" "$P/delay_erase_ms" "$P/delay_write_us" "$P/delay_read_ms" "$P/delays" \
			"$P/delay_hold" | tr '\n' ' ' | sed 's/ $//')"
	check "8 partitions" 8 "$(grep -c '^mtd' /proc/mtd)"
	missing=
	for n in $(mtd_numbers /proc/mtd); do
		[ -c "/dev/mtd/$n" ] || missing="$missing /dev/mtd/$n"
		[ -c "/dev/mtd$n" ] || missing="$missing /dev/mtd$n"
	done
	check "/dev/mtd/N and /dev/mtdN exist" "" "$missing"
	info "Cimage: $($T info "$C")"
	check "Cimage erase block is 256 KiB" 262144 "$(cat "/sys/class/mtd/mtd$(mtd_of_label Cimage)/erasesize")"
	check "Cimage starts at 29 MiB in 0.flash" $((29 * 1024 * 1024)) "$CO"
}

test_and_semantics() {
	check "erase Cimage block 0" "ok $EB" "$($T erase "$C" 0 "$EB")"
	check "erased block reads 0xFF" yes "$(is "$C" 0 ff)"
	wr "$C" 0 f0 >/dev/null
	check "0xF0 programmed" yes "$(is "$C" 0 f0)"
	check "write 0x0F over 0xF0 succeeds" ok "$(wr "$C" 0 0f)"
	check "0x0F over 0xF0 gives 0x00" yes "$(is "$C" 0 00)"
	wr "$C" 2 00 >/dev/null
	wr "$C" 2 ff >/dev/null
	check "0xFF over 0x00 leaves 0x00 (bits cannot be set)" yes "$(is "$C" 2 00)"
	wr "$C" 1 f0 >/dev/null
	printf '\074' | dd of="$C" bs=1 seek=$((PG + 1)) conv=notrunc 2>/dev/null
	check "unaligned 1-byte 0x3C over 0xF0 touches only that byte" f030f0f0 "$(hex "$C" $PG 4)"
	$T erase "$C" 0 "$EB" >/dev/null
	check "erase restores 0xFF" yesyes "$(is "$C" 0 ff)$(is "$C" 1 ff)"
	# The devtmpfs name reaches the same device
	wr "/dev/mtd$(mtd_of_label Cimage)" 3 5a >/dev/null
	check "/dev/mtdN and /dev/mtd/N are the same device" yes "$(is "$C" 3 5a)"
	$T erase "$C" 0 "$EB" >/dev/null
}

test_erase_fault() {
	$T erase "$C" 0 $((4 * EB)) >/dev/null
	for b in 0 1 2 3; do wr "$C" $((b * EB / PG)) aa >/dev/null; done
	setfault erase $((CO + EB + 12345))
	check "erase over the faulty block fails" "err EIO" "$($T erase "$C" 0 $((4 * EB)))"
	check "faulty block left unchanged" yes "$(is "$C" $((EB / PG)) aa)"
	info "multi-block erase failing at block 1: block 0 erased=$(is "$C" 0 ff), block 2 erased=$(is "$C" $((2 * EB / PG)) ff)"
	check "erase of another block still works" "ok $EB" "$($T erase "$C" $((2 * EB)) "$EB")"
	setfault erase -1
	check "erase works again when cleared" "ok $((4 * EB))" "$($T erase "$C" 0 $((4 * EB)))"
	check "faulty block now erased" yes "$(is "$C" $((EB / PG)) ff)"
}

test_write_fault() {
	setfault write $((CO + 3 * PG + 100))
	check "write covering the fault offset fails with EIO" "I/O error" "$(wr "$C" 3 55 | sed 's/Input\/output/I\/O/')"
	check "failed write left the flash unchanged" yes "$(is "$C" 3 ff)"
	check "write elsewhere still works" ok "$(wr "$C" 4 55)"
	# A 64 KiB write() whose 9th page holds the fault offset
	setfault write $((CO + 24 * PG))
	if dd if=/dev/zero of="$C" bs=65536 seek=$((16 * PG / 65536)) count=1 conv=notrunc 2>/dev/null; then
		result_fail "64 KiB write over the fault offset fails" "it succeeded"
	else
		result_pass "64 KiB write over the fault offset fails"
	fi
	info "64 KiB write failing at its 9th page: page 1 written=$(is "$C" 16 00), page 8 written=$(is "$C" 23 00), page 9 written=$(is "$C" 24 00)"
	setfault write -1
	check "write works again when cleared" ok "$(wr "$C" 3 55)"
	check "cleared write programmed the data" yes "$(is "$C" 3 55)"
	$T erase "$C" 0 "$EB" >/dev/null
}

test_drop_fault() {
	setfault drop $((CO + 5 * PG + 4095))
	check "dropped write reports success" ok "$(wr "$C" 5 66)"
	check "dropped write left the flash unchanged" yes "$(is "$C" 5 ff)"
	setfault drop -1
	check "write sticks again when cleared" ok "$(wr "$C" 5 66)"
	check "cleared write programmed the data" yes "$(is "$C" 5 66)"
	$T erase "$C" 0 "$EB" >/dev/null
}

# QEMU's flash model keeps no lock bit: MEMLOCK is taken and changes
# nothing (recorded as behaviours). The patch's locked_at makes the
# driver answer "locked" for one block, and only that answer changes.
test_locked_block() {
	behave "MEMLOCK of a block" "ok 0" $T lock "$C" "$EB" "$EB"
	behave "MEMISLOCKED after MEMLOCK (QEMU keeps no lock bit)" "ok 0" $T islocked "$C" "$EB" "$EB"
	behave "MEMERASE of the block MEMLOCK locked" "ok $EB" $T erase "$C" "$EB" "$EB"
	$T unlock "$C" "$EB" "$EB" >/dev/null
	echo $((CO + EB + 100)) >"$P/locked_at"
	check "locked_at: its block reads as locked" "ok 1" "$($T islocked "$C" "$EB" "$EB")"
	check "locked_at: the block before it does not" "ok 0" "$($T islocked "$C" 0 "$EB")"
	check "locked_at: a range holding it reads as locked" "ok 1" "$($T islocked "$C" 0 $((4 * EB)))"
	check "locked_at: the block still erases" "ok $EB" "$($T erase "$C" "$EB" "$EB")"
	echo -1 >"$P/locked_at"
	check "locked_at cleared: not locked" "ok 0" "$($T islocked "$C" "$EB" "$EB")"
}

# centis: guest uptime in hundredths of a second.
# (awk: "0.09" without its dot would be read as octal.)
centis() { awk '{ printf "%d", $1 * 100 }' /proc/uptime; }
# took_at_least CS CMD...: yes if CMD took CS hundredths or more, else no.
took_at_least() {
	cs=$1
	shift
	t0=$(centis)
	"$@" >/dev/null 2>&1
	if [ $(($(centis) - t0)) -ge "$cs" ]; then echo yes; else echo no; fi
}

# Delays: only the operation covering delay_at waits; "delays" counts.
test_delays() {
	echo 0 >"$P/delays"
	echo $((CO + EB + 100)) >"$P/delay_at"
	echo 300 >"$P/delay_erase_ms"
	check "erase of another block does not wait" no "$(took_at_least 20 $T erase "$C" 0 "$EB")"
	check "erase of the block at delay_at waits delay_erase_ms" yes "$(took_at_least 30 $T erase "$C" "$EB" "$EB")"
	check "one wait counted" 1 "$(cat "$P/delays")"
	echo 0 >"$P/delay_erase_ms"
	echo $((CO + 2 * PG + 7)) >"$P/delay_at"
	echo 300000 >"$P/delay_write_us"
	check "write of another page does not wait" no "$(took_at_least 20 wr "$C" 3 11)"
	check "write covering delay_at waits delay_write_us" yes "$(took_at_least 30 wr "$C" 2 11)"
	check "two waits counted" 2 "$(cat "$P/delays")"
	echo 0 >"$P/delay_write_us"
	echo 300 >"$P/delay_read_ms"
	check "read covering delay_at waits delay_read_ms" yes "$(took_at_least 30 is "$C" 2 11)"
	echo 0 >"$P/delay_read_ms"
	check "written data is there after the waits" yes "$(is "$C" 2 11)"
	echo -1 >"$P/delay_at"
	echo 100 >"$P/delay_read_ms"
	check "delay_at -1: every read waits" yes "$(took_at_least 10 is "$C" 7 ff)"
	echo 0 >"$P/delay_read_ms"
	check "no wait once cleared" no "$(took_at_least 10 is "$C" 7 ff)"
	check "four waits counted" 4 "$(cat "$P/delays")"
	# Held: the erase waits until delay_hold is cleared.
	echo $((CO + 100)) >"$P/delay_at"
	echo 1 >"$P/delay_erase_ms"
	echo 1 >"$P/delay_hold"
	$T erase "$C" 0 "$EB" >/tmp/held.out &
	held=$!
	sleep 1
	check "a held erase is still under way after a second" "5 D" \
		"$(cat "$P/delays") $(cut -d' ' -f3 "/proc/$held/stat")"
	echo 0 >"$P/delay_hold"
	wait "$held"
	check "a held erase ends once delay_hold is cleared" "ok $EB" "$(cat /tmp/held.out)"
	echo 0 >"$P/delay_erase_ms"
	echo -1 >"$P/delay_at"
	echo 0 >"$P/delays"
	$T erase "$C" 0 $((2 * EB)) >/dev/null
}

# Offsets in bank 1 (second 64 MiB) are 0.flash offsets too.
test_bank1_faults() {
	page=$(((BANK + PG - SO) / PG))
	setfault write $((BANK + PG))
	check "bank 1: write fault at 0.flash offset 64 MiB + 4 KiB" "I/O error" "$(wr "$S" $page 77 | sed 's/Input\/output/I\/O/')"
	setfault write -1
	setfault erase $((BANK + PG))
	check "bank 1: erase fault at 0.flash offset 64 MiB + 4 KiB" "err EIO" "$($T erase "$S" $((BANK - SO)) "$EB")"
	setfault erase -1
	check "bank 1: write works when cleared" ok "$(wr "$S" $page 77)"
	check "bank 1: erase works when cleared" "ok $EB" "$($T erase "$S" $((BANK - SO)) "$EB")"
	for f in erase write drop; do check "fault_${f}_at reads -1 after clearing" -1 "$(cat "$P/fault_${f}_at")"; done
}

# The chip's modelled busy time: off by default (an erase takes no guest
# time, nothing is counted), and when asked each block erase takes
# busy_erase_us, each write buffer busy_buffer_us (a shorter write its
# share by length) and each page read busy_page_ns of guest time,
# counted exactly in busy_ns.
test_busy_model() {
	check "busy model off by default, datasheet figures set" "N 1000000 1796 475 0" \
		"$(cat "$P/busy_model" "$P/busy_erase_us" "$P/busy_buffer_us" "$P/busy_page_ns" "$P/busy_ns" | tr '\n' ' ' | sed 's/ $//')"
	dd if="$C" of=/dev/null bs=65536 count=1 2>/dev/null
	check "busy model off: a read counts nothing" 0 "$(cat "$P/busy_ns")"
	t0=$(centis)
	$T erase "$C" 0 $((4 * EB)) >/dev/null
	t=$(($(centis) - t0))
	info "busy model off: 4 block erases took $t cs of guest time"
	check "busy model off: 4 block erases take under 2 cs, nothing counted" "yes 0" \
		"$([ "$t" -lt 2 ] && echo yes || echo no) $(cat "$P/busy_ns")"
	echo 1 >"$P/busy_model"
	t0=$(centis)
	$T erase "$C" 0 $((4 * EB)) >/dev/null
	t=$(($(centis) - t0))
	info "busy model on: 4 block erases took $t cs of guest time, busy_ns $(cat "$P/busy_ns")"
	check "busy model on: 4 block erases take 4.00-4.03 s, 4 s counted" "yes 4000000000" \
		"$([ "$t" -ge 400 ] && [ "$t" -le 403 ] && echo yes || echo no) $(cat "$P/busy_ns")"
	echo 0 >"$P/busy_ns"
	dd if=/dev/zero of="$C" bs=65536 count=1 conv=notrunc 2>/dev/null
	check "busy model on: a 64 KiB write counts 16 write buffers" $((16 * 1796000)) "$(cat "$P/busy_ns")"
	echo 0 >"$P/busy_ns"
	dd if=/dev/zero of="$C" bs=1024 seek=64 count=1 conv=notrunc 2>/dev/null
	check "busy model on: a 1 KiB write counts a quarter buffer" 449000 "$(cat "$P/busy_ns")"
	echo 0 >"$P/busy_ns"
	dd if="$C" of=/dev/null bs=65536 count=1 2>/dev/null
	check "busy model on: a 64 KiB read counts 1024 pages of 64 bytes" $((1024 * 475)) "$(cat "$P/busy_ns")"
	echo 0 >"$P/busy_model"
	echo 0 >"$P/busy_ns"
	t0=$(centis)
	$T erase "$C" 0 $((4 * EB)) >/dev/null
	t=$(($(centis) - t0))
	check "busy model off again: 4 block erases take under 2 cs, nothing counted" "yes 0" \
		"$([ "$t" -lt 2 ] && echo yes || echo no) $(cat "$P/busy_ns")"
}

record_behaviours() {
	d=$(dev Cimage2)
	sz=1048576
	behave "write at offset == size" "err ENOSPC" $T pwrite "$d" $sz 8 0
	behave "write of 8 straddling the end by 4" "ok 4" $T pwrite "$d" $((sz - 4)) 8 0
	behave "read at offset == size" "ok 0" $T pread "$d" $sz 8
	behave "read of 8 straddling the end by 4" "ok 4" $T pread "$d" $((sz - 4)) 8
	behave "lseek to size" "ok $sz" $T seek "$d" $sz
	behave "lseek past size" "err EINVAL" $T seek "$d" $((sz + 1))
	behave "MEMERASE unaligned start" "err EINVAL" $T erase "$d" 4096 "$EB"
	behave "MEMERASE unaligned length" "err EINVAL" $T erase "$d" 0 4096
	behave "MEMERASE past the end" "err EINVAL" $T erase "$d" $((sz - EB)) $((2 * EB))
	behave "MEMERASE at offset == size" "err EINVAL" $T erase "$d" $sz "$EB"
	behave "O_RDWR open of a ro partition" "err EACCES" $T open "$(dev boot)" rw
	behave "O_WRONLY open of a ro partition" "err EACCES" $T open "$(dev boot)" wo
	behave "O_RDONLY open of a ro partition" "ok 0" $T open "$(dev boot)" ro
	behave "fsync on the MTD char device" "err EINVAL" $T fsync "$d"
	$T erase "$d" $((sz - EB)) "$EB" >/dev/null
}

# Left on the flash for the host to find in the bank files.
write_signatures() {
	wr "$C" 10 5a >/dev/null
	wr "$S" $(((BANK + 2 * PG - SO) / PG)) a5 >/dev/null
	check "signature in Cimage" yes "$(is "$C" 10 5a)"
}

C=$(dev Cimage)
CO=$(offset Cimage)
S=$(dev spare)
SO=$(offset spare)
show_board
test_and_semantics
test_erase_fault
test_write_fault
test_drop_fault
test_locked_block
test_bank1_faults
test_delays
test_busy_model
record_behaviours
write_signatures
RESULT_LABEL=guest result_exit
