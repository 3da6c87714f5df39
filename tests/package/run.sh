#!/bin/bash
# SPDX-License-Identifier: MIT
# Install tree, Debian packages and man pages of the native, armhf and
# arm64 builds, and the packages made again by Debian's reprotest. Expects
# those presets configured and built (tools/test unit).
# usage: tests/package/run.sh
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
. tools/lib/host.sh
work=$(mktemp -d)
trap 'rm -rf "$work"; dpkg -r fwinstall fwpack > /dev/null 2>&1' EXIT
version=$(sed -n 's/^project(fwinstall VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
host_arch=$(dpkg --print-architecture)
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
# The packages' dates are checked against the tree's own default.
unset SOURCE_DATE_EPOCH

same_lines() {	# same_lines WANT GOT: the two newline-separated sets agree
	diff <(printf '%s\n' "$1" | sort) <(printf '%s\n' "$2" | sort)
}

# The examples' files as the fwinstall package and install tree hold them,
# under DOC (the package's doc directory), one a line.
example_files() {	# example_files DOC
	git ls-files examples | sed "s|^examples/|$1/examples/|"
}

# The files of each install component under PREFIX, one a line.
fwinstall_files() {	# fwinstall_files PREFIX
	printf '%s\n' "$1/sbin/fwinstall" "$1/share/man/man8/fwinstall.8.gz"
	example_files "$1/share/doc/fwinstall"
}
fwpack_files() {	# fwpack_files PREFIX
	printf '%s\n' "$1/bin/fwpack" "$1/share/man/man1/fwpack.1.gz"
}

# install_tree PRESET PREFIX [COMPONENT]: cmake --install, of one
# component or of both, holds their files and no others; the examples
# are the tree's, byte for byte, and the scripts among them executable.
install_tree() {
	local preset=$1 prefix=$2 component=${3-} dest=$work/dest-$1${2//\//-}${3-} want f
	local args=(--prefix "$prefix")
	[ -z "$component" ] || args+=(--component "$component")
	case $component in
	fwinstall) want=$(fwinstall_files "$prefix") ;;
	fwpack) want=$(fwpack_files "$prefix") ;;
	*) want="$(fwinstall_files "$prefix")
$(fwpack_files "$prefix")" ;;
	esac
	rm -rf "$dest"
	DESTDIR=$dest cmake --install "build/$preset" "${args[@]}" > /dev/null &&
	same_lines "$want" "$(cd "$dest" && find . -type f | sed 's/^\.//')" || return 1
	[ "$component" = fwpack ] && return 0
	for f in $(git ls-files examples); do
		cmp "$f" "$dest$prefix/share/doc/fwinstall/$f" || return 1
		if [ -x "$f" ] && [ ! -x "$dest$prefix/share/doc/fwinstall/$f" ]; then
			echo "$f: installed without its executable mode"
			return 1
		fi
	done
}

