# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# Test results, one format for every test script of the tree: host
# scripts (bash) and the emulated board's busybox sh scripts alike (the
# board's initramfs carries this file as /lib/fwinstall/results.sh).
#
#   result_pass NAME              PASS: NAME
#   result_fail NAME [DETAIL...]  FAIL: NAME, then every line of every
#                                 DETAIL indented by two blanks (an empty
#                                 DETAIL prints nothing)
#   result_skip NAME REASON       SKIP: NAME (REASON), counted apart
#   result_data KEY [VALUE...]    DATA: KEY VALUE...: a figure or a fact
#                                 for the host to read, counted nowhere
#                                 (tools/lib/host.sh's result_data_of and
#                                 result_data_lines read them back)
#   result_check NAME CMD [ARG...]  pass when CMD exits 0, else fail; every
#                                 condition of the check goes inside CMD
#   result_collect FILE           adds the PASS/FAIL/SKIP lines that another
#                                 process printed to FILE to the counts
#                                 (status 1 when FILE can't be read)
#   result_summary                N passed, M failed[, K skipped], after
#                                 "LABEL: " when called as
#                                 RESULT_LABEL=LABEL result_summary; status
#                                 0 only when nothing failed and something
#                                 passed or was skipped
#   result_exit                   result_summary, then exit 0 on success,
#                                 77 when everything was skipped (ctest's
#                                 SKIP_RETURN_CODE), 1 otherwise
#   hex FILE [SKIP COUNT]         the bytes of FILE (COUNT of them from byte
#                                 SKIP on) in lowercase hex, two digits a
#                                 byte, nothing between them (e.g. a
#                                 run's stdout for result_data)
#   le32 N                        the 32-bit value N as 4 little-endian bytes
#   mtd_of_label LABEL [LISTING]  N of the first "mtdN:" line of /proc/mtd
#                                 (or the file LISTING) whose label is
#                                 exactly LABEL; status 1 when there is none
#   mtd_numbers LISTING           N of every "mtdN:" line of the file
#                                 LISTING (e.g. /proc/mtd), one a line
#   fill_bytes COUNT [HEX]        COUNT bytes of the value 0xHEX (default
#                                 ff: erased NOR flash)
#   powercut_asked PART [CMDLINE] K of the kernel command line's (or the
#                                 file CMDLINE's) fwinstall.powercut=PART:K,
#                                 the one way the host asks for a power
#                                 cut during the install of PART (K -1: no
#                                 cut, the operations only counted); status
#                                 1 when it asks for none
#   powercut_arm K                arms the flash driver's power cut: its
#                                 counts of erase, program and read
#                                 operations start again from 0, and once
#                                 K more are done the board loses power
#                                 instead of starting the next (-1: never)
#   powercut_ops                  the driver's counts since powercut_arm,
#                                 "ERASE,PROGRAM,READ"
#
# POSIX sh without "local": the functions' own variables start with _r.

RESULT_PASSED=0
RESULT_FAILED=0
RESULT_SKIPPED=0
RESULT_LABEL=
# The flash driver's parameters (tools/board/patches/0002-*).
POWERCUT_PARAMS=/sys/module/cfi_cmdset_0001/parameters

result_pass() {
	RESULT_PASSED=$((RESULT_PASSED + 1))
	printf 'PASS: %s\n' "$1"
}

result_fail() {
	RESULT_FAILED=$((RESULT_FAILED + 1))
	printf 'FAIL: %s\n' "$1"
	shift
	for _r_detail in "$@"; do
		[ -n "$_r_detail" ] || continue
		printf '%s\n' "$_r_detail" | sed 's/^/  /'
	done
}

result_skip() {
	RESULT_SKIPPED=$((RESULT_SKIPPED + 1))
	printf 'SKIP: %s (%s)\n' "$1" "$2"
}

result_data() {
	printf 'DATA: %s\n' "$*"
}

