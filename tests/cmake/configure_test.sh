#!/bin/bash
# SPDX-License-Identifier: MIT
# What configuring the tree says when a tool or package is missing, where
# a libsodium tree's header and library are taken from, and whose
# _FORTIFY_SOURCE a build uses: each case configures the tree
# afresh in a scratch directory, with no flags from the environment.
# usage: configure_test.sh SOURCE_DIR CXX_COMPILER
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/lib/results.sh"
src=$(realpath "$1")
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_GENERATOR CMAKE_BUILD_TYPE

# configure DIR [CMAKE ARGS...]: its output in DIR.out and DIR.err, each
# on one line (CMake wraps its messages), and its status.
configure() {
	local dir=$1 s
	shift
	LC_ALL=C cmake -S "$src" -B "$work/$dir" -G "Unix Makefiles" \
		-DCMAKE_CXX_COMPILER="$cxx" "$@" > "$work/$dir.raw.out" 2> "$work/$dir.raw.err"
	s=$?
	tr -s '\n ' '  ' < "$work/$dir.raw.out" > "$work/$dir.out"
	tr -s '\n ' '  ' < "$work/$dir.raw.err" > "$work/$dir.err"
	return "$s"
}
# has FILE TEXT...: FILE holds every TEXT.
has() {
	local file=$1 text
	shift
	for text in "$@"; do
		grep -q -F -e "$text" "$work/$file" || return 1
	done
}
lacks() { ! grep -q -F -e "$2" "$work/$1"; }
fails() { ! "$@"; }

# --- no GoogleTest: one error that says what to do ---------------------

no_gtest=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DGOOGLETEST_SOURCE="$work/no-such-dir")
check_one_error() { [ "$(grep -c 'CMake Error' "$work/gtest.raw.err")" = 1 ]; }
result_check "no GoogleTest: configure fails" fails configure gtest "${no_gtest[@]}"
result_check "no GoogleTest: one error" check_one_error
result_check "no GoogleTest: the error names the packages and -DBUILD_TESTING=OFF" \
	has gtest.err "need GoogleTest" libgtest-dev googletest -DBUILD_TESTING=OFF
result_check "no GoogleTest, -DBUILD_TESTING=OFF: configures" \
	configure gtest-off "${no_gtest[@]}" -DBUILD_TESTING=OFF

# --- no dpkg-architecture ---------------------------------------------

# A PATH of links to every program on the current one but
# dpkg-architecture; CMake's own search of /usr/bin and the like is off.
mkdir "$work/path"
IFS=: read -r -a dirs <<< "$PATH"
for dir in "${dirs[@]}"; do
	for f in "$dir"/*; do
		name=${f##*/}
		[ "$name" != dpkg-architecture ] && [ -f "$f" ] && [ -x "$f" ] &&
			[ ! -e "$work/path/$name" ] && ln -s "$f" "$work/path/$name"
	done
done
without_dpkg_architecture() {
	PATH=$work/path configure "$@" -DBUILD_TESTING=OFF -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
}
missing="dpkg-architecture (Debian's dpkg-dev) is not installed"
result_check "no dpkg-architecture: configures" without_dpkg_architecture nodpkg
result_check "no dpkg-architecture: says that tool is missing" has nodpkg.out "$missing" FWINSTALL_DEB_ARCH
result_check "no dpkg-architecture: no unknown architecture" lacks nodpkg.out "no architecture known"
result_check "no dpkg-architecture, FWINSTALL_DEB_ARCH set: configures" \
	without_dpkg_architecture nodpkg-arch -DFWINSTALL_DEB_ARCH=amd64
result_check "no dpkg-architecture, FWINSTALL_DEB_ARCH set: nothing missing" lacks nodpkg-arch.out "Debian packages:"
if command -v dpkg-architecture > /dev/null; then
	result_check "with dpkg-architecture: configures" configure dpkg -DBUILD_TESTING=OFF
	result_check "with dpkg-architecture: nothing missing" lacks dpkg.out "Debian packages:"
else
	result_skip "with dpkg-architecture" "dpkg-architecture is not installed"
fi

# --- libsodium from an unpacked tree (FWINSTALL_SODIUM_ROOT) -----------

