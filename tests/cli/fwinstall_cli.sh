#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the built fwinstall on the paths that end before a flash device is
# written, comparing stdout, stderr and exit status byte for byte.
# usage: fwinstall_cli.sh FWINSTALL [EMULATOR ARGS...]
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# Test-only signing keys (tests/cli/make-keys).
keys=$(cd "$(dirname "${BASH_SOURCE[0]}")/keys" && pwd)
start_test "$@"

usage=$'usage: fwinstall Kimage|Rimage|Dimage|Cimage IMAGE\n'
lengths=$'100\t200\t30\n'

image good.img 16 32 100 200 30 330
image noc.img 0 0 100 200 0 300
image dimage.img 0 0 100 0 30 130
image truncated.img 0 0 100 200 30 329
image negative.img 0 0 -100 200 30 330
: > empty.img
head -c 5 good.img > header.img
head -c 70 good.img > table.img
{ le32 0; le32 -13; le32 0; head -c 40 /dev/zero; } > prefix.img
{ le32 0; le32 2147483647; le32 2147483647; head -c 40 /dev/zero; } > wrap.img

expect "no arguments" 255 "" "$usage" -- run
expect "one argument" 255 "" "$usage" -- run Kimage
expect "missing image" 255 "" $'can\'t open file nope.img\n' -- run Kimage nope.img
expect "empty image" 255 "" $'bad image empty.img: too short for its header\n' -- run Kimage empty.img
expect "short header" 255 "" $'bad image header.img: too short for its header\n' -- run Kimage header.img
expect "short table" 255 "" $'bad image table.img: too short for its length table\n' -- run Kimage table.img
expect "negative table offset" 255 "" $'lseek error \n' -- run Kimage prefix.img
expect "wrapping prefix" 255 "" $'lseek error \n' -- run Kimage wrap.img
expect "directory" 255 "" $'read error on .: Is a directory\n' -- run Kimage .
expect "lower-case name" 255 "$lengths" $'Please enter mtd partition name\n' -- run kimage good.img
expect "suffixed name" 255 "$lengths" $'Please enter mtd partition name\n' -- run Kimage2 good.img
expect "zero Cimage" 0 $'100\t200\t0\n' "" -- run Cimage noc.img
expect "zero Dimage" 0 $'100\t0\t30\n' "" -- run Dimage dimage.img
expect "zero Cimage, extra argument" 0 $'100\t200\t0\n' "" -- run Cimage noc.img extra
expect "truncated Cimage" 255 "$lengths" $'bad image truncated.img: Cimage extends beyond the end of the file\n' -- run Cimage truncated.img
# Options come first, in any order; any other first word is a partition
# name, one beginning with a single "-" too.
synopsis=$'usage: fwinstall [OPTION]... Kimage|Rimage|Dimage|Cimage IMAGE\n       fwinstall --help | --version\n'
help="$synopsis"'Writes one component of the firmware image IMAGE to the MTD flash
partition labelled Kimage, Rimage, Dimage or Cimage: erases the
partition, writes the component and reads it back. An IMAGE of - is
standard input.

Options, before the partition name:
  --check            stop before the first erase and say what it would write
  --skip-unchanged   erase and write only the blocks that differ
  --progress-fd N    also write lines "PHASE DONE TOTAL" to descriptor N
  -h, --help         print this help
  --version          print the version

The manual: man 8 fwinstall
'
version="fwinstall ${FWINSTALL_VERSION:?FWINSTALL_VERSION is not set}
Copyright (C) 2026 the fwinstall authors
License MIT <https://opensource.org/licenses/MIT>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
"
expect "--help" 0 "$help" "" -- run --help
expect "--help after an option" 0 "$help" "" -- run --check --help
expect "-h" 0 "$help" "" -- run -h
expect "-h after an option" 0 "$help" "" -- run --check -h Rimage nope.img
# "--" ends the options: the two words after it are the partition name
# and the image even when they look like options.
expect "-- before the partition name" 0 $'100\t200\t0\nfwinstall: nothing to write: the Cimage component of noc.img is empty\n' "" -- run --check -- Cimage noc.img
expect "-- and an image named like an option" 255 "" $'can\'t open file --help\n' -- run -- Kimage --help
expect "-- and a partition named -h" 255 "$lengths" $'Please enter mtd partition name\n' -- run -- -h good.img
expect "--version" 0 "$version" "" -- run --version
expect "--check without an image" 255 "" $'usage: fwinstall --check Kimage|Rimage|Dimage|Cimage IMAGE\n' -- run --check Kimage
expect "a single-dash word is a partition name" 255 "$lengths" $'Please enter mtd partition name\n' -- run -x good.img
expect "options in any order" 0 $'100\t200\t0\nfwinstall: nothing to write: the Cimage component of noc.img is empty\n' "" -- run --progress-fd 1 --check Cimage noc.img
expect "options in the other order" 0 $'100\t200\t0\nfwinstall: nothing to write: the Cimage component of noc.img is empty\n' "" -- run --check --progress-fd 2 Cimage noc.img
# A misplaced or unknown option ends with the usage before anything is
# opened: the image named here does not exist, and nothing says so.
misuse=(
	"Rimage nope.img --check|fwinstall: --check must come before the partition name"
	"Rimage nope.img extra --help|fwinstall: --help must come before the partition name"
	"Rimage --version|fwinstall: --version must come before the partition name"
	"--check Rimage nope.img --progress-fd 1|fwinstall: --progress-fd must come before the partition name"
	"--chek Rimage nope.img|fwinstall: unknown option --chek"
	"--check --progress-fd=1 Rimage nope.img|fwinstall: unknown option --progress-fd=1"
	"--- Rimage nope.img|fwinstall: unknown option ---"
	"-- Rimage nope.img --check|fwinstall: --check must come before the partition name"
	"Rimage nope.img -h|fwinstall: -h must come before the partition name"
	"Rimage nope.img --skip-unchanged|fwinstall: --skip-unchanged must come before the partition name"
	"--progress-fd|fwinstall: --progress-fd needs a descriptor number"
	"--progress-fd one Rimage nope.img|fwinstall: --progress-fd needs a descriptor number, not one"
	"--progress-fd -1 Rimage nope.img|fwinstall: --progress-fd needs a descriptor number, not -1"
	"--progress-fd 1 --progress-fd 2 Rimage nope.img|fwinstall: --progress-fd given more than once"
)
for e in "${misuse[@]}"; do
	IFS='|' read -r args msg <<< "$e"
	read -r -a argv <<< "$args"
	expect "usage: $args" 255 "" "$msg"$'\n'"$synopsis" -- run "${argv[@]}"
