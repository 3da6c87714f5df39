# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Shared shell functions for the fwinstall emulated board.
# Source it from bash:  . tools/board/lib.sh   (it sources tools/lib/host.sh)
# It sets no shell options; callers are expected to use set -euo pipefail.

# shellcheck disable=SC2034 # these are for the scripts that source this
BOARD_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../lib/host.sh
. "$BOARD_DIR/../lib/host.sh"

# The line /init prints when the payload has finished; boot looks for it.
BOARD_END_MARKER='fwinstall-board: end rc='

# The partition table the smoke test uses; 256 KiB aligned (erase block).
# Bank 0 and bank 1 (64 MiB each) form one 128 MiB MTD device "0.flash".
BOARD_MTDPARTS='mtdparts=0.flash:1m(boot)ro,4m(Kimage),24m(Rimage),1m(Cimage),4m(Kimage2),24m(Rimage2),1m(Cimage2),-(spare)'

board_log() { printf '%s: %s\n' "${0##*/}" "$*" >&2; }
board_die() { printf '%s: error: %s\n' "${0##*/}" "$*" >&2; exit 1; }

# board_need CMD PACKAGE...: fail with an install hint if CMD is missing.
board_need() {
	local cmd=$1; shift
	command -v "$cmd" >/dev/null 2>&1 ||
		board_die "'$cmd' not found; run tools/install-deps board (or apt-get install $*)"
}

# board_cache_dir: print (and create) the cache directory, outside the repo.
board_cache_dir() {
	local dir=${FWINSTALL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fwinstall}
	mkdir -p "$dir" || board_die "cannot create cache dir $dir"
	(cd "$dir" && pwd)
}

# board_make_bank FILE: create a 64 MiB flash bank file filled with 0xFF
# (the erased state of NOR).
board_make_bank() {
	local file=$1
	if ! fill_bytes "$BOARD_BANK_SIZE" >"$file.tmp"; then
		rm -f "$file.tmp"
		board_die "cannot create bank file $file"
	fi
	mv "$file.tmp" "$file"
}

# board_busybox [ARCH]: print the path of a static busybox binary of ARCH
# (armhf, the default, or armel for ARMv6 cores such as the AST2500's).
# Fetched once with `apt-get download busybox-static:ARCH` and unpacked
# with dpkg-deb into the cache; never installed (that would replace the
# host's busybox).
board_busybox() {
	local arch=${1:-armhf} dir bin tmp deb
	dir=$(board_cache_dir)/busybox-static-$arch
	bin=$dir/bin/busybox
	if [[ -x $bin ]]; then
		printf '%s\n' "$bin"
		return
	fi
	board_need apt-get apt
	board_need dpkg-deb dpkg
	# Foreign packages are only in apt's lists once the architecture is added.
	if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
		board_log "adding dpkg architecture $arch (needed to download $arch packages)"
		dpkg --add-architecture "$arch" || board_die "dpkg --add-architecture $arch failed (root needed)"
		apt-get update -qq >&2 || board_die "apt-get update failed"
	fi
	tmp=$(mktemp -d "$(board_cache_dir)/busybox.XXXXXX")
	board_log "downloading busybox-static:$arch"
	# The sandbox user _apt cannot write into a root-only dir; we are root.
	if ! (cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root "busybox-static:$arch" >&2); then
		board_log "download failed; refreshing apt lists and retrying"
		apt-get update -qq >&2 || true
		(cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root "busybox-static:$arch" >&2) ||
			{ rm -rf "$tmp"; board_die "apt-get download busybox-static:$arch failed"; }
	fi
	deb=$(echo "$tmp"/busybox-static_*_"$arch".deb)
	mkdir "$tmp/root"
	dpkg-deb -x "$deb" "$tmp/root" || { rm -rf "$tmp"; board_die "cannot unpack $deb"; }
	[[ -x $tmp/root/bin/busybox ]] || { rm -rf "$tmp"; board_die "no bin/busybox in $deb"; }
	basename "$deb" >"$tmp/root/VERSION"
	# Atomic: the cache entry appears complete or not at all.
	rm -rf "$dir"
	mv "$tmp/root" "$dir"
	rm -rf "$tmp"
	printf '%s\n' "$bin"
}

