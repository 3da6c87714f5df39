# fwdemo board firmware: shell functions shared by both versions' /payload.
# Runs under busybox sh on the emulated board (installed as
# /etc/fwdemo/common.sh); the lib.sh /init has mounted /proc, /sys, /dev
# and made the devfs-style nodes /dev/mtd/N.

# step TEXT: a step of the firmware's own, marked like the host's steps.
step() { echo "==> board: $*"; }

# mtd_dev NAME: the MTD device of the partition labelled "NAME" in /proc/mtd.
mtd_dev() {
	n=$(sed -n "s/^mtd\([0-9]*\): .* \"$1\"\$/\1/p" /proc/mtd)
	[ -n "$n" ] && echo "/dev/mtd/$n"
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

# show_config DEV: print the configuration blob at the start of DEV, one
# "config: KEY=VALUE" line per setting.  The blob is text: the line
# "fwdemo-config", settings, the line "end"; the rest of the partition is
# erased flash.
show_config() {
	head -c 4096 "$1" >/tmp/cimage
	if [ "$(head -n 1 /tmp/cimage)" != fwdemo-config ]; then
		echo "config: (no configuration blob in $1)"
		return 1
	fi
	sed -n '2,${/^end$/q;s/^/config: /;p}' /tmp/cimage
}

# identify VERSION: what is running, and from where.
identify() {
	kdev=$(mtd_dev Kimage) cdev=$(mtd_dev Cimage)
	echo "firmware version $1"
	step "kernel: Linux $(uname -r), $(uname -v)"
	if grep -q 'fwdemo.boot=fallback' /proc/cmdline; then
		BOOT=fallback
		step "boot: FALLBACK kernel from Kimage2 (U-Boot could not boot Kimage)"
	else
		BOOT=primary
		step "boot: primary kernel from Kimage"
	fi
	step "Kimage ($kdev) holds the kernel image \"$(uimage_name "$kdev")\""
	step "configuration read from Cimage ($cdev):"
	show_config "$cdev"
}

# run CMD...: show the command, run it, show its exit status.
run() {
	echo "board# $*"
	"$@"
	rc=$?
	step "exit status $rc: $1 $2"
	return $rc
}