done
expect "--progress-fd without an image" 255 "" "$usage" -- run --progress-fd 1 Rimage
expect "an option word as the image" 255 "" $'fwinstall: --help must come before the partition name\n'"$synopsis" -- run Kimage --help
expect "other extra words are ignored" 0 $'100\t200\t0\n' "" -- run Cimage noc.img --chek -x
# The progress descriptor must be open for writing, checked before the
# image is opened.
progress_refused() { printf 'fwinstall: progress descriptor %s is not open for writing\n' "$1"; }
# Closed here, so that a descriptor the caller left open (a lock's, say)
# is not taken for it.
expect "--progress-fd not open" 1 "" "$(progress_refused 9)"$'\n' -- eval 'run --progress-fd 9 Rimage nope.img 9>&-'
expect "--progress-fd open for reading only" 1 "" "$(progress_refused 0)"$'\n' -- eval 'run --progress-fd 0 Rimage nope.img < good.img'
expect "--progress-fd on a file" 0 $'100\t200\t0\n' "" -- eval 'run --progress-fd 5 Cimage noc.img 5> progress.out'
check "--progress-fd: no lines when nothing is written" [ ! -s progress.out ]
expect "--check, zero Cimage" 0 $'100\t200\t0\nfwinstall: nothing to write: the Cimage component of noc.img is empty\n' "" -- run --check Cimage noc.img
expect "--check, bad image" 255 "$lengths" $'bad image truncated.img: Cimage extends beyond the end of the file\n' -- run --check Cimage truncated.img
# --skip-unchanged goes before or after --check, before the name.
expect "--skip-unchanged, zero Cimage" 0 $'100\t200\t0\n' "" -- run --skip-unchanged Cimage noc.img
expect "--skip-unchanged --check, zero Cimage" 0 $'100\t200\t0\nfwinstall: nothing to write: the Cimage component of noc.img is empty\n' "" -- run --skip-unchanged --check Cimage noc.img
expect "--check --skip-unchanged, zero Cimage" 0 $'100\t200\t0\nfwinstall: nothing to write: the Cimage component of noc.img is empty\n' "" -- run --check --skip-unchanged Cimage noc.img
expect "--skip-unchanged without an image" 255 "" "$usage" -- run --skip-unchanged Kimage
# Options come in any order and may repeat: both words are the option.
expect "--skip-unchanged twice" 255 "" "$usage" -- run --skip-unchanged --skip-unchanged good.img
expect "negative Kimage" 255 $'-100\t200\t30\n' $'bad image negative.img: Kimage has a negative length\n' -- run Kimage negative.img
expect "after negative Kimage" 255 $'-100\t200\t30\n' $'bad image negative.img: Rimage follows a component of negative length\n' -- run Rimage negative.img

