#!/bin/bash
# SPDX-License-Identifier: MIT
# Static checks of the tree: shellcheck on every shell script, mandoc on
# the man pages, lintian on the Debian packages of the configured builds,
# clang-tidy on src/ (with .clang-tidy).
# usage: tests/lint/run.sh
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
. tools/lib/host.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

# The files of the tree: tracked and untracked, not ignored (build/ is).
tree_files() {
	if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
		git ls-files -z --cached --others --exclude-standard |
			while IFS= read -r -d '' f; do
				[ -f "$f" ] && printf '%s\n' "$f"
			done
	else
		find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'
	fi
}

# Shell scripts: named *.sh, or starting with a #! line for sh, bash,
# dash or ash (directly, through env, or busybox sh).
shell_scripts() {
	local f first
	while IFS= read -r f; do
		case $f in
		*.sh) printf '%s\n' "$f"; continue ;;
		esac
		IFS= read -r first < "$f" 2> /dev/null || continue
		if [[ $first =~ ^'#!'[[:space:]]*[^[:space:]]*/(env[[:space:]]+|busybox[[:space:]]+)?(sh|bash|dash|ash)([[:space:]]|$) ]]; then
			printf '%s\n' "$f"
		fi
	done < <(tree_files) | sort
}

# Every shellcheck disable in FILE gives its reason on the same line:
# "# shellcheck disable=SC2086 # the words are meant to split".
disables_have_reasons() {
	! grep -n -E '^[[:space:]]*#[[:space:]]*shellcheck[[:space:]]+disable=' "$1" |
		grep -v -E 'disable=[^#[:space:]]+[[:space:]]+#[[:space:]]*[^[:space:]]'
}

shellcheck_one() {	# usage: shellcheck_one FILE
	shellcheck -x "$1" && disables_have_reasons "$1"
}

man_pages() {
	local out
	out=$(mandoc -T lint -W all man/fwinstall.8 man/fwpack.1) && [ -z "$out" ]
}