result_check() {
	_r_name=$1
	shift
	if "$@"; then
		result_pass "$_r_name"
	else
		result_fail "$_r_name"
	fi
}

result_collect() {
	[ -r "$1" ] || return 1
	# grep -c exits 1 when it counts 0: not an error here, even under set -e.
	_r_p=$(grep -c '^PASS: ' "$1" || :)
	_r_f=$(grep -c '^FAIL: ' "$1" || :)
	_r_s=$(grep -c '^SKIP: ' "$1" || :)
	RESULT_PASSED=$((RESULT_PASSED + _r_p))
	RESULT_FAILED=$((RESULT_FAILED + _r_f))
	RESULT_SKIPPED=$((RESULT_SKIPPED + _r_s))
}

result_summary() {
	_r_line="$RESULT_PASSED passed, $RESULT_FAILED failed"
	[ "$RESULT_SKIPPED" = 0 ] || _r_line="$_r_line, $RESULT_SKIPPED skipped"
	[ -z "${RESULT_LABEL:-}" ] || _r_line="$RESULT_LABEL: $_r_line"
	printf '%s\n' "$_r_line"
	[ "$RESULT_FAILED" = 0 ] && [ $((RESULT_PASSED + RESULT_SKIPPED)) -gt 0 ]
}

result_exit() {
	result_summary || exit 1
	[ "$RESULT_PASSED" -gt 0 ] || exit 77
	exit 0
}

hex() {
	if [ $# -ge 3 ]; then
		dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | od -An -v -tx1 | tr -d ' \n'
	else
		od -An -v -tx1 "$1" | tr -d ' \n'
	fi
}

le32() {
	_r_n=$(($1))
	# shellcheck disable=SC2059 # the format is the four octal escapes
	printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((_r_n & 255)) $((_r_n >> 8 & 255)) \
		$((_r_n >> 16 & 255)) $((_r_n >> 24 & 255)))"
}

# The kernel prints each line as: mtdN: SIZE ERASESIZE "LABEL"
# _r_mtd_line: sets _r_n to the N of the line $_r_line; status 1 when the
# line has no mtdN: field.
_r_mtd_line() {
	case $_r_line in mtd*:*) ;; *) return 1 ;; esac
	_r_n=${_r_line%%:*}
	_r_n=${_r_n#mtd}
	case $_r_n in '' | *[!0-9]*) return 1 ;; esac
}

mtd_of_label() {
	while IFS= read -r _r_line || [ -n "$_r_line" ]; do
		_r_mtd_line || continue
		if [ "${_r_line#* * * }" = "\"$1\"" ]; then
			printf '%s\n' "$_r_n"
			return 0
		fi
	done <"${2:-/proc/mtd}"
	return 1
}

mtd_numbers() {
	while IFS= read -r _r_line || [ -n "$_r_line" ]; do
		! _r_mtd_line || printf '%s\n' "$_r_n"
	done <"$1"
}

fill_bytes() {
	head -c "$1" /dev/zero | tr '\000' "\\$(printf %03o "0x${2:-ff}")"
}

powercut_asked() {
	_r_line=
	IFS= read -r _r_line <"${2:-/proc/cmdline}" || [ -n "$_r_line" ] || return 1
	_r_line=" $_r_line "
	case $_r_line in *" fwinstall.powercut=$1:"*) ;; *) return 1 ;; esac
	_r_k=${_r_line#*" fwinstall.powercut=$1:"}
	_r_k=${_r_k%%" "*}
	case $_r_k in -1) ;; '' | *[!0-9]*) return 1 ;; esac
	printf '%s\n' "$_r_k"
}

powercut_arm() {
	echo 0,0,0 >"$POWERCUT_PARAMS/powercut_ops" && echo "$1" >"$POWERCUT_PARAMS/powercut_at"
}

powercut_ops() {
	cat "$POWERCUT_PARAMS/powercut_ops"
}