# Images that carry a manifest, made here without fwpack: its body from
# sha256sum, each signature by minisign (-l: Ed25519 of the body itself),
# whose signature line is the manifest's slot.
# manifest_image OUT KFILE RFILE CFILE [KEY PASSPHRASE]...
# With RELEASE set (a file of release_fields), of version 2.
manifest_image() {
	local out=$1 f n=$((($# - 4) / 2))
	local files=("$2" "$3" "$4")
	shift 4
	{ printf '\211FWM\r\n\032\n'; le32 "$([ -n "${RELEASE:-}" ] && echo 2 || echo 1)"
	  for f in "${files[@]}"; do
		le32 "$(stat -c %s "$f")"
		printf '%b' "$(sha256sum < "$f" | cut -d' ' -f1 | sed 's/../\\x&/g')"
	  done
	  [ -z "${RELEASE:-}" ] || cat "$RELEASE"; } > "$out.body"
	: > "$out.slots"
	while [ $# -gt 0 ]; do
		minisign -S -l -s "$keys/$1.key" -m "$out.body" -x "$out.sig" <<< "$2" > /dev/null 2>&1 ||
			return 1
		sed -n 2p "$out.sig" | base64 -d >> "$out.slots"
		shift 2
	done
	{ le32 0; le32 $(($(stat -c %s "$out.body") + 4 + 74 * n)); le32 0; cat "$out.body"
	  le32 "$n"; cat "$out.slots"
	  for f in "${files[@]}"; do le32 "$(stat -c %s "$f")"; done
	  cat "${files[@]}"; } > "$out"
}
# put32 FILE OFFSET VALUE; flip FILE OFFSET: a byte's lowest bit flipped.
put32() { le32 "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
flip() {
	local b
	b=$(od -An -tu1 -j "$2" -N 1 "$1")
	printf '%b' "\\$(printf %03o $((b ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
fill_bytes 100 107 > m.k; fill_bytes 200 114 > m.r; fill_bytes 30 99 > m.c; : > m.none
pass_a='passphrase of test key a' pass_b='passphrase of test key b' pass_c='passphrase of test key c'
manifest_image man.img m.k m.r m.c
manifest_image noc-man.img m.k m.r m.none
manifest_image signed-a.img m.k m.r m.c a "$pass_a"
manifest_image signed-c.img m.k m.r m.c c "$pass_c"
manifest_image signed-ab.img m.k m.r m.c a "$pass_a" b "$pass_b"
# Lengths 100, 200 and 30, whatever the manifest says.
cp man.img version3.img; put32 version3.img 20 3
cp man.img klen.img; put32 klen.img 24 101
cp man.img rlen.img; put32 rlen.img 60 199
cp man.img count.img; put32 count.img 132 1
cp signed-a.img sigflip.img; flip sigflip.img 200
cp signed-a.img bodyflip.img; flip bodyflip.img 40
cp signed-a.img posing.img; flip posing.img 138
m_lengths=$'100\t200\t30\n' noc_lengths=$'100\t200\t0\n'
# Refused before the partition is looked up, whatever the board holds.
expect "manifest: unknown version" 1 "$m_lengths" $'bad image version3.img: manifest of unknown version 3\n' -- run Kimage version3.img
expect "manifest: Kimage length differs" 1 "$m_lengths" $'bad image klen.img: Kimage length in the manifest differs from the length table\n' -- run Cimage klen.img
expect "manifest: Rimage length differs" 1 "$m_lengths" $'bad image rlen.img: Rimage length in the manifest differs from the length table\n' -- run --check Dimage rlen.img
expect "manifest: cut short" 1 "$m_lengths" $'bad image count.img: the prefix area ends inside the manifest\n' -- run Rimage count.img
expect "manifest: a zero length ends quietly" 0 "$noc_lengths" "" -- run Cimage noc-man.img
expect "manifest: --check, a zero length" 0 "$noc_lengths"$'fwinstall: nothing to write: the Cimage component of noc-man.img is empty\n' "" -- run --check Cimage noc-man.img
# An image that vouches for itself is whole or not installed: Cimage cut
# short refuses Kimage too, before the lookup.
head -c -5 man.img > cutman.img
expect "manifest: cut in Cimage, Kimage refused" 1 "$m_lengths" $'bad image cutman.img: Cimage extends beyond the end of the file\n' -- run Kimage cutman.img
expect "manifest: cut in Cimage, --check Rimage refused" 1 "$m_lengths" $'bad image cutman.img: Cimage extends beyond the end of the file\n' -- run --check Rimage cutman.img

# IMAGE - is standard input, held whole in memory: the lengths line and
# everything after are as for a file, the messages name it "standard
# input"; a stream cut short is refused before its lengths line.
# shellcheck disable=SC2002 # a pipe on purpose: no file on standard input
from_pipe() { local in=$1; shift; cat "$in" | run "$@"; }
from_file() { local in=$1; shift; run "$@" < "$in"; }
cut_short() { printf 'fwinstall: standard input ended after %s bytes, shorter than its header says' "$1"; }
expect "- from a pipe, zero Cimage" 0 $'100\t200\t0\n' "" -- from_pipe noc.img Cimage -
expect "- from a file, zero Cimage" 0 $'100\t200\t0\n' "" -- from_file noc.img Cimage -
expect "--check - from a pipe, zero Cimage" 0 $'100\t200\t0\nfwinstall: nothing to write: the Cimage component of standard input is empty\n' "" -- from_pipe noc.img --check Cimage -
expect "- from a pipe, bad component" 255 $'-100\t200\t30\n' $'bad image standard input: Kimage has a negative length\n' -- from_pipe negative.img Kimage -
expect "- from a pipe, lengths beyond the image" 255 "$lengths" $'Please enter mtd partition name\n' -- from_pipe good.img kimage -
expect "- from a pipe, negative table offset" 255 "" $'lseek error \n' -- from_pipe prefix.img Kimage -
# Cut in Cimage: refused even for Kimage, whose bytes all came.
expect "- cut short" 1 "" "$(cut_short 353)"$'\n' -- from_pipe truncated.img Kimage -
expect "--check - cut short" 1 "" "$(cut_short 353)"$'\n' -- from_pipe truncated.img --check Cimage -
expect "- cut in the header" 1 "" "$(cut_short 5)"$'\n' -- from_pipe header.img Kimage -
expect "- cut in the length table" 1 "" "$(cut_short 70)"$'\n' -- from_pipe table.img Kimage -
expect "- empty" 1 "" "$(cut_short 0)"$'\n' -- from_file /dev/null Kimage -
expect "- closed" 1 "" "$(cut_short 0)"$'\n' -- eval 'run Kimage - <&-'
expect "- a directory" 1 "" $'read error on standard input: Is a directory\n' -- from_file . Kimage -
# A limit on file sizes: the memory file can't take the image, and the
# run is refused, not killed by SIGXFSZ.
image big.img 0 0 4000 0 0 4000
size_limited() { (ulimit -f 2; run "$@" < big.img); }
expect "- beyond a size limit" 1 "" $'fwinstall: can\'t hold standard input in memory: File too large\n' -- size_limited Kimage -
# Only the image is read, up to where its length table ends it: what
# follows (endless data) is left unread, so a limit it would pass does not
# matter.
endless() { (ulimit -f 10; { cat noc.img; yes; } | run "$@"); }
expect "- followed by endless data" 0 $'100\t200\t0\n' "" -- endless Cimage -

# A FIFO without a writer can't be positioned: refused at once, not hung
# in open().
mkfifo fifo
run_within_5s() { timeout 5 "${emulator[@]}" "$bin" "$@"; }
expect "FIFO without a writer" 255 "" $'lseek error \n' -- run_within_5s Kimage fifo

# to_closed_pipe ARGS...: fwinstall with a standard output whose reader is
# already gone (the reader closes it, then lets fwinstall start): a write
# there fails with EPIPE and raises SIGPIPE, which must not stop the run.
to_closed_pipe() {
	rm -f ready && mkfifo ready
	{ read -r _ < ready; "$@"; echo $? > pipe.status; } | { exec 0<&-; echo > ready; }
	return "$(cat pipe.status)"
}
expect "closed pipe, quiet end" 0 "" "" -- to_closed_pipe run Cimage noc.img
expect "closed pipe, refusal" 255 "" $'Please enter mtd partition name\n' -- to_closed_pipe run kimage good.img

# The lookup and device set-up, with /proc and /dev replaced in a private
# mount namespace (root only): no flash is touched.
listing=$'dev:    size   erasesize  name\nmtd0: 00400000 00040000 "Kimage2"\nmtd1: 00400000 00040000 "Kimage"\n'
# in_namespace SETUP [-a PROGRAM] ARGS...: runs fwinstall (or PROGRAM) there.
in_namespace() {
	local setup=$1 program=$bin
	shift
	if [ "$1" = -a ]; then program=$2; shift 2; fi
	set -- "${emulator[@]}" "$program" "$@"
	# shellcheck disable=SC2016 # the script is expanded by the inner bash
	unshare --mount --propagation private --fork bash -c '
		# The rest of /proc stays reachable through links: sanitizers and
		# user-mode QEMU read it.
		mkdir -p real-proc && mount --bind /proc real-proc &&
		mount -t tmpfs none /proc && ln -s "$PWD"/real-proc/* /proc/ && rm -f /proc/mtd &&
		mount -t tmpfs none /dev || exit 99
		eval "$1"; shift; exec "$@"' _ "$setup" "$@"
}
can_unshare() { [ "$(id -u)" = 0 ] && unshare --mount true 2> /dev/null; }
part root "needs root and mount namespaces" can_unshare
expect "no /proc/mtd" 255 "$lengths" $'can\'t open file /proc/mtd\n' -- in_namespace : Kimage good.img
expect "label not listed" 0 "$lengths" "" -- in_namespace "printf %s '$listing' > /proc/mtd" Rimage good.img
# --check says no when the board lacks the partition; an empty component
# still needs none.
expect "--check, label not listed" 1 "$lengths" $'fwinstall: no MTD partition is labelled Rimage\n' -- in_namespace "printf %s '$listing' > /proc/mtd" --check Rimage good.img
expect "--check, label not listed, - from a pipe" 1 "$lengths" $'fwinstall: no MTD partition is labelled Rimage\n' -- in_namespace "printf %s '$listing' > /proc/mtd" --check Rimage - < <(cat good.img)
expect "--check, label not listed, empty component" 0 $'100\t200\t0\nfwinstall: nothing to write: the Cimage component of noc.img is empty\n' "" -- in_namespace "printf %s '$listing' > /proc/mtd" --check Cimage noc.img
expect "- from a pipe, no device node" 1 "$lengths" $'fwinstall: /dev/mtd1: No such file or directory\n' -- in_namespace "printf %s '$listing' > /proc/mtd" Kimage - < <(cat good.img)
expect "--check, no device node" 1 "$lengths" $'fwinstall: /dev/mtd1: No such file or directory\n' -- in_namespace "printf %s '$listing' > /proc/mtd" --check Kimage good.img
expect "no device node" 1 "$lengths" $'fwinstall: /dev/mtd1: No such file or directory\n' -- in_namespace "printf %s '$listing' > /proc/mtd" Kimage good.img
expect "--skip-unchanged, no device node" 1 "$lengths" $'fwinstall: /dev/mtd1: No such file or directory\n' -- in_namespace "printf %s '$listing' > /proc/mtd" --skip-unchanged Kimage good.img
expect "--check --skip-unchanged, not an MTD device" 1 "$lengths" $'fwinstall: /dev/mtd/1: unable to get MTD device info\n' -- in_namespace "printf %s '$listing' > /proc/mtd; mkdir /dev/mtd; : > /dev/mtd/1" --check --skip-unchanged Kimage good.img
expect "not an MTD device" 1 "$lengths" $'fwinstall: /dev/mtd/1: unable to get MTD device info\n' -- in_namespace "printf %s '$listing' > /proc/mtd; mkdir /dev/mtd; : > /dev/mtd/1" Kimage good.img
expect "udev name fallback" 1 "$lengths" $'fwinstall: /dev/mtd1: unable to get MTD device info\n' -- in_namespace "printf %s '$listing' > /proc/mtd; : > /dev/mtd1" Kimage good.img
ln -s "$bin" flasher
expect "name field is argv[0]" 1 "$lengths" $'flasher: /dev/mtd/1: unable to get MTD device info\n' -- in_namespace "printf %s '$listing' > /proc/mtd; mkdir /dev/mtd; : > /dev/mtd/1" -a ./flasher Kimage good.img
expect "closed pipe, device set-up" 1 "" $'fwinstall: /dev/mtd1: No such file or directory\n' -- to_closed_pipe in_namespace "printf %s '$listing' > /proc/mtd" Kimage good.img
# A gap in the numbering: the number is the line's own.
gap=$'dev:    size   erasesize  name\nmtd0: 00400000 00040000 "boot"\nmtd3: 00400000 00040000 "Kimage"\n'
expect "gap in device numbers" 1 "$lengths" $'fwinstall: /dev/mtd3: No such file or directory\n' -- in_namespace "printf %s '$gap' > /proc/mtd" Kimage good.img

# The device's public keys, in /etc/fwinstall/keys (a tmpfs on /etc in
# the namespace): with any, an image must be signed by one of them.
# with_keys KEYS... -- ARGS...: fwinstall with those keys (a name of
# tests/cli/keys, FILE=TEXT for a file of that text, or !COMMAND run
# there after the ones before it).
with_keys() {
	local setup="printf %s '$listing' > /proc/mtd; mount -t tmpfs none /etc && mkdir -p /etc/fwinstall/keys" k
	while [ "$1" != -- ]; do
		k=$1
		if [[ $k == '!'* ]]; then
			setup+="; ${k#!}"
		elif [[ $k == *=* ]]; then
			setup+="; printf '%s' '${k#*=}' > '/etc/fwinstall/keys/${k%%=*}'"
		else
			setup+="; cp '$keys/$k.pub' /etc/fwinstall/keys/"
		fi
		shift
	done
	shift
	in_namespace "$setup" "$@"
}
id_a=$(sed -n '1s/.* //p' "$keys/a.pub")
id_c=$(sed -n '1s/.* //p' "$keys/c.pub")
reached=$'fwinstall: /dev/mtd1: No such file or directory\n'
expect "keys: signed by the device's key goes on" 1 "$m_lengths" "$reached" -- with_keys a -- Kimage signed-a.img
expect "keys: --check, signed by the device's key goes on" 1 "$m_lengths" "$reached" -- with_keys a -- --check Kimage signed-a.img
expect "keys: signed by two, the device holds the second" 1 "$m_lengths" "$reached" -- with_keys b -- Kimage signed-ab.img
expect "keys: no key, an unsigned image goes on" 1 "$m_lengths" "$reached" -- with_keys -- Kimage man.img
expect "keys: a file that is not a key is no key" 1 "$m_lengths" "$reached" -- with_keys README=text -- Kimage man.img
expect "keys: unsigned" 1 "$m_lengths" $'bad image man.img: unsigned, and /etc/fwinstall/keys holds keys\n' -- with_keys a -- Kimage man.img
expect "keys: no manifest" 1 "$lengths" $'bad image good.img: unsigned (no manifest), and /etc/fwinstall/keys holds keys\n' -- with_keys a -- Kimage good.img
expect "keys: a zero length, unsigned" 1 "$noc_lengths" $'bad image noc-man.img: unsigned, and /etc/fwinstall/keys holds keys\n' -- with_keys a -- Cimage noc-man.img
expect "keys: unknown key" 1 "$m_lengths" "bad image signed-c.img: signed by unknown key $id_c, none of /etc/fwinstall/keys"$'\n' -- with_keys a b -- Kimage signed-c.img
expect "keys: the wrong key" 1 "$m_lengths" "bad image signed-a.img: signed by unknown key $id_a, none of /etc/fwinstall/keys"$'\n' -- with_keys b -- Rimage signed-a.img
expect "keys: a flipped signature byte" 1 "$m_lengths" "bad image sigflip.img: bad signature by key $id_a"$'\n' -- with_keys a -- Kimage sigflip.img
expect "keys: a flipped manifest byte" 1 "$m_lengths" "bad image bodyflip.img: bad signature by key $id_a"$'\n' -- with_keys a -- Kimage bodyflip.img
expect "keys: --check, a flipped manifest byte" 1 "$m_lengths" "bad image bodyflip.img: bad signature by key $id_a"$'\n' -- with_keys a -- --check Kimage bodyflip.img
# The key id's first byte is its lowest: the last hex digit shown.
posing_id=${id_a%?}$(printf %X $((16#${id_a: -1} ^ 1)))
expect "keys: a flipped key id is another key" 1 "$m_lengths" "bad image posing.img: signed by unknown key $posing_id, none of /etc/fwinstall/keys"$'\n' -- with_keys a -- Kimage posing.img
expect "keys: a broken key file" 1 "$m_lengths" $'fwinstall: /etc/fwinstall/keys/bad.pub is not a minisign public key\n' -- with_keys a bad.pub=text -- Kimage signed-a.img
# Keys another user could have added, changed or taken away are refused
# before anything is opened for writing; so is a directory whose *.pub
# entries are no key files.
kd=/etc/fwinstall/keys
expect "keys: the directory mode 777" 1 "$m_lengths" "fwinstall: can't trust $kd: $kd is writable by its group"$'\n' -- with_keys a "!chmod 777 $kd" -- Kimage signed-a.img
expect "keys: the directory others may write" 1 "$m_lengths" "fwinstall: can't trust $kd: $kd is writable by others"$'\n' -- with_keys a "!chmod 757 $kd" -- Kimage man.img
expect "keys: its parent mode 777" 1 "$m_lengths" "fwinstall: can't trust $kd: /etc/fwinstall is writable by its group"$'\n' -- with_keys a "!chmod 777 /etc/fwinstall" -- Kimage signed-a.img
expect "keys: renamed away under a parent mode 777" 1 "$m_lengths" "fwinstall: can't trust $kd: /etc/fwinstall is writable by its group"$'\n' -- with_keys a "!chmod 777 /etc/fwinstall && mv $kd /etc/fwinstall/old" -- Kimage man.img
expect "keys: the directory another user's" 1 "$m_lengths" "fwinstall: can't trust $kd: $kd is owned by uid 65534, not root"$'\n' -- with_keys a "!chown 65534 $kd" -- Kimage signed-a.img
expect "keys: a key file another user's" 1 "$m_lengths" "fwinstall: can't trust $kd/a.pub: $kd/a.pub is owned by uid 65534, not root"$'\n' -- with_keys a "!chown 65534 $kd/a.pub" -- Kimage signed-a.img
expect "keys: a key file others may write" 1 "$m_lengths" "fwinstall: can't trust $kd/a.pub: $kd/a.pub is writable by others"$'\n' -- with_keys a "!chmod 646 $kd/a.pub" -- Kimage signed-a.img
expect "keys: a link to a key stays valid" 1 "$m_lengths" "$reached" -- with_keys "!mkdir /etc/vendor && cp '$keys/a.pub' /etc/vendor/ && ln -s /etc/vendor/a.pub $kd/a.pub" -- Kimage signed-a.img
expect "keys: a link to a key others may write" 1 "$m_lengths" "fwinstall: can't trust $kd/a.pub: /etc/vendor/a.pub is writable by its group"$'\n' -- with_keys "!mkdir /etc/vendor && cp '$keys/a.pub' /etc/vendor/ && chmod 666 /etc/vendor/a.pub && ln -s /etc/vendor/a.pub $kd/a.pub" -- Kimage signed-a.img
expect "keys: only a directory named *.pub" 1 "$m_lengths" "fwinstall: $kd holds *.pub entries but no key file"$'\n' -- with_keys "!mkdir $kd/a.pub" -- Kimage man.img
expect "keys: only a FIFO named *.pub" 1 "$m_lengths" "fwinstall: $kd holds *.pub entries but no key file"$'\n' -- with_keys "!mkfifo $kd/a.pub" -- Kimage man.img
expect "keys: a sticky /etc holds them" 1 "$m_lengths" "$reached" -- with_keys a "!chmod 1777 /etc" -- Kimage signed-a.img
# A key directory that is there but can't be listed is no empty one: an
# unsigned image is refused, naming it, before any device is opened.
# Unreadable needs fwinstall without root's power to read any directory.
# shellcheck disable=SC2016 # expanded by the namespace's bash, not here
no_dac_read='set -- "$1" setpriv --bounding-set=-dac_override,-dac_read_search "${@:2}"'
expect "keys: the directory a file" 1 "$m_lengths" "fwinstall: can't trust $kd: $kd is not a directory"$'\n' -- with_keys "!rmdir $kd && printf x > $kd" -- Kimage man.img
expect "keys: the directory unreadable" 1 "$m_lengths" "fwinstall: can't read $kd: Permission denied"$'\n' -- with_keys a "!chmod 0 $kd" "!$no_dac_read" -- Kimage man.img

# The device's compatible and rollback-index files, beside the key
# directory: an image must list the board's string and carry an index at
# least as high, from its signed fields when there are keys.
# release_fields INDEX VERSION COMPATIBLE...: version 2's fields.
release_fields() {
	local c
	le32 "$1"; le32 ${#2}; printf %s "$2"; shift 2
	le32 $#
	for c in "$@"; do le32 ${#c}; printf %s "$c"; done
}
release_fields 2 2.0 acme,a "acme b" > rel2.fields
release_fields 1 1.0 acme,a > rel1.fields
RELEASE=rel2.fields manifest_image rel2-a.img m.k m.r m.c a "$pass_a"
RELEASE=rel2.fields manifest_image rel2.img m.k m.r m.c
RELEASE=rel2.fields manifest_image rel2-noc.img m.k m.r m.none
RELEASE=rel1.fields manifest_image rel1-a.img m.k m.r m.c a "$pass_a"
# The index raised to 3 after signing (its low byte at 12 + 120).
cp rel1-a.img rel1-raised.img; put32 rel1-raised.img 132 3
RELEASE=rel1.fields manifest_image rel1.img m.k m.r m.c
cp rel1.img rel1-raised-unsigned.img; put32 rel1-raised-unsigned.img 132 3
etc=/etc/fwinstall
compat() { printf '%s\n' "!printf '%s\\n' '$1' > $etc/compatible"; }
index() { printf '%s\n' "!printf '%s\\n' '$1' > $etc/rollback-index"; }
rel_cases=(
	"compatible: the first listed|0|rel2-a.img|$(compat acme,a)|a"
	"compatible: the second listed|0|rel2-a.img|$(compat 'acme b')|a"
	"compatible: not listed|bad image rel2-a.img: made for \"acme,a\", \"acme b\", not for \"acme,c\" ($etc/compatible)|rel2-a.img|$(compat acme,c)|a"
	"compatible: a prefix is no match|bad image rel2.img: made for \"acme,a\", \"acme b\", not for \"acme\" ($etc/compatible)|rel2.img|$(compat acme)|-"
	"compatible: no line feed|0|rel2.img|!printf acme,a > $etc/compatible|-"
	"compatible: no manifest|bad image good.img: no compatible (no manifest), and $etc/compatible says \"acme,a\"|good.img|$(compat acme,a)|-"
	"compatible: version 1|bad image man.img: no compatible (manifest version 1), and $etc/compatible says \"acme,a\"|man.img|$(compat acme,a)|-"
	"compatible: version 1, signed|bad image signed-a.img: no compatible (manifest version 1), and $etc/compatible says \"acme,a\"|signed-a.img|$(compat acme,a)|a"
	"compatible: an empty component is refused too|bad image rel2-noc.img: made for \"acme,a\", \"acme b\", not for \"x\" ($etc/compatible)|rel2-noc.img|$(compat x)|-"
	"index: higher|0|rel2-a.img|$(index 1)|a"
	"index: equal|0|rel2-a.img|$(index 2)|a"
	"index: lower|bad image rel1-a.img: rollback index 1 is lower than 2 ($etc/rollback-index)|rel1-a.img|$(index 2)|a"
	"index: no manifest|bad image good.img: no rollback index (no manifest), and $etc/rollback-index says 0|good.img|$(index 0)|-"
	"index: version 1|bad image signed-a.img: no rollback index (manifest version 1), and $etc/rollback-index says 1|signed-a.img|$(index 1)|a"
	"index: both files, both hold|0|rel2-a.img|$(compat acme,a)|$(index 2)|a"
	"index: both files, the board first|bad image rel1-a.img: made for \"acme,a\", not for \"acme,c\" ($etc/compatible)|rel1-a.img|$(compat acme,c)|$(index 2)|a"
	"signed fields: raised after signing|bad image rel1-raised.img: bad signature by key $id_a|rel1-raised.img|$(index 2)|a"
	"signed fields: without keys, the manifest's own|0|rel1-raised-unsigned.img|$(index 2)|-"
	"file: the compatible file others may write|fwinstall: can't trust $etc/compatible: $etc/compatible is writable by others|rel2.img|$(compat acme,a)|!chmod 646 $etc/compatible|-"
	"file: the rollback-index file another user's|fwinstall: can't trust $etc/rollback-index: $etc/rollback-index is owned by uid 65534, not root|rel2.img|$(index 1)|!chown 65534 $etc/rollback-index|-"
	"file: a link into a directory others may write|fwinstall: can't trust $etc/compatible: /etc/board.d is writable by others|rel2.img|!mkdir -m 757 /etc/board.d && printf 'acme,a\n' > /etc/board.d/c && ln -s /etc/board.d/c $etc/compatible|-"
	"file: a directory|fwinstall: can't trust $etc/compatible: $etc/compatible is not a regular file|rel2.img|!mkdir $etc/compatible|-"
	"file: a link to root's file|0|rel2.img|!printf 'acme,a\n' > /etc/board && ln -s /etc/board $etc/compatible|-"
	"file: two lines|fwinstall: $etc/compatible is not one line of 1 to 64 printable ASCII characters|rel2.img|!printf 'acme,a\nacme,b\n' > $etc/compatible|-"
	"file: empty|fwinstall: $etc/compatible is not one line of 1 to 64 printable ASCII characters|rel2.img|!: > $etc/compatible|-"
	"file: 65 characters|fwinstall: $etc/compatible is not one line of 1 to 64 printable ASCII characters|rel2.img|!printf '%065d\n' 0 > $etc/compatible|-"
	"file: an index with a sign|fwinstall: $etc/rollback-index is not one line of a decimal number up to 4294967295|rel2.img|$(index +1)|-"
	"file: an index past 32 bits|fwinstall: $etc/rollback-index is not one line of a decimal number up to 4294967295|rel2.img|$(index 4294967296)|-"
	"file: the compatible file checked before the index file|fwinstall: $etc/compatible is not one line of 1 to 64 printable ASCII characters|rel2.img|!: > $etc/compatible|!: > $etc/rollback-index|-"
)
for c in "${rel_cases[@]}"; do
	IFS='|' read -ra f <<< "$c"
	name=${f[0]} want=${f[1]} img=${f[2]} key=${f[${#f[@]} - 1]}
	words=("${f[@]:3:${#f[@]} - 4}")
	[ "$key" = - ] || words=("$key" "${words[@]}")
	lens=$m_lengths
	[ "$img" != good.img ] || lens=$lengths
	[ "$img" != rel2-noc.img ] || lens=$noc_lengths
	if [ "$want" = 0 ]; then
		expect "release: $name" 1 "$lens" "$reached" -- with_keys "${words[@]}" -- Kimage "$img"
	else
		expect "release: $name" 1 "$lens" "$want"$'\n' -- with_keys "${words[@]}" -- Kimage "$img"
		expect "release: $name, --check" 1 "$lens" "$want"$'\n' -- with_keys "${words[@]}" -- --check Kimage "$img"
	fi
done
expect "release: the compatible file unreadable" 1 "$m_lengths" "fwinstall: can't read $etc/compatible: Permission denied"$'\n' -- with_keys "$(compat acme,a)" "!chmod 0 $etc/compatible" "!$no_dac_read" -- Kimage rel2.img

# Closed standard descriptors: the image and the device (a file here)
# must not take their numbers, or progress and messages go into them.
# The status and the streams left open are compared; the device must
# stay empty.
fake="printf %s '$listing' > /proc/mtd; mknod -m 666 /dev/null c 1 3; mkdir /dev/mtd; ln -s '$PWD/fake-dev' /dev/mtd/1"
info=$'fwinstall: /dev/mtd/1: unable to get MTD device info\n'
closed_in_out() { in_namespace "$fake" Kimage good.img <&- >&-; }
closed_out_err() { in_namespace "$fake" Kimage good.img >&- 2>&-; }
closed_in_err() { in_namespace "$fake" Kimage good.img <&- 2>&-; }
fake_dev_empty() { [ ! -s fake-dev ]; }
# name, the streams left open, then what stdout and stderr show there
closed=(closed_in_out err "" "$info" closed_out_err "" "" "" closed_in_err out "$lengths" "")
for ((i = 0; i < ${#closed[@]}; i += 4)); do
	: > fake-dev
	expect_streams "${closed[i]}" 1 "${closed[i + 1]}" "${closed[i + 2]}" "${closed[i + 3]}" \
		-- "${closed[i]}"
	check "${closed[i]} wrote nothing into the device" fake_dev_empty
done
no_null() { in_namespace "printf %s '$listing' > /proc/mtd" Kimage good.img <&-; }
expect "closed stdin, no /dev/null" 255 "" $'can\'t open file /dev/null\n' -- no_null

# A standard stream on MTD flash that is no MTD node (sysfs faked: see
# on_flash): a file on a file system there, and a loop device over an
# mtdblock. Refused before anything is printed there.
part flash "needs root, mount namespaces and a work directory on a block device" can_fake_flash
# standard error through a pipe, or on /dev/null: not on the flash
on_flash_out() { on_flash here --help 2> >(cat >&2); }
on_flash_err() { on_flash here --help > /dev/null; }
expect "standard output a file on MTD flash" 1 "" $'fwinstall: standard output is on MTD flash\n' -- on_flash_out
expect "standard error a file on MTD flash" 1 "" "" -- on_flash_err
expect "standard output a file, no flash" 0 "$help" "" -- on_flash 7:255 --help
# a free loop device over a scratch file: the refusal leaves it zeros
to_loop() { on_flash "$loop_dev" --help > "$loop"; }
if runs "standard output a loop device over an mtdblock" && head -c 65536 /dev/zero > backing &&
	loop=$(losetup -f --show backing 2> /dev/null); then
	loop_dev=$(stat -c %Hr:%Lr "$loop")
	expect "standard output a loop device over an mtdblock" 1 "" $'fwinstall: standard output is on MTD flash\n' -- to_loop
	losetup -d "$loop"
	check "the loop device's file is as it was" cmp backing <(head -c 65536 /dev/zero)
else
	result_skip "standard output a loop device over an mtdblock" "no loop device"
fi
# The progress descriptor on flash, standard output and error not (a
# pipe, both of them).
progress_on_flash() {
	on_flash here --progress-fd 5 Cimage noc.img 5> progress.out 2>&1 | cat >&2
	return "${PIPESTATUS[0]}"
}
expect "--progress-fd a file on MTD flash" 1 "" $'fwinstall: progress descriptor 5 is on MTD flash\n' -- progress_on_flash
check "--progress-fd on MTD flash: nothing written there" [ ! -s progress.out ]

# Standard input a terminal: no image there (back in the main part).
part main "script(1) can't give fwinstall a terminal" eval 'on_terminal --version > /dev/null'
expect "- from a terminal" 1 "" $'fwinstall: standard input is a terminal: give an image file or redirect it\n' -- on_terminal Kimage -

result_exit