# The host's own libsodium-dev stands in for a tree that tools/install-deps
# unpacks for a cross build: its header and library under usr/.
multiarch=$("$cxx" -print-multiarch 2> /dev/null)
host_sodium=$("$cxx" -print-file-name=libsodium.so)
tree=$work/sodium-tree
tree_lib=$tree/usr/lib/$multiarch/libsodium.so
# tree_used DIR: DIR's fwcore compiles with the tree's headers and fwinstall
# links the tree's library.
tree_used() {
	grep -q -F -e "-isystem $tree/usr/include" "$work/$1/CMakeFiles/fwcore.dir/flags.make" &&
	grep -q -F -e " $tree_lib" "$work/$1/CMakeFiles/fwinstall.dir/link.txt"
}
if [ -n "$multiarch" ] && [ -f /usr/include/sodium.h ] && [ -f "$host_sodium" ]; then
	result_check "no libsodium tree: configure fails" \
		fails configure notree -DBUILD_TESTING=OFF -DFWINSTALL_SODIUM_ROOT="$tree"
	result_check "no libsodium tree: the error names the tree's files and tools/install-deps build" \
		has notree.err "FWINSTALL_SODIUM_ROOT=$tree holds no usr/lib/$multiarch/libsodium.so or usr/include/sodium.h" \
		"tools/install-deps build"
	mkdir -p "$tree/usr/include" "${tree_lib%/*}"
	ln -s /usr/include/sodium.h /usr/include/sodium "$tree/usr/include/"
	: > "$tree_lib"
	result_check "a libsodium tree that does not link: configure fails" \
		fails configure tree -DBUILD_TESTING=OFF -DFWINSTALL_SODIUM_ROOT="$tree"
	result_check "a libsodium tree that does not link: the error names it and tools/install-deps build" \
		has tree.err "$tree_lib does not link for it; remove $tree and run tools/install-deps build"
	ln -sf "$host_sodium" "$tree_lib"
	result_check "the libsodium tree mended: the same build configures" \
		configure tree -DBUILD_TESTING=OFF -DFWINSTALL_SODIUM_ROOT="$tree"
	result_check "the libsodium tree mended: its header and library are used" tree_used tree
else
	result_skip "libsodium tree" "no multiarch compiler or no libsodium-dev"
fi

# --- _FORTIFY_SOURCE: the caller's wins ---------------------------------

# fortify_of DIR: every _FORTIFY_SOURCE on the compile lines of fwcore.
fortify_of() {
	grep -h -o -E -e '-[DU] ?_FORTIFY_SOURCE(=[0-9]+)?' "$work/$1/CMakeFiles/fwcore.dir/flags.make" |
		paste -s -d " " -
}
# build_one DIR: one object of fwcore, its messages in DIR.build.
build_one() { make -C "$work/$1" src/io.o > "$work/$1.build" 2>&1 && ! grep -q -i warning "$work/$1.build"; }
with_cxxflags() { local CXXFLAGS=$1; export CXXFLAGS; shift; "$@"; }
fortify_rows=(
	"|-D_FORTIFY_SOURCE=2"
	"-D_FORTIFY_SOURCE=3|-D_FORTIFY_SOURCE=3"
	"-O2 -D_FORTIFY_SOURCE=1|-D_FORTIFY_SOURCE=1"
	"-U_FORTIFY_SOURCE|-U_FORTIFY_SOURCE"
)
n=0
for e in "${fortify_rows[@]}"; do
	flags=${e%%|*} want=${e#*|}
	n=$((n + 1))
	result_check "CXXFLAGS='$flags': configures" \
		with_cxxflags "$flags" configure "fortify$n" \
		-DBUILD_TESTING=OFF -DFWINSTALL_WERROR=ON -DCMAKE_BUILD_TYPE=Release
	check_fortify() { [ "$(fortify_of "fortify$n")" = "$want" ]; }
	result_check "CXXFLAGS='$flags': the build's _FORTIFY_SOURCE is $want" check_fortify
	result_check "CXXFLAGS='$flags': builds with -Werror, no warning" build_one "fortify$n"
done

result_exit