# stripped FILE...: no symbol table, no .comment, no .note section.
stripped() {
	local f sections kept
	for f; do
		sections=$(readelf -W -S "$f" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p') || return 1
		grep -qx .text <<< "$sections" || { echo "$f: no sections read"; return 1; }
		kept=$(grep -x -e .symtab -e .comment -e .note <<< "$sections" | tr '\n' ' ')
		if [ -n "$kept" ]; then
			echo "$f keeps: $kept"
			return 1
		fi
	done
}

install_stripped() {	# install_stripped PRESET: cmake --install --strip
	local dest=$work/strip-$1
	DESTDIR=$dest cmake --install "build/$1" --prefix /usr --strip > /dev/null &&
	stripped "$dest/usr/sbin/fwinstall" "$dest/usr/bin/fwpack" &&
	[ "$(stat -c %s "$dest/usr/sbin/fwinstall")" -lt "$(stat -c %s "build/$1/fwinstall")" ]
}

field() {	# field DEB NAME: prints the control field NAME of DEB
	dpkg-deb --field "$1" "$2"
}

control_fields() {	# control_fields DEB ARCH static|dynamic PACKAGE
	[ "$(field "$1" Package)" = "$4" ] &&
	[ "$(field "$1" Architecture)" = "$2" ] &&
	[ "$(field "$1" Version)" = "$version" ] &&
	[ "$(field "$1" Maintainer)" = "fwinstall developers <fwinstall@example.org>" ] &&
	if [ "$4" = fwinstall ]; then
		[ "$(field "$1" Section)" = admin ] &&
		[ -z "$(field "$1" Source)" ] &&
		[[ $(field "$1" Description) == "firmware installer for MTD NOR flash partitions"* ]]
	else
		[ "$(field "$1" Section)" = utils ] &&
		[ "$(field "$1" Source)" = fwinstall ] &&
		[[ $(field "$1" Description) == "firmware image tool for fwinstall"* ]]
	fi &&
	if [ "$3" = static ]; then
		# No shared library to depend on; the C library, libsodium and
		# OpenSSL it carries named.
		[ -z "$(field "$1" Depends)" ] &&
		grep -Eqx 'glibc \(= [0-9][^)]*\), libsodium \(= [0-9][^)]*\), openssl \(= [0-9][^)]*\)' <<< "$(field "$1" Built-Using)"
	else
		grep -q '^libc6 (>= ' <<< "$(field "$1" Depends)" &&
		[ -z "$(field "$1" Built-Using)" ]
	fi
}

# installed_size DIR: the Installed-Size of a package whose files are DIR,
# counted as dpkg-gencontrol counts them: each regular file or symbolic
# link its size in KiB rounded up, every other object (DIR itself too)
# 1 KiB, whatever the file system stores a directory in.
installed_size() {
	find "$1" -printf '%y %s\n' |
		awk '$1 == "f" || $1 == "l" { kib += int(($2 + 1023) / 1024); next } { kib++ } END { print kib }'
}

# The packages cpack makes for ARCH: fwinstall for every architecture,
# fwpack for a build host's (amd64, arm64).
packages_of() {	# packages_of ARCH
	case $1 in
	amd64 | arm64) echo "fwinstall fwpack" ;;
	*) echo fwinstall ;;
	esac
}

