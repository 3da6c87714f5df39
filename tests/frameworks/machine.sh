# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# The framework stage's machine: an x86-64 QEMU guest (KVM when /dev/kvm
# can be opened, else TCG) running Debian bookworm's stock kernel
# (linux-image-amd64) on a Debian root made from Debian's packages, with
# RAUC and SWUpdate, D-Bus and the tools an update needs. Nothing is
# installed on the host: the packages are downloaded with apt-get
# (--download-only, against an empty package status, so the whole
# dependency closure comes) into the cache and unpacked with dpkg-deb.
# Source it from bash after tools/lib/host.sh; it sets no shell options.
#
#   machine_kernel DIR     the kernel package unpacked: DIR/vmlinuz, and the
#                          modules the stage loads (with their dependencies)
#                          under DIR/root/lib/modules, depmod run
#   machine_root DIR       the Debian root unpacked into DIR (docs, manuals
#                          and translations left out)
#   machine_boot KERNEL INITRD DISK CONSOLE RESULTS TIMEOUT
#                          boots the guest with the initramfs INITRD (a
#                          list of files: concatenated cpio archives), the
#                          raw file DISK as its virtio disk /dev/vda,
#                          console to CONSOLE and its second serial port
#                          (ttyS1) to RESULTS; status 124 on timeout
#
# MACHINE_PACKAGES is the root's package list.

# shellcheck disable=SC2034 # used by the scripts that source this
MACHINE_PACKAGES=(rauc rauc-service swupdate dbus squashfs-tools mount util-linux kmod
	bash coreutils dash mawk gzip openssl procps cpio dmsetup findutils grep
	sed diffutils)

# The kernel modules the stage loads; their dependencies come along.
MACHINE_MODULES=(virtio_pci virtio_blk block2mtd mtdblock dm-mod dm-delay
	dm-verity loop squashfs)

machine_log() { printf 'machine: %s\n' "$*" >&2; }

machine_cache() {
	local dir
	dir=$(board_cache_dir)/frameworks || return 1
	mkdir -p "$dir/debs/partial" || return 1
	printf '%s\n' "$dir"
}

# machine_download PACKAGE...: the dependency closure of the PACKAGEs
# (recommends left out) into the cache's debs/, as if nothing were
# installed; prints the paths of the closure's .deb files, one a line.
# Stale package lists (a 404) get one apt-get update and a second try.
machine_download() {
	local cache status log try
	cache=$(machine_cache) || return 1
	status=$cache/empty-status
	: >"$status"
	log=$cache/download.log
	for try in 1 2; do
		if apt-get -q -y --download-only --no-install-recommends \
			-o Dir::State::status="$status" -o Dir::Cache::archives="$cache/debs" \
			-o Debug::NoLocking=1 -o APT::Sandbox::User=root \
			-o APT::Get::Show-Versions=1 install "$@" >"$log" 2>&1; then
			break
		fi
		[[ $try = 1 ]] || { tail -n 20 "$log" >&2; return 1; }
		machine_log "download failed; refreshing the package lists"
		apt-get update -q >&2 || return 1
	done
	# The closure by name and version, as apt chose it, from the same view.
	apt-get -q -s --no-install-recommends -o Dir::State::status="$status" \
		-o Debug::NoLocking=1 install "$@" 2>/dev/null |
		LC_ALL=C awk '$1 == "Inst" { v = $3; gsub(/[()]/, "", v); print $2, v }' |
		while read -r name version; do
			# dpkg's file name: an epoch's colon is %3a.
			local f
			f=$(compgen -G "$cache/debs/${name}_${version/:/%3a}_*.deb" | head -n 1)
			[[ -n $f ]] || { machine_log "no .deb for $name $version"; return 1; }
			printf '%s\n' "$f"
		done
}

# machine_kernel_package: the name of the kernel package linux-image-amd64
# depends on (e.g. linux-image-6.1.0-60-amd64).
machine_kernel_package() {
	apt-cache depends linux-image-amd64 2>/dev/null |
		awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}

# machine_kernel DIR: DIR/vmlinuz, DIR/root/lib/modules/..., DIR/VERSION,
# made once per kernel package and kept in the cache.
machine_kernel() {
	local dir=$1 pkg cache
	pkg=$(machine_kernel_package)
	[[ -n $pkg ]] || { machine_log "apt knows no linux-image-amd64 (apt-get update?)"; return 1; }
	cache=$(machine_cache)/$pkg-$(printf '%s\n' "${MACHINE_MODULES[@]}" | md5sum | cut -c1-8)
	if [[ ! -f $cache/VERSION ]]; then
		rm -rf "$cache.tmp"
		machine_kernel_unpack "$pkg" "$cache.tmp" || { rm -rf "$cache.tmp"; return 1; }
		rm -rf "$cache" && mv "$cache.tmp" "$cache" || return 1
	fi
	cp -a "$cache/." "$dir/"
}

