# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Shared by the command-line tests: image fixtures and byte-exact checks.
# Results and the closing line come from tools/lib/results.sh: every case
# prints PASS:, FAIL: or SKIP:, and result_exit ends the script.
# shellcheck source=../../tools/lib/results.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/lib/results.sh"

# start_test PROGRAM [EMULATOR ARGS...]: sets bin and emulator, and moves
# into a scratch directory that is removed on exit.
start_test() {
	bin=$(realpath "$1")
	shift
	emulator=("$@")
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	cd "$work" || exit 1
}

# image FILE PREFIX_LEN1 PREFIX_LEN2 KLEN RLEN CLEN DATA_BYTES: a header
# with word0 $IMAGE_WORD0 (default 0), a zero prefix area, the length
# table, then DATA_BYTES bytes of 'd' (0x64).
image() {
	{
		le32 "${IMAGE_WORD0:-0}"; le32 "$2"; le32 "$3"
		head -c $(( $2 + $3 )) /dev/zero
		le32 "$4"; le32 "$5"; le32 "$6"
		fill_bytes "$7" 64
	} > "$1"
}

# part NAME [REASON COMMAND...]: the cases that follow form the part NAME
# (those before the first part form "main"). With CLI_PART=NAME in the
# environment only that part's cases run and the others are left out, so
# that ctest can report each part on its own. When COMMAND fails, each
# case of the part is reported as skipped, with REASON.
cli_part=main cli_skip=
part() {
	cli_part=$1 cli_skip=
	[ $# -ge 3 ] || return 0
	local reason=$2
	shift 2
	"$@" || cli_skip=$reason
}

# runs NAME: whether the case NAME runs; a skipped case is reported so.
runs() {
	[ -z "${CLI_PART:-}" ] || [ "$CLI_PART" = "$cli_part" ] || return 1
	[ -z "$cli_skip" ] || { result_skip "$1" "$cli_skip"; return 1; }
}

# check NAME COMMAND...: passes when COMMAND exits 0. Every condition of
# the check goes into COMMAND (a function for a compound one).
check() { ! runs "$1" || result_check "$@"; }

# expect NAME STATUS STDOUT STDERR -- COMMAND...
expect() {
	local name=$1 status=$2 out=$3 err=$4
	shift 5
	expect_streams "$name" "$status" "out err" "$out" "$err" -- "$@"
}

# expect_streams NAME STATUS STREAMS STDOUT STDERR -- COMMAND...: expect,
# comparing only the streams STREAMS names ("out", "err", both or
# neither), for a COMMAND that closes the others: what is written to a
# closed stream can't be read back, so there is nothing to compare.
expect_streams() {
	local name=$1 status=$2 streams=" $3 " out=$4 err=$5 same=true
	shift 6
	runs "$name" || return 0
	"$@" > got.out 2> got.err
	local got=$?
	printf '%s' "$out" > want.out
	printf '%s' "$err" > want.err
	case $streams in *" out "*) cmp -s got.out want.out || same=false ;; esac
	case $streams in *" err "*) cmp -s got.err want.err || same=false ;; esac
	if [ "$got" = "$status" ] && $same; then
		result_pass "$name"
	else
		result_fail "$name: status $got (want $status)" \
			"$(diff -u want.out got.out | sed 's/^/stdout /')" \
			"$(diff -u want.err got.err | sed 's/^/stderr /')"
	fi
}

run() { "${emulator[@]}" "$bin" "$@"; }

# on_flash DEV ARGS...: the program run with ARGS in a private mount
# namespace whose
# /sys/class/block shows block device DEV (MAJOR:MINOR) as a loop device
# over mtdblock 0, as a loop over an mtdblock or a file on jffs2 would
# be. DEV "here" is the work directory's file system: every file in it
# then lies on MTD flash, for the program alone. Root only
# (can_fake_flash).
on_flash() {
	local dev=$1
	shift
	[ "$dev" = here ] && dev=$(stat -c %Hd:%Ld .)
	set -- "${emulator[@]}" "$bin" "$@"
	# shellcheck disable=SC2016 # the script is expanded by the inner bash
	unshare --mount --propagation private --fork bash -c '
		b=/sys/class/block
		mount -t tmpfs none $b && mkdir -p $b/fake0/loop && echo "$1" > $b/fake0/dev &&
		mknod $b/.mtdblock0 b 31 0 && echo $b/.mtdblock0 > $b/fake0/loop/backing_file ||
			exit 99
		shift; exec "$@"' _ "$dev" "$@"
}
# Whether on_flash can run, with the work directory on a block device.
can_fake_flash() {
	[ "$(id -u)" = 0 ] && unshare --mount true 2> /dev/null && [ "$(stat -c %Hd .)" != 0 ]
}

# on_terminal ARGS...: the program run with a terminal (script(1) gives
# it one) as standard input and output; its standard error goes to ours.
on_terminal() {
	local cmd s
	cmd=$(printf '%q ' "${emulator[@]}" "$bin" "$@")
	SHELL=/bin/sh script -qec "$cmd 2> tty.err" /dev/null < /dev/null > tty.out
	s=$?
	tr -d '\r' < tty.out
	cat tty.err >&2
	return "$s"
}