# make_packages PRESET ARCH static|dynamic: cpack makes the packages of
# ARCH and no others; each one's fields and files are checked.
make_packages() {
	local preset=$1 arch=$2 linking=$3 package want
	rm -f "build/$preset"/*.deb
	(cd "build/$preset" && cpack > /dev/null) || return 1
	same_lines "$(for package in $(packages_of "$arch"); do echo "${package}_${version}_$arch.deb"; done)" \
		"$(find "build/$preset" -maxdepth 1 -name "*.deb" -printf "%f\n")" || return 1
	for package in $(packages_of "$arch"); do
		package_holds "$preset" "$arch" "$linking" "$package" || return 1
	done
}

# package_holds PRESET ARCH static|dynamic PACKAGE: the fields of
# PACKAGE_V_ARCH.deb, its files (the program of its name, its manual, its
# copyright and changelog, fwinstall's the examples too, a static one's
# lintian override), stripped, and its Installed-Size.
package_holds() {
	local preset=$1 arch=$2 linking=$3 package=$4 deb=build/$1/$4_${version}_$2.deb
	local x=$work/x-$1-$4 want
	dpkg-deb --info "$deb" > "$work/info" || return 1
	if ! control_fields "$deb" "$arch" "$linking" "$package"; then
		cat "$work/info"
		return 1
	fi
	want="$("${package}_files" /usr | sed 's/^/./')
./usr/share/doc/$package/changelog.gz
./usr/share/doc/$package/copyright"
	[ "$linking" = dynamic ] || want+="
./usr/share/lintian/overrides/$package"
	same_lines "$want" "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }')" &&
	rm -rf "$x" && dpkg-deb --extract "$deb" "$x" || return 1
	if [ "$package" = fwinstall ]; then
		stripped "$x/usr/sbin/fwinstall"
	else
		stripped "$x/usr/bin/fwpack"
	fi || return 1
	if [ "$(field "$deb" Installed-Size)" != "$(installed_size "$x")" ]; then
		echo "Installed-Size $(field "$deb" Installed-Size), dpkg counts $(installed_size "$x")"
		return 1
	fi
}

# The date of the newest release in DIR/NEWS, as seconds since 1970.
news_epoch() {	# news_epoch DIR
	date -u -d "$(sed -n -E 's/^fwinstall [0-9][^ ]* \((.*)\)$/\1/p' "$1/NEWS" | head -1)" +%s
}

# The date packages of the tree at DIR carry by default: its last
# commit's when DIR is the top of a git checkout, else NEWS's.
tree_epoch() {	# tree_epoch DIR
	local top
	top=$(git -C "$1" rev-parse --show-toplevel 2> /dev/null)
	if [ -n "$top" ] && [ "$(realpath "$top")" = "$(realpath "$1")" ]; then
		git -C "$1" log -1 --format=%ct
	else
		news_epoch "$1"
	fi
}

# Every member of DEB and of its two archives is dated EPOCH.
deb_dated() {	# deb_dated DEB EPOCH
	local part want
	want=$(TZ=UTC date -d "@$2" '+%b %-d %H:%M %Y')
	TZ=UTC ar tv "$1" | awk -v want="$want" '$4 " " $5 " " $6 " " $7 != want { print; bad = 1 } END { exit bad }' ||
		return 1
	want=$(TZ=UTC date -d "@$2" '+%F %T')
	for part in --ctrl-tarfile --fsys-tarfile; do
		dpkg-deb "$part" "$1" | TZ=UTC tar -tv --full-time |
			awk -v want="$want" '$4 " " $5 != want { print; bad = 1 } END { exit bad }' || return 1
	done
}

# A second cpack run of PRESET, a second later, makes the same bytes as
# make_packages's, dated the tree's default.
reproducible_package() {	# reproducible_package PRESET ARCH
	local deb package again=$work/again-$1
	rm -rf "$again"
	sleep 1
	(cd "build/$1" && cpack -B "$again" > /dev/null) || return 1
	for package in $(packages_of "$2"); do
		deb=${package}_${version}_$2.deb
		cmp "build/$1/$deb" "$again/$deb" &&
		deb_dated "build/$1/$deb" "$(tree_epoch .)" || return 1
	done
}

# The tree's files as they stand (tracked and untracked, not ignored),
# copied to DIR: what reprotest builds.
tree_copy() {	# tree_copy DIR
	rm -rf "$1" && mkdir -p "$1" &&
	git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$1"
}

# reprotest_packages TOOLCHAIN ARCH [CMAKE-ARG...]: Debian's reprotest builds the
# packages of the tree twice, the second time in another directory, under
# another umask (0002), time zone and locale, with another HOME and
# environment, and finds the packages byte for byte the same (diffoscope
# shows a difference). TOOLCHAIN is a file of cmake/ or "native".
reprotest_packages() {
	local toolchain=$1 arch=$2 dir=$work/reprotest-$1 configure cache
	shift 2
	configure="cmake -S . -B build -DBUILD_TESTING=OFF -DFWINSTALL_WERROR=ON"
	[ "$toolchain" = native ] || configure+=" -DCMAKE_TOOLCHAIN_FILE=cmake/$toolchain"
	configure+=" $*"
	tree_copy "$dir/src" || return 1
	# The cross builds' libsodium is in the project's cache: named here,
	# since the second build's HOME is another.
	cache=${FWINSTALL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fwinstall}
	(cd "$dir" && FWINSTALL_CACHE=$cache reprotest --min-cpus "$jobs" \
		--variations=-all,+build_path,+umask,+timezone,+locales,+environment,+home \
		--store-dir "$dir/out" -s src \
		"$configure > /dev/null && cmake --build build -j $jobs > /dev/null && cd build && cpack > /dev/null" \
		'build/*.deb') > "$dir/log" 2>&1
	local status=$?
	if [ "$status" != 0 ] || ! grep -qx 'Reproduction successful' "$dir/log"; then
		head -c 20000 "$dir/log"
		return 1
	fi
	# Not vacuous: it compared the packages that cpack makes.
	[ "$(grep -c '^[0-9a-f]\{64\}  \./build/.*\.deb$' "$dir/log")" = "$(wc -w <<< "$(packages_of "$arch")")" ] ||
		{ cat "$dir/log"; return 1; }
}

# A SOURCE_DATE_EPOCH in the environment wins over the default.
epoch_by_hand() {
	local dir=$work/epoch-by-hand
	rm -rf "$dir"
	(cd build/native && SOURCE_DATE_EPOCH=1234567890 cpack -B "$dir" > /dev/null) &&
	deb_dated "$dir/fwinstall_${version}_$host_arch.deb" 1234567890 &&
	deb_dated "$dir/fwpack_${version}_$host_arch.deb" 1234567890
}

# A tree that is no git checkout of its own, alone or inside another
# project's checkout, is dated by NEWS.
epoch_without_checkout() {	# epoch_without_checkout alone|nested
	local dir=$work/tree-$1
	rm -rf "$dir" && mkdir -p "$dir" || return 1
	if [ "$1" = nested ]; then
		git -C "$dir" init -q && dir=$dir/fwinstall && mkdir "$dir" || return 1
	fi
	cp NEWS "$dir/" &&
	[ "$(cmake -DSOURCE_DIR="$dir" -P cmake/debian/source-date-epoch.cmake)" = "$(news_epoch "$dir")" ]
}

# The copyright file of PACKAGE: machine-readable, the MIT (Expat) text
# of LICENSE; fwinstall's names xxHash, whose code it carries, and
# fwpack's, which carries none, does not.
package_copyright() {	# package_copyright PACKAGE
	local file=$work/x-native-$1/usr/share/doc/$1/copyright xxhash=0
	head -1 "$file" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
	grep -qx 'Copyright: 2026 the fwinstall authors' "$file" &&
	grep -qx 'License: Expat' "$file" &&
	diff <(sed -n '/^Permission is hereby/,$p' LICENSE | sed 's/^$/./; s/^/ /') \
		<(sed -n '/^ Permission is hereby/,$p' "$file") || return 1
	[ "$1" = fwpack ] || xxhash=1
	[ "$(grep -c -x -e 'Files: usr/sbin/fwinstall' -e 'Copyright: 2012-2020 Yann Collet' "$file")" = $((2 * xxhash)) ]
}

# A static package's copyright file names what it carries of libsodium
# and of OpenSSL: their paragraphs under libsodium/ and openssl/, with the
# license texts they name.
static_copyright() {	# static_copyright PRESET PACKAGE
	local file=$work/x-$1-$2/usr/share/doc/$2/copyright
	grep -qx 'License: Expat' "$file" &&
	grep -qx 'Files: libsodium/\*' "$file" &&
	grep -qx 'Copyright: 2013-2017 Frank Denis <j at pureftpd dot org>' "$file" &&
	grep -qx 'License: ISC' "$file" && grep -qx 'License: BSD-2-clause' "$file" &&
	grep -qx 'Files: openssl/\*' "$file" &&
	grep -q '^Copyright: 1995-20[0-9][0-9], The OpenSSL Project Authors$' "$file" &&
	grep -qx 'License: Apache-2.0' "$file" &&
	! grep -q '^Files: src/' "$file" && [ "$(grep -c '^Format:' "$file")" = 1 ] &&
	! grep -q 'libsodium\|openssl/' "$work/x-native-$2/usr/share/doc/$2/copyright"
}

# The changelog of PACKAGE: NEWS as a Debian changelog whose latest entry
# is this version, and whose entries are every release in NEWS.
package_changelog() {	# package_changelog PACKAGE
	gzip -dc "$work/x-native-$1/usr/share/doc/$1/changelog.gz" > "$work/changelog" &&
	[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] &&
	same_lines "$(sed -n 's/^fwinstall \([0-9][^ ]*\) (.*/\1/p' NEWS)" \
		"$(dpkg-parsechangelog -l "$work/changelog" --all --format rfc822 | sed -n 's/^Version: //p')"
}