machine_kernel_unpack() {
	local pkg=$1 dir=$2 deb release tmp mods m dep want=() seen=()
	mkdir -p "$dir" || return 1
	deb=$(machine_download "$pkg" | grep "/${pkg}_") || return 1
	release=${pkg#linux-image-}
	tmp=$(mktemp -d) || return 1
	dpkg-deb -x "$deb" "$tmp" || { rm -rf "$tmp"; return 1; }
	mods=$tmp/lib/modules/$release
	mkdir -p "$dir/root/lib/modules/$release"
	cp "$tmp/boot/vmlinuz-$release" "$dir/vmlinuz"
	cp "$mods"/modules.order "$mods"/modules.builtin "$mods"/modules.builtin.modinfo \
		"$dir/root/lib/modules/$release/"
	want=("${MACHINE_MODULES[@]}")
	while [[ ${#want[@]} -gt 0 ]]; do
		m=${want[0]}
		want=("${want[@]:1}")
		[[ " ${seen[*]} " = *" ${m//-/_} "* ]] && continue
		seen+=("${m//-/_}")
		local ko
		ko=$(find "$mods/kernel" \( -name "$m.ko" -o -name "${m//-/_}.ko" -o -name "${m//_/-}.ko" \) | head -n 1)
		if [[ -z $ko ]]; then
			# Built into the kernel: nothing to copy.
			grep -q "/${m//-/_}.ko\$\|/${m//_/-}.ko\$" "$mods/modules.builtin" && continue
			machine_log "no module $m in $pkg"
			rm -rf "$tmp"
			return 1
		fi
		mkdir -p "$dir/root/$(dirname "${ko#"$tmp"/}")"
		cp "$ko" "$dir/root/${ko#"$tmp"/}"
		for dep in $(modinfo -F depends "$ko" | tr ',' ' '); do
			want+=("$dep")
		done
	done
	rm -rf "$tmp"
	depmod -b "$dir/root" "$release" || return 1
	printf '%s\n' "$pkg" >"$dir/VERSION"
}

machine_root() {
	local dir=$1 debs deb
	debs=$(machine_download "${MACHINE_PACKAGES[@]}") || return 1
	mkdir -p "$dir" || return 1
	while read -r deb; do
		# Only the files: no maintainer script runs; what they would set up,
		# the stage's /init does.
		dpkg-deb --fsys-tarfile "$deb" |
			tar -x -C "$dir" --exclude='./usr/share/doc/*' --exclude='./usr/share/man/*' \
				--exclude='./usr/share/locale/*' --exclude='./usr/share/info/*' ||
			{ machine_log "cannot unpack $deb"; return 1; }
	done <<<"$debs"
	printf '%s\n' "$debs" | sed 's|.*/||' >"$dir/etc/fwinstall-packages"
}

# machine_accel KERNEL: kvm when /dev/kvm opens and the guest KERNEL runs
# under it (it boots to its panic for want of a root within 10 s: a host
# whose KVM lacks what the guest needs hangs instead), else tcg.
# MACHINE_ACCEL, when set, is taken as it is.
machine_accel() {
	local log
	if [[ -n ${MACHINE_ACCEL:-} ]]; then
		echo "$MACHINE_ACCEL"
		return
	fi
	if [[ -c /dev/kvm ]] && { exec 9<>/dev/kvm; } 2>/dev/null; then
		exec 9>&-
		log=$(mktemp)
		if timeout -k 2 10 qemu-system-x86_64 -M q35,accel=kvm -cpu host -m 256 -nic none \
			-display none -no-reboot -kernel "$1" -append "console=ttyS0 panic=-1" \
			-serial "file:$log" -monitor none </dev/null >/dev/null 2>&1 &&
			grep -q 'Kernel panic' "$log"; then
			rm -f "$log"
			echo kvm
			return
		fi
		rm -f "$log"
		machine_log "KVM does not run the guest here; emulating (TCG)"
	fi
	echo tcg
}

machine_boot() {
	local kernel=$1 initrd=$2 disk=$3 console=$4 results=$5 timeout=$6 accel cpu
	accel=$(machine_accel "$kernel")
	cpu=max
	[[ $accel = kvm ]] && cpu=host
	machine_log "booting with $accel"
	timeout --foreground -k 5 "$timeout" qemu-system-x86_64 -M q35,accel="$accel" -cpu "$cpu" \
		-smp 2 -m 1536 -nic none -display none -no-reboot \
		-kernel "$kernel" -initrd "$initrd" \
		-append "console=ttyS0 panic=-1 quiet loglevel=4 rdinit=/init rauc.external" \
		-drive "file=$disk,format=raw,if=virtio,cache=unsafe" \
		-serial "file:$console" -serial "file:$results" -monitor none </dev/null
}

# machine_finish ROOT KERNELDIR: what dpkg's maintainer scripts would have
# set up in the unpacked ROOT, with the kernel's modules and the guest's
# /init added: the users the services run as, the dynamic linker's cache.
machine_finish() {
	local root=$1 kernel=$2
	cp -a "$kernel/root/lib/." "$root/lib/" || return 1
	cp "$FWINSTALL_ROOT/tests/frameworks/init" "$root/init" && chmod 0755 "$root/init" || return 1
	printf '%s\n' 'root:x:0:0:root:/root:/bin/bash' \
		'messagebus:x:100:101::/nonexistent:/usr/sbin/nologin' \
		'nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin' >"$root/etc/passwd"
	printf '%s\n' 'root:x:0:' 'messagebus:x:101:' 'nogroup:x:65534:' >"$root/etc/group"
	printf '%s\n' 'root:*:19000:0:99999:7:::' >"$root/etc/shadow"
	# The alternatives' links (update-alternatives), base-files' own.
	ln -sf mawk "$root/usr/bin/awk" || return 1
	rm -rf "$root/var/run" "$root/var/lock"
	ln -s /run "$root/var/run" && ln -s /run/lock "$root/var/lock" || return 1
	ldconfig -r "$root" || return 1
	mkdir -p "$root/dev" && { [[ -e $root/dev/console ]] || mknod -m 0600 "$root/dev/console" c 5 1; }
}

# machine_cpio DIR OUT: DIR as an uncompressed newc cpio archive OUT,
# everything owned by root.
machine_cpio() {
	(cd "$1" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --owner=0:0 --quiet) >"$2.tmp" &&
		mv "$2.tmp" "$2"
}