# The version project() sets in CMakeLists.txt.
project_version() {
	sed -n 's/^project(fwinstall VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

buildroot_mk=dist/buildroot/package/fwinstall/fwinstall.mk
buildroot_hash=dist/buildroot/package/fwinstall/fwinstall.hash
yocto_bb=dist/yocto/recipes-support/fwinstall/fwinstall_git.bb

# same_version FILE GOT WANT: FILE states version GOT, which must be WANT.
same_version() {
	[ "$2" = "$3" ] && return 0
	echo "$1: states version '$2', project() $3"
	return 1
}

# The tree states the version in files read as they stand, each checked
# against project()'s: the man pages' .TH line ("fwinstall VERSION") and
# the distribution recipes (FWINSTALL_VERSION, PV = "VERSION+git...").
versions_agree() {
	local version page
	version=$(project_version)
	[ -n "$version" ] || { echo "CMakeLists.txt: no project() version"; return 1; }
	for page in man/fwinstall.8 man/fwpack.1; do
		same_version "$page" "$(sed -n -E 's/^\.TH [^ ]+ [0-9] [^ ]+ "fwinstall ([^"]*)".*/\1/p' "$page")" "$version" ||
			return 1
	done
	same_version "$buildroot_mk" "$(sed -n 's/^FWINSTALL_VERSION = //p' "$buildroot_mk")" "$version" &&
	same_version "$yocto_bb" "$(sed -n -E 's/^PV = "([^+"]*)\+git.*/\1/p' "$yocto_bb")" "$version"
}

# The recipes' checksums of LICENSE are those of the file.
recipe_license_sums() {
	local md5 sha256
	md5=$(md5sum < LICENSE | cut -d' ' -f1)
	sha256=$(sha256sum < LICENSE | cut -d' ' -f1)
	grep -qxF "LIC_FILES_CHKSUM = \"file://LICENSE;md5=$md5\"" "$yocto_bb" ||
		{ echo "$yocto_bb: LIC_FILES_CHKSUM is not md5=$md5"; return 1; }
	grep -qxF "sha256  $sha256  LICENSE" "$buildroot_hash" ||
		{ echo "$buildroot_hash: LICENSE is not sha256 $sha256"; return 1; }
}

# lintian on the packages of build/PRESET (fwinstall's, and fwpack's for
# a build host's architecture), made afresh from the build as it is now:
# no error and no warning. Info and pedantic tags and overrides are shown.
lintian_package() {	# lintian_package PRESET
	local dir=$work/deb-$1 debs
	JOBS=$jobs build_presets "$1" || return 1
	(cd "build/$1" && cpack -B "$dir" > "$work/cpack-$1.log" 2>&1) ||
		{ tail -20 "$work/cpack-$1.log"; return 1; }
	debs=("$dir"/fwinstall_*.deb "$dir"/fwpack_*.deb)
	[ -f "${debs[0]}" ] || { echo "no fwinstall package in $dir"; return 1; }
	[ -f "${debs[1]}" ] || debs=("${debs[0]}")
	# The verdict is read from the tags: with --show-overrides, lintian's
	# own --fail-on counts overridden tags too.
	lintian --display-info --display-experimental --pedantic --show-overrides --fail-on none "${debs[@]}" \
		> "$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; return 1; }
	grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" > "$work/lintian-$1"
	! grep -E '^[EW]: ' "$work/lintian-$1"
}

# Every tag lintian left on the package of PRESET, overrides and info
# included, whatever the verdict.
lintian_tags() {	# lintian_tags PRESET
	[ -f "$work/lintian-$1" ] || return 0
	echo "  lintian tags on the $1 packages: $(grep -c -E '^[EWIPXO]: ' "$work/lintian-$1")"
	sed 's/^/    /' "$work/lintian-$1"
}

# clang-tidy needs the compile commands: a build tree configured for them
# (nothing is built there).
tidy_configure() {
	cmake -S . -B build/tidy -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
}

tidy_log() {	# tidy_log FILE: the log of FILE's clang-tidy run
	printf '%s/tidy/%s' "$work" "$(printf %s "$1" | tr / _)"
}

tidy_file() {	# tidy_file FILE: clang-tidy on FILE, its log and status kept
	local log
	log=$(tidy_log "$1")
	clang-tidy -p build/tidy --quiet --warnings-as-errors='*' "$1" > "$log" 2>&1
	echo $? > "$log.status"
}

tidy_run() {	# tidy_run FILE...: tidy_file on each, $jobs at a time
	local f running=0
	mkdir -p "$work/tidy"
	for f; do
		tidy_file "$f" &
		running=$((running + 1))
		if [ "$running" -ge "$jobs" ]; then
			wait -n
			running=$((running - 1))
		fi
	done
	wait
}

tidy_one() {	# tidy_one FILE: no finding in FILE (or the headers it includes)
	local log
	log=$(tidy_log "$1")
	grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log"
	[ "$(cat "$log.status")" = 0 ]
}

# Every NOLINT in src/ names its checks and gives a reason on the line:
# "// NOLINT(check-name): reason".
nolint_reasons() {
	! grep -rn -E 'NOLINT' src | grep -v -E 'NOLINT(NEXTLINE|BEGIN|END)?\([^)]+\):?[[:space:]]+[^[:space:]]'
}

echo "== shellcheck"
scripts=$(shell_scripts)
[ -n "$scripts" ] || result_fail "shell scripts found"
if command -v shellcheck > /dev/null; then
	while IFS= read -r f; do
		result_logged "shellcheck $f" shellcheck_one "$f"
	done <<< "$scripts"
else
	result_skip shellcheck "shellcheck is not installed"
fi

echo "== mandoc, versions and recipes"
result_logged "mandoc lint of fwinstall.8 and fwpack.1" man_pages
result_logged "versions agree with project()" versions_agree
result_logged "recipes' LICENSE checksums" recipe_license_sums

echo "== lintian"
presets=()
for preset in native armhf arm64; do
	[ -f "build/$preset/CPackConfig.cmake" ] && presets+=("$preset")
done
if [ ${#presets[@]} = 0 ]; then
	result_skip lintian "no build configured: run tools/test unit first"
else
	for preset in "${presets[@]}"; do
		result_logged "lintian, $preset package" lintian_package "$preset"
		lintian_tags "$preset"
	done
fi

echo "== clang-tidy"
mapfile -t sources < <(find src -name '*.cpp' | sort)
if ! command -v clang-tidy > /dev/null; then
	result_skip clang-tidy "clang-tidy is not installed"
elif result_logged "clang-tidy set-up" tidy_configure; then
	tidy_run "${sources[@]}"
	for f in "${sources[@]}"; do
		result_logged "clang-tidy $f" tidy_one "$f"
	done
fi
result_logged "NOLINT reasons in src/" nolint_reasons

result_exit