static_binaries() {	# static_binaries PRESET KIND: both executables are static ARM ones of KIND
	arm_executable "build/$1/fwinstall" "$2" && arm_executable "build/$1/fwpack" "$2"
}

# The package architecture of a build configured with a toolchain file
# (and cache variables), as CPack will label it.
configured_arch() {	# configured_arch TOOLCHAIN WANT [CMAKE-ARG...]
	local toolchain=$1 want=$2 dir=$work/arch-$1
	shift 2
	rm -rf "$dir"
	cmake -S . -B "$dir" -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain" "$@" > /dev/null || return 1
	if ! grep -qx "set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE \"$want\")" "$dir/CPackConfig.cmake"; then
		grep CPACK_DEBIAN_PACKAGE_ARCHITECTURE "$dir/CPackConfig.cmake"
		return 1
	fi
}

# The Maintainer field and the changelog's signatures follow the cache
# variable, also when it changes in a configured build.
maintainer_by_hand() {
	local dir=$work/maintainer who='Board Vendor <firmware@vendor.example.com>'
	rm -rf "$dir"
	cmake -S . -B "$dir" -DBUILD_TESTING=OFF > /dev/null &&
	cmake --build "$dir" --target debian_changelog > /dev/null &&
	cmake "$dir" -DFWINSTALL_MAINTAINER="$who" > /dev/null &&
	cmake --build "$dir" --target debian_changelog > /dev/null || return 1
	grep -qxF "set(CPACK_DEBIAN_PACKAGE_MAINTAINER \"$who\")" "$dir/CPackConfig.cmake" &&
	gzip -dc "$dir/debian/changelog.gz" > "$dir/changelog" &&
	[ "$(dpkg-parsechangelog -l "$dir/changelog" -S Maintainer)" = "$who" ]
}

