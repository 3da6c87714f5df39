# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# fwdemo board firmware: shell functions shared by firmware 1, firmware 2
# and the recovery system.  Runs under busybox sh on the emulated board
# (installed as /etc/fwdemo/common.sh); the board's /init has mounted /proc,
# /sys, /dev and made the devfs-style nodes /dev/mtd/N.

# mtd_of_label, powercut_asked and powercut_arm, and the PASS/FAIL and
# DATA lines, from tools/lib/results.sh
# shellcheck source=../../lib/results.sh
. /lib/fwinstall/results.sh

# step TEXT: a step of the firmware's own, marked like the host's steps.
step() { echo "==> board: $*"; }

# mtd_dev NAME: the MTD device of the partition labelled "NAME" in /proc/mtd.
mtd_dev() {
	n=$(mtd_of_label "$1") && echo "/dev/mtd/$n"
}

# uimage_name DEV: the name in the U-Boot image header at the start of DEV.
uimage_name() {
	magic=$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')
	if [ "$magic" != 27051956 ]; then
		echo "(no image header: starts with $magic)"
		return
	fi
	dd if="$1" bs=1 skip=32 count=32 2>/dev/null | tr -d '\000'
}

# read_config DEV: copy the configuration blob at the start of DEV to
# /tmp/cimage.  The blob is text: the line "fwdemo-config", settings, the
# line "end"; the rest of the partition is erased flash.  Status 1 when
# DEV holds no complete blob (erased, or cut short by an install that did
# not finish).
read_config() {
	head -c 4096 "$1" >/tmp/cimage
	[ "$(head -n 1 /tmp/cimage)" = fwdemo-config ] && grep -qx end /tmp/cimage
}

# show_config DEV: print the configuration blob at the start of DEV, one
# "DATA: config KEY=VALUE" line per setting (result_data).
show_config() {
	if ! read_config "$1"; then
		result_data config "(no complete configuration blob in $1)"
		return 1
	fi
	sed -n '2,${/^end$/q;p}' /tmp/cimage | while IFS= read -r setting; do result_data config "$setting"; done
}

# identify NAME: what is running ("DATA: ran NAME"), and from where.
identify() {
	kdev=$(mtd_dev Kimage) cdev=$(mtd_dev Cimage)
	result_data ran "$1"
	step "kernel: Linux $(uname -r), $(uname -v)"
	if grep -q 'fwdemo.boot=recovery' /proc/cmdline; then
		step "boot: RECOVERY system from Kimage2 (U-Boot could not boot Kimage with Rimage)"
	else
		step "boot: primary kernel from Kimage"
	fi
	step "Kimage ($kdev) holds the kernel image \"$(uimage_name "$kdev")\""
	step "configuration read from Cimage ($cdev):"
	show_config "$cdev"
}

# run CMD...: show the command, run it, and say how it ended in the
# results' words, which the host reads: "PASS: CMD" for status 0, else
# "FAIL: CMD" over "  exit status RC".
run() {
	echo "board# $*"
	"$@"
	rc=$?
	if [ "$rc" = 0 ]; then
		result_pass "$*"
	else
		result_fail "$*" "exit status $rc"
	fi
	return $rc
}

# powercut_if_asked PART: when the kernel command line asks for a power
# cut during PART's install (fwinstall.powercut=PART:K), arm the flash
# driver's test trigger: the board loses power before the flash operation
# that follows the next K (erase blocks, write buffers, reads).
powercut_if_asked() {
	after=$(powercut_asked "$1") || return 0
	step "power cut armed: the power fails after $after flash operations of this install"
	powercut_arm "$after"
}

# tamper_if_asked IMAGE: when the kernel command line asks for a tampered
# update (fwdemo.tamper=PART, the test rig's other switch), copy IMAGE to
# /tmp and change the byte in the middle of PART's component there, as a
# transfer or a staging medium could, its lengths intact; print the path
# to install from (IMAGE, or the copy).
tamper_if_asked() {
	part=$(sed -n 's/.*fwdemo\.tamper=\([A-Za-z]*\).*/\1/p' /proc/cmdline)
	if [ -z "$part" ]; then
		echo "$1"
		return
	fi
	copy=/tmp/${1##*/}
	cp "$1" "$copy"
	# shellcheck disable=SC2046 # the two prefix lengths, split on purpose
	set -- "$copy" $(od -An -tu4 -j4 -N8 "$copy")
	table=$((12 + $2 + $3))
	# shellcheck disable=SC2046 # the table's three lengths, split on purpose
	set -- "$1" "$table" $(od -An -tu4 -j"$table" -N12 "$1")
	case $part in
	Kimage) at=$(($2 + 12 + $3 / 2)) ;;
	Rimage) at=$(($2 + 12 + $3 + $4 / 2)) ;;
	*) at=$(($2 + 12 + $3 + $4 + $5 / 2)) ;;
	esac
	was=$(od -An -tu1 -j"$at" -N1 "$1" | tr -d ' ')
	# shellcheck disable=SC2059 # the format is the byte's octal escape
	printf "\\$(printf %o $((was ^ 255)))" | dd of="$1" bs=1 seek="$at" conv=notrunc 2>/dev/null
	step "test rig: byte $at of $1 (a copy of the update) changed from $was to $((was ^ 255)), in the middle of its $part component" >&2
	echo "$1"
}

# install_update IMAGE [powercut]: check every partition with fwinstall
# --check, and only when all three would install, install every component
# of IMAGE with fwinstall, then reboot into it; with "powercut", arm the
# power cut that the kernel command line asks for.  Returns only when a
# check or an install failed.
install_update() {
	ok=1
	run fwpack list "$1" || ok=0
	for part in Kimage Rimage Cimage; do
		run fwinstall --check "$part" "$1" || ok=0
	done
	if [ "$ok" = 0 ]; then
		step "update refused: the flash is left as it is"
		return 1
	fi
	for part in Kimage Rimage Cimage; do
		if [ "${2-}" = powercut ]; then powercut_if_asked "$part" || ok=0; fi
		run fwinstall "$part" "$1" || ok=0
	done
	if [ "$ok" = 1 ]; then
		step "update installed; rebooting"
		reboot_now
	fi
	step "update FAILED"
	return 1
}

# reboot_now: restart the board at once (the install is complete and
# nothing is mounted, so there is nothing to sync or unmount).
reboot_now() {
	sync
	reboot -f
}
