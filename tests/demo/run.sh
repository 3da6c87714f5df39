#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs tools/demo/run's scenarios non-interactively and checks each one's
# outcome through its record (tools/demo/run --record, the format is at
# its top): the exit status of every command the firmware ran in every
# boot, what U-Boot started and what came up, how each boot ended, and
# the flash bytes of every partition after every boot, compared with the
# components they must hold. The scenarios: the update (three times over,
# each on fresh flash), the power cut during the install of each of
# Kimage, Rimage and Cimage, the same cut on a board without the recovery
# system, an update whose kernel was changed on its way (refused before
# anything is erased), a signed update for another board (refused before
# anything is erased), firmware 1's signed image offered to firmware 2
# (refused: its rollback index is lower), and a boot that runs out of
# time.
# usage: tests/demo/run.sh      (root: tools/demo/run installs packages)
# Ends with "N passed, M failed"; exit status 1 when any check failed.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
# shellcheck source=../../tools/lib/host.sh
. tools/lib/host.sh
export CI=true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- the record ----------------------------------------------------------
# facts N WHAT: the fields after "boot N WHAT" of each such fact of the
# record $rec, one a line (tab-separated).
facts() {
	LC_ALL=C awk -F '\t' -v n="$1" -v w="$2" '$1 == "boot" && $2 == n && $3 == w {
		for (i = 0; i < 3; i++) sub(/^[^\t]*\t/, ""); print }' "$rec/results"
}
# top WHAT: the value of the record's fact WHAT (firmware, uboot, verdict).
top() { LC_ALL=C awk -F '\t' -v w="$1" '$1 == w { print $2 }' "$rec/results"; }
# is N WHAT VALUE: boot N's facts WHAT are exactly VALUE (lines).
is() { [[ $(facts "$1" "$2") = "$3" ]]; }
top_is() { [[ $(top "$1") = "$2" ]]; }
status_is() { [[ $1 = "$2" ]]; }
# boots_that_ended HOW: the numbers of the boots that ended so, one line.
boots_that_ended() {
	LC_ALL=C awk -F '\t' -v how="$1" '$1 == "boot" && $3 == "end" && $4 == how { printf "%s%s", s, $2; s = " " }' "$rec/results"
}
ended() { [[ $(boots_that_ended "$1") = "$2" ]]; }
# has_status N RC CMD: boot N ran CMD, which exited with RC.
has_status() { facts "$1" status | grep -qxF -- "$2"$'\t'"$3"; }
# rejected N PART: U-Boot refused boot N's first image pair, the one at
# Kimage, for its PART image (kernel or ramdisk) failing its checks.
rejected() {
	local first
	first=$(facts "$1" rejected | head -n 1)
	[[ $first = "00100000"$'\t'"$2"$'\t'"Bad Data CRC" || $first = "00100000"$'\t'"$2"$'\t'"Bad Magic Number" ]]
}

image=/update/firmware-2.fw
# installs IMAGE [PART...]: the statuses of an update from IMAGE that
# checked all three partitions first and then installed each PART.
installs() {
	local image=$1 part
	shift
	printf '0\tfwpack list %s\n' "$image"
	for part in Kimage Rimage Cimage; do printf '0\tfwinstall --check %s %s\n' "$part" "$image"; done
	for part in "$@"; do printf '0\tfwinstall %s %s\n' "$part" "$image"; done
}

# Where U-Boot starts each pair: Kimage with Rimage, and the recovery
# system (its kernel and ramdisk) in Kimage2.
v1_pair="00100000"$'\t'"fwdemo kernel 1"$'\t'"fwdemo ramdisk 1"
v2_pair="00100000"$'\t'"fwdemo kernel 2"$'\t'"fwdemo ramdisk 2"
recovery_pair="03400000"$'\t'"fwdemo recovery kernel"$'\t'"fwdemo ramdisk recovery"
# Firmware 2's repair of a Cimage without configuration 2.
repair=$'0\tfwinstall Cimage /etc/fwdemo/config-2.fw'