# A build as Buildroot or Yocto drive it: toolchain file, no tests, and no
# test dependency to be found. It links dynamically, so its package has no
# Depends (dpkg-shlibdeps can't read a cross toolchain's libraries) unless
# they are given.
build_without_tests() {
	local dir=$work/no-tests deb
	cmake -S . -B "$dir" -DBUILD_TESTING=OFF -DGOOGLETEST_SOURCE=/nonexistent \
		-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm64-toolchain.cmake" > /dev/null &&
	cmake --build "$dir" -j "$(nproc)" > /dev/null &&
	[ ! -e "$dir/tests" ] && [ -x "$dir/fwinstall" ] && [ -x "$dir/fwpack" ] &&
	arm_executable "$dir/fwinstall" 'ARM aarch64' dynamically || return 1
	(cd "$dir" && cpack > /dev/null) || return 1
	for deb in "$dir/fwinstall_${version}_arm64.deb" "$dir/fwpack_${version}_arm64.deb"; do
		[ "$(field "$deb" Architecture)" = arm64 ] && [ -z "$(field "$deb" Depends)" ] || return 1
	done
	cmake "$dir" -DCPACK_DEBIAN_PACKAGE_DEPENDS="libc6, libstdc++6" > /dev/null &&
	(cd "$dir" && cpack > /dev/null) || return 1
	for deb in "$dir/fwinstall_${version}_arm64.deb" "$dir/fwpack_${version}_arm64.deb"; do
		[ "$(field "$deb" Depends)" = "libc6, libstdc++6" ] || return 1
	done
}

# The fwinstall package installed alone (as on a device: no fwpack), then
# fwpack's beside it; each runs and finds its manual, and goes again.
installed_package_runs() {
	dpkg -r fwinstall fwpack > /dev/null 2>&1
	dpkg -i "build/native/fwinstall_${version}_$host_arch.deb" > /dev/null || return 1
	/usr/sbin/fwinstall > "$work/stdout" 2> "$work/stderr"
	local status=$?
	[ "$status" = 255 ] && [ ! -s "$work/stdout" ] &&
	grep -qx 'usage: fwinstall Kimage|Rimage|Dimage|Cimage IMAGE' "$work/stderr" &&
	[ ! -e /usr/bin/fwpack ] && ! man -w 1 fwpack > /dev/null 2>&1 &&
	[ -x /usr/share/doc/fwinstall/examples/rauc/fwinstall-hook ] || return 1
	dpkg -i "build/native/fwpack_${version}_$host_arch.deb" > /dev/null || return 1
	/usr/bin/fwpack --help | grep '^usage' > /dev/null &&
	[ "$(/usr/bin/fwpack --version | head -n 1)" = "fwpack $version" ] &&
	[ "$(/usr/sbin/fwinstall --version | head -n 1)" = "fwinstall $version" ] &&
	# --help names the manual: it is installed where it says.
	/usr/sbin/fwinstall --help | grep -qx 'The manual: man 8 fwinstall' &&
	/usr/bin/fwpack --help | grep -qx 'The manual: man 1 fwpack' &&
	man -w 8 fwinstall | grep -q fwinstall.8.gz &&
	man -w 1 fwpack | grep -q fwpack.1.gz &&
	man -w fwinstall | grep -q fwinstall.8.gz &&
	[ -s /usr/share/doc/fwinstall/copyright ] && [ -s /usr/share/doc/fwpack/copyright ] &&
	dpkg -r fwinstall > /dev/null && [ ! -e /usr/sbin/fwinstall ] && [ -x /usr/bin/fwpack ] &&
	dpkg -r fwpack > /dev/null && [ ! -e /usr/bin/fwpack ]
}