# The guest's PID 1.  Written into the initramfs as /init.
board_init_script() {
	cat <<EOF
#!/bin/busybox sh
# fwinstall emulated board: PID 1.  Runs /payload, prints the end marker
# and powers off (PSCI), so QEMU exits.
/bin/busybox --install -s
export PATH=/sbin:/bin:/usr/sbin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
# devfs-style names too: /dev/mtd/N is char 90:2N (devtmpfs gives /dev/mtdN).
. /lib/fwinstall/results.sh
mkdir -p /dev/mtd
for n in \$(mtd_numbers /proc/mtd); do
	mknod /dev/mtd/\$n c 90 \$((2 * n))
done
cd /
sh /payload
rc=\$?
echo "${BOARD_END_MARKER}\$rc"
${BOARD_POWEROFF:-poweroff -f}
# Not reached; if poweroff failed, exiting PID 1 panics and panic=-1 reboots,
# which -no-reboot turns into a QEMU exit.
EOF
}

# board_initramfs OUT PAYLOAD [DIR...]
# Build a gzip'ed newc cpio at OUT holding busybox, /init, /dev/console,
# PAYLOAD (a shell script, run by /init as /payload), the results library
# as /lib/fwinstall/results.sh and the flash geometry (BOARD_BANK_SIZE,
# BOARD_FLASH_SIZE, BOARD_ERASE_BLOCK) as /lib/fwinstall/board.sh, for a
# payload to source, and the contents of each DIR copied over the root
# (e.g. DIR/usr/bin/fwinstall). BOARD_ARCH=armel takes the armel busybox
# (for an ARMv6 core) instead of the armhf one. BOARD_POWEROFF: how /init
# ends the boot (default "poweroff -f", through PSCI; the Aspeed boards
# have no power-off and take "reboot -f", which -no-reboot makes QEMU's
# exit).
board_initramfs() {
	local out=$1 payload=$2 stage busybox d
	shift 2
	[[ -f $payload ]] || board_die "payload script $payload not found"
	[[ $(id -u) = 0 ]] || board_die "building the initramfs needs root (mknod /dev/console)"
	board_need cpio cpio
	busybox=$(board_busybox "${BOARD_ARCH:-armhf}")
	stage=$(mktemp -d)
	mkdir -p "$stage"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,etc,lib/fwinstall}
	cp "$busybox" "$stage/bin/busybox"
	cp "$FWINSTALL_ROOT/tools/lib/results.sh" "$stage/lib/fwinstall/results.sh"
	printf 'BOARD_BANK_SIZE=%s\nBOARD_FLASH_SIZE=%s\nBOARD_ERASE_BLOCK=%s\n' \
		"$BOARD_BANK_SIZE" "$BOARD_FLASH_SIZE" "$BOARD_ERASE_BLOCK" >"$stage/lib/fwinstall/board.sh"
	board_init_script >"$stage/init"
	cp "$payload" "$stage/payload"
	chmod 0755 "$stage/init" "$stage/payload"
	# The kernel opens /dev/console for init before devtmpfs is mounted.
	mknod -m 0600 "$stage/dev/console" c 5 1
	for d in "$@"; do
		[[ -d $d ]] || { rm -rf "$stage"; board_die "initramfs overlay $d is not a directory"; }
		cp -a "$d/." "$stage/"
	done
	(cd "$stage" && find . -mindepth 1 | LC_ALL=C sort |
		cpio -o -H newc --owner=0:0 --quiet | gzip -9n) >"$out.tmp" ||
		{ rm -rf "$stage" "$out.tmp"; board_die "cannot build initramfs $out"; }
	mv "$out.tmp" "$out"
	rm -rf "$stage"
}
