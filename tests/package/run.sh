#!/bin/bash
# Install tree, Debian packages and man pages of the native and armhf
# builds. Expects both presets configured and built (tools/test unit).
# usage: tests/package/run.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
. tools/lib/results.sh
work=$(mktemp -d)
trap 'rm -rf "$work"; dpkg -r fwinstall > /dev/null 2>&1' EXIT
version=$(sed -n 's/^project(fwinstall VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

check() {	# check NAME COMMAND...: passes when COMMAND succeeds; its output shows when it fails
	local name=$1
	shift
	if "$@" > "$work/out" 2>&1; then
		result_pass "$name"
	else
		result_fail "$name" "$(head -40 "$work/out")"
	fi
}

same_lines() {	# same_lines WANT GOT: the two newline-separated sets agree
	diff <(printf '%s\n' "$1" | sort) <(printf '%s\n' "$2" | sort)
}

install_tree() {
	local preset=$1 prefix=$2 dest=$work/dest-$1${2//\//-}
	DESTDIR=$dest cmake --install "build/$preset" --prefix "$prefix" > /dev/null &&
	same_lines "$prefix/bin/fwpack
$prefix/sbin/fwinstall
$prefix/share/man/man1/fwpack.1.gz
$prefix/share/man/man8/fwinstall.8.gz" "$(cd "$dest" && find . -type f | sed 's/^\.//')"
}

make_package() {	# make_package PRESET ARCH: builds and checks fwinstall_V_ARCH.deb
	local preset=$1 arch=$2 deb=build/$1/fwinstall_${version}_$2.deb
	rm -f "$deb"
	(cd "build/$preset" && cpack > /dev/null) || return 1
	dpkg-deb --info "$deb" > "$work/info" || return 1
	grep -qx " Architecture: $arch" "$work/info" &&
	grep -qx " Version: $version" "$work/info" &&
	grep -q '^ Description: firmware installer' "$work/info" || { cat "$work/info"; return 1; }
	same_lines "./usr/bin/fwpack
./usr/sbin/fwinstall
./usr/share/man/man1/fwpack.1.gz
./usr/share/man/man8/fwinstall.8.gz" "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }')"
}

# A build as Buildroot or Yocto drive it: toolchain file, no tests, and no
# test dependency to be found.
build_without_tests() {
	cmake -S . -B "$work/no-tests" -DBUILD_TESTING=OFF -DGOOGLETEST_SOURCE=/nonexistent \
		-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf-toolchain.cmake" > /dev/null &&
	cmake --build "$work/no-tests" -j "$(nproc)" > /dev/null &&
	[ ! -e "$work/no-tests/tests" ] && [ -x "$work/no-tests/fwinstall" ] && [ -x "$work/no-tests/fwpack" ]
}

installed_package_runs() {
	dpkg -i "build/native/fwinstall_${version}_amd64.deb" > /dev/null || return 1
	/usr/sbin/fwinstall > "$work/stdout" 2> "$work/stderr"
	local status=$?
	[ "$status" = 255 ] && [ ! -s "$work/stdout" ] &&
	grep -qx 'usage: fwinstall Kimage|Rimage|Dimage|Cimage IMAGE' "$work/stderr" &&
	/usr/bin/fwpack --help | grep -q '^usage' &&
	[ "$(/usr/bin/fwpack --version)" = "fwpack $version" ] &&
	man -w fwinstall | grep -q fwinstall.8.gz &&
	dpkg -r fwinstall > /dev/null && [ ! -e /usr/sbin/fwinstall ]
}

man_lint() {
	local page
	for page in build/native/man/fwinstall.8 build/native/man/fwpack.1; do
		mandoc -T lint -W warning "$page" || return 1
		[ -z "$(mandoc -T lint -W warning "$page")" ] || return 1
		MANWIDTH=80 man -l "$page" | grep -q . || return 1
	done
}

check "install tree, /usr" install_tree native /usr
check "install tree, /opt/fw" install_tree native /opt/fw
check "amd64 package" make_package native "$(dpkg --print-architecture)"
check "armhf package" make_package armhf armhf
check "armhf binaries static" sh -c 'file build/armhf/fwinstall build/armhf/fwpack | grep -c "ARM, EABI5.*statically linked" | grep -qx 2'
check "build without tests" build_without_tests
check "installed package runs" installed_package_runs
check "man pages lint clean" man_lint

result_exit