man_lint() {
	local page out
	for page in build/native/man/fwinstall.8 build/native/man/fwpack.1; do
		out=$(mandoc -T lint -W warning "$page") && [ -z "$out" ] || return 1
		[ -n "$(MANWIDTH=80 man -l "$page")" ] || return 1
	done
}

# The footer of the pages the package installs names the version, under
# groff and mandoc.
man_version() {
	local page
	for page in "$work/x-native-fwinstall/usr/share/man/man8/fwinstall.8.gz" \
		"$work/x-native-fwpack/usr/share/man/man1/fwpack.1.gz"; do
		if ! MANWIDTH=80 man -l "$page" 2> /dev/null | tail -1 | grep -q "^fwinstall $version " ||
			! mandoc -T utf8 "$page" | tail -1 | grep -q "^fwinstall $version "; then
			echo "$page: no version $version in the footer"
			return 1
		fi
	done
}

# The tab-separated lengths lines of the examples read as a terminal
# shows them (tab stops every 8 columns), under groff and mandoc: each
# line that holds the length is the line wanted, and there is one.
man_example_tabs() {
	local want='       1024    3145828 0' page=build/native/man/fwinstall.8 got
	for got in "$(MANWIDTH=80 man -l "$page" 2> /dev/null | col -b | grep ' 3145828 ')" \
		"$(mandoc -T utf8 "$page" | col -b | grep ' 3145828 ')"; do
		if [ -z "$got" ] || grep -vxqF -- "$want" <<< "$got"; then
			printf '%s\n' "$got"
			return 1
		fi
	done
}

result_logged "install tree, /usr" install_tree native /usr
result_logged "install tree, /opt/fw" install_tree native /opt/fw
result_logged "install tree, fwinstall alone" install_tree armhf /usr fwinstall
result_logged "install tree, fwpack alone" install_tree native /usr fwpack
result_logged "install --strip, native" install_stripped native
result_logged "install --strip, armhf" install_stripped armhf
result_logged "$host_arch packages: fwinstall, fwpack" make_packages native "$host_arch" dynamic
result_logged "armhf packages: fwinstall" make_packages armhf armhf static
result_logged "arm64 packages: fwinstall, fwpack" make_packages arm64 arm64 static
result_logged "$host_arch packages reproducible" reproducible_package native "$host_arch"
result_logged "armhf packages reproducible" reproducible_package armhf armhf
if command -v reprotest > /dev/null; then
	result_logged "reprotest: $host_arch packages" reprotest_packages native "$host_arch"
	result_logged "reprotest: armhf packages" reprotest_packages armhf-toolchain.cmake armhf -DFWINSTALL_STATIC=ON
else
	result_skip "reprotest" "reprotest is not installed (tools/install-deps package)"
fi
result_logged "package date set by hand" epoch_by_hand
result_logged "package date without a checkout" epoch_without_checkout alone
result_logged "package date inside another checkout" epoch_without_checkout nested
result_logged "fwinstall package copyright file" package_copyright fwinstall
result_logged "fwpack package copyright file" package_copyright fwpack
result_logged "armhf fwinstall package copyright names libsodium and OpenSSL" static_copyright armhf fwinstall
result_logged "arm64 fwinstall package copyright names libsodium and OpenSSL" static_copyright arm64 fwinstall
result_logged "arm64 fwpack package copyright names libsodium and OpenSSL" static_copyright arm64 fwpack
result_logged "fwinstall package changelog" package_changelog fwinstall
result_logged "fwpack package changelog" package_changelog fwpack
result_logged "armhf binaries static" static_binaries armhf 'ARM, EABI5'
result_logged "arm64 binaries static" static_binaries arm64 'ARM aarch64'
result_logged "armel architecture" configured_arch armel-toolchain.cmake armel
result_logged "armhf architecture, dynamic" configured_arch armhf-toolchain.cmake armhf
result_logged "architecture set by hand" configured_arch armhf-toolchain.cmake armel -DFWINSTALL_DEB_ARCH=armel
result_logged "maintainer set by hand" maintainer_by_hand
result_logged "build without tests" build_without_tests
result_logged "installed package runs" installed_package_runs
result_logged "man pages lint clean" man_lint
result_logged "man pages show the version" man_version
result_logged "man page example tabs" man_example_tabs

result_exit
