# Shared by the command-line tests: image fixtures and byte-exact checks.
# passed and failed count the checks.
passed=0 failed=0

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

le32() {
	local v=$(( $1 & 0xffffffff ))
	printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"
	printf "\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"
}

# image FILE PREFIX_LEN1 PREFIX_LEN2 KLEN RLEN CLEN DATA_BYTES: a header
# with word0 $IMAGE_WORD0 (default 0), a zero prefix area, the length
# table, then DATA_BYTES bytes of 'd'.
image() {
	{
		le32 "${IMAGE_WORD0:-0}"; le32 "$2"; le32 "$3"
		head -c $(( $2 + $3 )) /dev/zero
		le32 "$4"; le32 "$5"; le32 "$6"
		head -c "$7" /dev/zero | tr '\0' 'd'
	} > "$1"
}

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
check() { local name=$1; shift; if "$@"; then pass; else fail "$name"; fi; }

# expect NAME STATUS STDOUT STDERR -- COMMAND...
expect() {
	local name=$1 status=$2 out=$3 err=$4
	shift 5
	"$@" > got.out 2> got.err
	local got=$?
	printf '%s' "$out" > want.out
	printf '%s' "$err" > want.err
	if [ "$got" = "$status" ] && cmp -s got.out want.out && cmp -s got.err want.err; then
		pass
	else
		fail "$name: status $got (want $status)"
		diff -u want.out got.out | sed 's/^/  stdout /'
		diff -u want.err got.err | sed 's/^/  stderr /'
	fi
}

run() { "${emulator[@]}" "$bin" "$@"; }

# The closing line and status of a test script.
finish() {
	echo "$passed passed, $failed failed"
	[ "$failed" = 0 ]
}