# runs_v2 N: boot N started kernel 2 with ramdisk 2 from Kimage and
# Rimage, firmware 2 came up, read configuration 2 from Cimage, ran no
# command, finished with status 0 and powered the board off.
runs_v2() {
	is "$1" started "$v2_pair" && is "$1" ran "firmware version 2" &&
		facts "$1" config | grep -qx 'version=2' && is "$1" status "" &&
		is "$1" exit 0 && is "$1" end poweroff
}

# shows_fwinstall N: boot N's console is all in the demo's output, and it
# has fwinstall's own first line for the kernel it installed.
shows_fwinstall() {
	local size
	size=$(stat -c %s "$(top firmware)/kernel-2.uimg") || return 1
	shown "$1" && console_has "$1" "Write a part of $image( ${size}Byte ) to /dev/mtd/1:"
}
config_v2() { facts "$1" config | grep -qx 'version=2'; }
# recovery_up N: U-Boot started the recovery system in boot N.
recovery_up() { is "$1" started "$recovery_pair" && is "$1" ran "recovery system"; }
# installed_update N: boot N checked and installed all three partitions,
# each with status 0, and rebooted.
installed_update() { is "$1" status "$(installs "$image" Kimage Rimage Cimage)" && is "$1" end reboot; }
# repaired N: firmware 2 came up in boot N, installed configuration 2 in
# Cimage and rebooted.
repaired() { is "$1" started "$v2_pair" && is "$1" ran "firmware version 2" && is "$1" status "$repair" && is "$1" end reboot; }
# vendor_key: the id of the vendor's key in the record's firmware, as
# fwinstall shows it (16 hexadecimal digits, the key's last id byte first).
vendor_key() {
	sed -n 2p "$(top firmware)/vendor.pub" | base64 -d | od -An -v -tx1 -j2 -N8 | tr -d ' \n' |
		fold -w2 | tac | tr -d '\n' | tr a-f A-F
}
# vouched N IMAGE: boot N's fwinstall --check found each component of
# IMAGE matching its SHA-256 in the manifest, signed by the vendor's key.
vouched() {
	local part id
	id=$(vendor_key)
	[[ ${#id} = 16 ]] || return 1
	for part in Kimage Rimage Cimage; do
		console_has "$1" "fwinstall: $part matches its SHA-256 in the manifest of $2, signed by key $id" || return 1
	done
}
# no_secret_key: the firmware's directory holds the vendor's public key
# and no secret key.
no_secret_key() {
	local fw
	fw=$(top firmware)
	[[ -s $fw/vendor.pub ]] && ! compgen -G "$fw/*.key" >/dev/null
}
# refused IMAGE: the statuses of an update from IMAGE whose kernel does
# not match its manifest: its listing and its kernel's check refuse it,
# the other checks pass, nothing is installed.
refused() {
	printf '1\tfwpack list %s\n1\tfwinstall --check Kimage %s\n' "$1" "$1"
	printf '0\tfwinstall --check %s %s\n' Rimage "$1" Cimage "$1"
}
# refused_release IMAGE: the statuses of an update from IMAGE that its
# listing accepts and every partition's check refuses (the board's
# compatible or rollback-index file), nothing installed.
refused_release() {
	printf '0\tfwpack list %s\n' "$1"
	printf '1\tfwinstall --check %s %s\n' Kimage "$1" Rimage "$1" Cimage "$1"
}
# The board's files, and what the update says of itself beside them.
etc=/etc/fwinstall
release_line="fwinstall: $image: compatible \"fwdemo,qemu-virt\", version \"2.0\", rollback index 2; this device: compatible \"fwdemo,qemu-virt\", rollback index 1"
# erased_nothing N: no fwinstall of boot N began to erase.
erased_nothing() { ! grep -q '^Begin erasing:' "$rec/boot-$1.log"; }
# refused_last N: boot N's firmware ended with status 1 and powered the
# board off, and no boot came after it.
refused_last() { is "$1" exit 1 && is "$1" end poweroff && [[ ! -e $rec/boot-$(($1 + 1)).log ]]; }
# bricked N: U-Boot refused Kimage's kernel in boot N, started nothing
# and stopped at its prompt, the only boot that ended so.
bricked() { rejected "$1" kernel && is "$1" started "" && is "$1" end prompt && ended prompt "$1"; }
# failed_at N: the demo's verdict is FAIL, and boot N was its last.
failed_at() { top_is verdict FAIL && [[ -e $rec/boot-$1.log && ! -e $rec/boot-$(($1 + 1)).log ]]; }

# ---- the flash -----------------------------------------------------------
# partition STATE PART: the file of partition PART in flash state STATE
# ("N" after boot N, "N.factory" before it).
partition() { echo "$rec/flash/$1/$2.bin"; }

# holds FILE [COMPONENT@OFFSET...]: FILE is erased flash (0xFF) with each
# COMPONENT (a firmware image file) at its OFFSET; prints what differs.
holds() {
	local file=$1 expect=$work/expect.bin c at size
	shift
	size=$(stat -c %s "$file") || return 1
	head -c "$size" /dev/zero | LC_ALL=C tr '\000' '\377' >"$expect"
	for c in "$@"; do
		at=${c##*@} c=${c%@*}
		dd if="$c" of="$expect" bs=64K conv=notrunc oflag=seek_bytes seek=$((at)) status=none || return 1
	done
	[[ $(stat -c %s "$expect") = "$size" ]] || { echo "$file: a component does not fit"; return 1; }
	LC_ALL=C cmp "$expect" "$file" >/dev/null || { echo "${file#"$rec"/} differs: $(LC_ALL=C cmp "$expect" "$file" 2>&1)"; return 1; }
}

# cut_in_copy FILE COMPONENT: FILE holds the first L bytes of COMPONENT,
# L in its middle half (the cut came half way through the copy), then
# erased flash to its end.
cut_in_copy() {
	local file=$1 new=$2 len got
	len=$(stat -c %s "$new")
	got=$(first_difference "$file" 0 "$new" 0 "$len") || { echo "cmp failed on $file"; return 1; }
	got=${got:-$len}
	((got > len / 4 && got < len - len / 4)) ||
		{ echo "${file#"$rec"/}: the first $got of the $len bytes of ${new##*/}, not half of them"; return 1; }
	[[ $(tail -c +$((got + 1)) "$file" | LC_ALL=C tr -d '\377' | wc -c) = 0 ]] ||
		{ echo "${file#"$rec"/}: not erased after the first $got bytes of ${new##*/}"; return 1; }
}

# flash_is STATE FACTORY KIMAGE RIMAGE CIMAGE [--no-fallback]: flash state
# STATE holds in Kimage, Rimage and Cimage what each of the three says: a
# component (kernel-2.uimg), "cut:COMPONENT" (cut_in_copy) or "erased".
# The partitions nothing writes: U-Boot in u-boot, the recovery kernel
# and ramdisk in Kimage2 (erased with --no-fallback), and u-boot-env as
# the factory state FACTORY left it.
flash_is() {
	local state=$1 factory=$2 fw part holding file
	fw=$(top firmware)
	[[ -n $fw && -d $fw ]] || { echo "no firmware directory in the record"; return 1; }
	local -A want=([Kimage]=$3 [Rimage]=$4 [Cimage]=$5)
	for part in Kimage Rimage Cimage; do
		holding=${want[$part]} file=$(partition "$state" "$part")
		case $holding in
		erased) holds "$file" || return 1 ;;
		cut:*) cut_in_copy "$file" "$fw/${holding#cut:}" || return 1 ;;
		*) holds "$file" "$fw/$holding@0" || return 1 ;;
		esac
	done
	holds "$(partition "$state" u-boot)" "$(top uboot)@0" || return 1
	if [[ ${6:-} = --no-fallback ]]; then
		holds "$(partition "$state" Kimage2)" || return 1
	else
		holds "$(partition "$state" Kimage2)" "$fw/kernel-recovery.uimg@0" "$fw/ramdisk-recovery.uimg@$((4 << 20))" || return 1
	fi
	LC_ALL=C cmp -s "$(partition "$state" u-boot-env)" "$(partition "$factory" u-boot-env)" ||
		{ echo "u-boot-env changed since the factory"; return 1; }
}
v1=(kernel-1.uimg ramdisk-1.uimg config-1.bin)
v2=(kernel-2.uimg ramdisk-2.uimg config-2.bin)

# check NAME CMD [ARG...]: result_check that shows what CMD printed (what
# differs) under the FAIL line.
check() { result_logged "$@"; }

# ---- the console ---------------------------------------------------------
# shown N: every line of boot N's console is in the demo's output, in order.
shown() {
	LC_ALL=C awk 'NR == FNR { want[++n] = $0; next }
		k < n && $0 == want[k + 1] { k++ }
		END { exit !(n > 0 && k == n) }' "$rec/boot-$1.log" "$log"
}
# console_has N LINE: boot N's console has the line LINE.
console_has() { grep -qxF -- "$2" "$rec/boot-$1.log"; }

# run NAME EXPECTED_STATUS ARGS...: tools/demo/run --record ARGS with no
# terminal; sets log, rec and status, and shows the end of the output when
# the status is not the one expected.
run() {
	local name=$1 expected=$2 start=$SECONDS
	shift 2
	log=$work/$name.log rec=$work/$name
	echo "== ${FWDEMO_TIMEOUT:+FWDEMO_TIMEOUT=$FWDEMO_TIMEOUT }tools/demo/run $*"
	tools/demo/run --record "$rec" "$@" </dev/null >"$log" 2>&1
	status=$?
	echo "   exit status $status after $((SECONDS - start)) s; $(tail -n 1 "$log")"
	if [[ $status != "$expected" ]]; then tail -n 60 "$log" | sed 's/^/   | /'; fi
}

# ---- the scenarios -------------------------------------------------------
# The update, more than once: a reboot that does not take effect shows up
# as a timeout in some runs only.
for round in 1 2 3; do
	run "update-$round" 0
	u="update $round"
	result_check "$u: exit status 0" status_is "$status" 0
	result_check "$u: verdict PASS" top_is verdict PASS
	check "$u: the factory's flash holds firmware 1" flash_is 1.factory 1.factory "${v1[@]}"
	result_check "$u: firmware 1 booted from Kimage" is 1 started "$v1_pair"
	result_check "$u: firmware 1 ran" is 1 ran "firmware version 1"
	result_check "$u: fwpack list ran in the guest" has_status 1 0 "fwpack list $image"
	for part in Kimage Rimage Cimage; do
		result_check "$u: fwinstall $part ended with 0" has_status 1 0 "fwinstall $part $image"
	done
	result_check "$u: every partition checked before the first install" is 1 status "$(installs "$image" Kimage Rimage Cimage)"
	result_check "$u: each component matched the manifest, signed by the vendor's key" vouched 1 "$image"
	result_check "$u: the checks saw the update's release and the board's files" console_has 1 "$release_line"
	result_check "$u: the vendor's public key with the images, no secret key" no_secret_key
	result_check "$u: fwinstall's own output is shown" shows_fwinstall 1
	result_check "$u: firmware 1 rebooted the board" is 1 end reboot
	check "$u: firmware 1 left firmware 2 in the flash" flash_is 1 1.factory "${v2[@]}"
	result_check "$u: firmware 2 ran" runs_v2 2
	result_check "$u: configuration 2 read from Cimage" config_v2 2
	check "$u: firmware 2 left the flash as it was" flash_is 2 1.factory "${v2[@]}"
	rm -rf "$rec"
done

# A power cut during each partition's install, and the boots after it:
# Kimage in boots 1 to 3, Rimage in 4 to 6, Cimage in 7 to 9.
run interrupted 0 --interrupted
i=interrupted
result_check "$i: exit status 0" status_is "$status" 0
result_check "$i: verdict PASS" top_is verdict PASS
result_check "$i: three power cuts, by the flash driver" ended cut "1 4 7"
# The cut boots: firmware 1 checked everything and installed what comes
# before the partition that was cut.
result_check "$i: Kimage: the cut came after the checks" is 1 status "$(installs "$image")"
check "$i: Kimage: cut half way through the copy" flash_is 1 1.factory cut:kernel-2.uimg ramdisk-1.uimg config-1.bin
result_check "$i: Kimage: the kernel image was the one rejected" rejected 2 kernel
result_check "$i: Kimage: U-Boot started the recovery system" recovery_up 2
result_check "$i: Kimage: the recovery system installed the update and rebooted" installed_update 2
check "$i: Kimage: the recovery system left firmware 2 in the flash" flash_is 2 1.factory "${v2[@]}"
result_check "$i: Rimage: the cut came after Kimage's install" is 4 status "$(installs "$image" Kimage)"
check "$i: Rimage: cut half way through the copy" flash_is 4 4.factory kernel-2.uimg cut:ramdisk-2.uimg config-1.bin
result_check "$i: Rimage: the ramdisk image was the one rejected" rejected 5 ramdisk
result_check "$i: Rimage: U-Boot started the recovery system" recovery_up 5
result_check "$i: Rimage: the recovery system installed the update and rebooted" installed_update 5
check "$i: Rimage: the recovery system left firmware 2 in the flash" flash_is 5 4.factory "${v2[@]}"
result_check "$i: Cimage: the cut came after Rimage's install" is 7 status "$(installs "$image" Kimage Rimage)"
check "$i: Cimage: cut in the erase" flash_is 7 7.factory kernel-2.uimg ramdisk-2.uimg erased
result_check "$i: Cimage: firmware 2 repaired its configuration and rebooted" repaired 8
check "$i: Cimage: firmware 2 left configuration 2 in Cimage" flash_is 8 7.factory "${v2[@]}"
for b in 3 6 9; do
	result_check "$i: boot $b: firmware 2 running" runs_v2 "$b"
done
result_check "$i: each cut ended with firmware 2 powering off" ended poweroff "3 6 9"
for b in 3:1 6:4 9:7; do
	check "$i: boot ${b%:*} left the flash as firmware 2" flash_is "${b%:*}" "${b#*:}.factory" "${v2[@]}"
done
rm -rf "$rec"

run no-fallback 0 --interrupted --no-fallback
n=no-fallback
result_check "$n: exit status 0" status_is "$status" 0
result_check "$n: verdict PASS (a bricked board shown)" top_is verdict PASS
check "$n: the cut left half a kernel, and no recovery system" flash_is 1 1.factory cut:kernel-2.uimg ramdisk-1.uimg config-1.bin --no-fallback
result_check "$n: stopped at U-Boot's prompt, the kernel rejected" bricked 2
check "$n: the stopped board's flash is as the cut left it" flash_is 2 1.factory cut:kernel-2.uimg ramdisk-1.uimg config-1.bin --no-fallback
rm -rf "$rec"

# The update's kernel changed on its way (the test rig's fwdemo.tamper):
# refused by fwpack list and fwinstall --check Kimage, nothing erased,
# the board still holds firmware 1.
run tampered 0 --tampered
t=tampered tampered_image=/tmp/firmware-2.fw
result_check "$t: exit status 0" status_is "$status" 0
result_check "$t: verdict PASS" top_is verdict PASS
check "$t: the factory's flash holds firmware 1" flash_is 1.factory 1.factory "${v1[@]}"
result_check "$t: firmware 1 booted from Kimage" is 1 started "$v1_pair"
result_check "$t: firmware 1 ran" is 1 ran "firmware version 1"
result_check "$t: the listing and the kernel's check refused, nothing installed" is 1 status "$(refused "$tampered_image")"
result_check "$t: fwinstall named the image and the component" console_has 1 "bad image $tampered_image: Kimage does not match its SHA-256 in the manifest"
result_check "$t: nothing was erased" erased_nothing 1
result_check "$t: firmware 1 ended with status 1 and powered off, the one boot" refused_last 1
check "$t: the flash still holds firmware 1" flash_is 1 1.factory "${v1[@]}"
rm -rf "$rec"

# The vendor's signed update for another board (the test rig's
# fwdemo.wrongboard): listed, refused by every check for the board's
# compatible string, nothing erased, the board still holds firmware 1.
run wrong-board 0 --wrong-board
w=wrong-board other_image=/update/firmware-2-other.fw
result_check "$w: exit status 0" status_is "$status" 0
result_check "$w: verdict PASS" top_is verdict PASS
check "$w: the factory's flash holds firmware 1" flash_is 1.factory 1.factory "${v1[@]}"
result_check "$w: firmware 1 ran" is 1 ran "firmware version 1"
result_check "$w: the listing shows the other board" console_has 1 'compatible   "fwdemo,other-board"'
result_check "$w: listed, then every check refused, nothing installed" is 1 status "$(refused_release "$other_image")"
result_check "$w: fwinstall named both boards" console_has 1 "bad image $other_image: made for \"fwdemo,other-board\", not for \"fwdemo,qemu-virt\" ($etc/compatible)"
result_check "$w: nothing was erased" erased_nothing 1
result_check "$w: firmware 1 ended with status 1 and powered off, the one boot" refused_last 1
check "$w: the flash still holds firmware 1" flash_is 1 1.factory "${v1[@]}"
rm -rf "$rec"

# Firmware 1's signed image offered again once firmware 2 runs (the test
# rig's fwdemo.downgrade): the update first, then firmware 2 lists it and
# every check refuses it for firmware 2's rollback index, nothing erased,
# the board still holds firmware 2.
run downgrade 0 --downgrade
d=downgrade old_image=/etc/fwdemo/firmware-1.fw
result_check "$d: exit status 0" status_is "$status" 0
result_check "$d: verdict PASS" top_is verdict PASS
check "$d: the factory's flash holds firmware 1" flash_is 1.factory 1.factory "${v1[@]}"
result_check "$d: firmware 1 installed the update and rebooted" installed_update 1
check "$d: firmware 1 left firmware 2 in the flash" flash_is 1 1.factory "${v2[@]}"
result_check "$d: firmware 2 booted from Kimage" is 2 started "$v2_pair"
result_check "$d: firmware 2 ran" is 2 ran "firmware version 2"
result_check "$d: the listing shows firmware 1's index" console_has 2 'rollback     index 1'
result_check "$d: listed, then every check refused, nothing installed" is 2 status "$(refused_release "$old_image")"
result_check "$d: fwinstall named both indexes" console_has 2 "bad image $old_image: rollback index 1 is lower than 2 ($etc/rollback-index)"
result_check "$d: nothing was erased" erased_nothing 2
result_check "$d: firmware 2 ended with status 1 and powered off, the last boot" refused_last 2
check "$d: the flash still holds firmware 2" flash_is 2 1.factory "${v2[@]}"
rm -rf "$rec"

# A boot that can't finish in time is stopped, and the demo fails there.
FWDEMO_TIMEOUT=1 run timeout 1
result_check "timeout: exit status 1" status_is "$status" 1
result_check "timeout: the board was stopped" is 1 end timeout
result_check "timeout: verdict FAIL at boot 1" failed_at 1
rm -rf "$rec"

# shellcheck disable=SC2016 # $PWD is the inner shell's
result_check "no QEMU left running" bash -c '! pgrep -f "file=$PWD/build/demo/run\." >/dev/null'

result_exit
