#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the built fwpack as a user would: images made, listed and taken
# apart again, corrupt images, refused inputs and bad command lines,
# comparing stdout, stderr and exit status byte for byte.
# usage: fwpack_cli.sh FWPACK [EMULATOR ARGS...]; FWPACK_VERSION in the
# environment is the version --version must print.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# Test-only signing keys (tests/cli/make-keys), their passphrases.
keys=$(cd "$(dirname "${BASH_SOURCE[0]}")/keys" && pwd)
pass_a='passphrase of test key a' pass_b='passphrase of test key b'
start_test "$@"
umask 022

IMAGE_WORD0=0x01020304
# What every usage error ends with.
usage='usage: fwpack create [-k KIMAGE] [-r RIMAGE] [-c CIMAGE] [-p PREFIX]... [-w WORD0]
                     [--sign SECRETKEY]... [--passphrase-file FILE]
                     [--compatible STRING]... [--version STRING]
                     [--rollback-index N] -o IMAGE
       fwpack list IMAGE
       fwpack extract IMAGE Kimage|Rimage|Dimage|Cimage [-o OUT]
       fwpack verify -p KEY.pub IMAGE
       fwpack sign --sign SECRETKEY... [--passphrase-file FILE] IMAGE [-o OUT]
       fwpack --help | --version
'

# The list layout: header fields, then one row per partition name.
field() { printf '%-12s %s\n' "$1" "$2"; }
row() { printf '%-9s %12s %11s  %s\n' "$1" "$2" "$3" "$4"; }
rows_title() { row partition offset length fwinstall; }
does() { if [ "$1" = 0 ]; then echo "nothing: zero length"; else echo "write $1 bytes"; fi; }

# --- round trip: create, list, extract -------------------------------

# Sizes of prefix 1, prefix 2, Kimage, Rimage, Cimage; 0 leaves it out
# (one component at least: see "create with no component").
roundtrips=(
	"0 0 1 0 0"
	"0 0 0 1 0"
	"0 0 0 0 1"
	"16 32 1023 1024 1025"
	"1 0 1025 0 1023"
	"0 5 1024 1025 0"
	"0 0 3145728 2097157 1048575"
)
names=(Kimage Rimage Dimage Cimage)
# An unsigned manifest's size, and its digest rows: sha256sum's digest.
manifest_len=124
sha256_row() { printf '%-9s sha256 %s\n' "$1" "$(sha256sum < "$2" | cut -d' ' -f1)"; }
# Nothing in DIR but the inputs, the image and what was extracted.
only_inputs_and_outputs() {
	[ -z "$(find "$1" -mindepth 1 -maxdepth 1 ! -name p1 ! -name p2 ! -name k ! -name r \
		! -name c ! -name img ! -name '*.got' -print -quit)" ]
}
for sizes in "${roundtrips[@]}"; do
	read -r p1 p2 k r c <<< "$sizes"
	dir=rt-${sizes// /-}
	mkdir "$dir"
	opts=()
	for part in p1:-p p2:-p k:-k r:-r c:-c; do
		var=${part%%:*}
		n=${!var}
		head -c "$n" /dev/urandom > "$dir/$var"
		# A second prefix needs a first one, empty or not.
		if [ "$n" != 0 ] || { [ "$var" = p1 ] && [ "$p2" != 0 ]; }; then
			opts+=("${part#*:}" "$dir/$var")
		fi
	done
	word0=$(( (k * 7919 + c) & 0xffffffff ))
	expect "create $sizes" 0 "" "" -- run create "${opts[@]}" -w "$word0" -o "$dir/img"

	# The manifest opens the prefix area; the prefix files follow it.
	ds=$((24 + manifest_len + p1 + p2))
	want=$(field word0 "$(printf 0x%08x "$word0")"
		field prefix_len1 $((manifest_len + p1)); field prefix_len2 "$p2"
		field data_start "$ds"; field file_size $((ds + k + r + c))
		field manifest "version 1, 0 signatures"
		rows_title
		row Kimage "$ds" "$k" "$(does "$k")"
		row Rimage $((ds + k)) "$r" "$(does "$r")"
		row Dimage $((ds + k)) "$r" "$(does "$r")"
		row Cimage $((ds + k + r)) "$c" "$(does "$c")"
		for f in k:Kimage r:Rimage c:Cimage; do
			sha256_row "${f#*:}" "$dir/${f%%:*}"
		done)
	expect "list $sizes" 0 "$want"$'\n' "" -- run list "$dir/img"

	check "size $sizes" [ "$(stat -c %s "$dir/img")" = $((ds + k + r + c)) ]
	check "mode $sizes" [ "$(stat -c %a "$dir/img")" = 644 ]
	tail -c +$((13 + manifest_len)) "$dir/img" | head -c $((p1 + p2)) > "$dir/prefix.got"
	check "prefix area $sizes" cmp -s "$dir/prefix.got" <(cat "$dir/p1" "$dir/p2")
	files=(k r r c)
	for i in 0 1 2 3; do
		expect "extract ${names[i]} $sizes" 0 "" "" -- run extract "$dir/img" "${names[i]}" -o "$dir/${names[i]}.got"
		check "extracted ${names[i]} $sizes" cmp "$dir/${names[i]}.got" "$dir/${files[i]}"
	done
	run extract "$dir/img" Cimage > "$dir/stdout.got"
	check "extract to stdout $sizes" cmp "$dir/stdout.got" "$dir/c"
	check "no temporary files $sizes" only_inputs_and_outputs "$dir"
done

# Empty files given explicitly are components of length 0 too.
: > empty
expect "create from empty files" 0 "" "" -- run create -k empty -r empty -c empty -p empty -p empty -w 0xDEADbeef -o empty.img
# manifest_of KLEN KFILE RLEN RFILE CLEN CFILE: an unsigned manifest.
manifest_of() {
	printf '\211FWM\r\n\032\n'
	le32 1
	while [ $# -gt 0 ]; do
		le32 "$1"
		printf '%b' "$(sha256sum < "$2" | cut -d' ' -f1 | sed 's/../\\x&/g')"
		shift 2
	done
	le32 0
}
{ le32 0xdeadbeef; le32 124; le32 0; manifest_of 0 empty 0 empty 0 empty
  le32 0; le32 0; le32 0; } > empty.want
check "empty files image" cmp empty.img empty.want

# Replacing an image: the new one takes the old one's name.
echo old > replaced.img
head -c 10 /dev/urandom > ten
expect "create over an image" 0 "" "" -- run create -c ten -o replaced.img
run extract replaced.img Cimage > ten.got
check "replaced image" cmp ten.got ten

# A replaced file keeps its mode, whatever the umask (022 here), set-ID
# bits too, and when root replaces it, its owner and group; a new file
# gets 0666 less the umask (the round trip above checks 644).
as_root=false
[ "$(id -u)" = 0 ] && as_root=true
mode_and_owner() { stat -c '%a %u:%g' "$1"; }
replaced() { ! printf 'old\n' | cmp -s - "$1"; }
for mode in 600 640 606 755 4755; do
	for cmd in "create -c ten -o" "extract replaced.img Cimage -o"; do
		echo old > "m$mode.img"
		chmod "$mode" "m$mode.img"
		owner=$(id -u):$(id -g)
		if $as_root; then chown 1234:5678 "m$mode.img" && chmod "$mode" "m$mode.img" && owner=1234:5678; fi
		read -r -a argv <<< "$cmd"
		expect "${cmd%% *} over a file of mode $mode" 0 "" "" -- run "${argv[@]}" "m$mode.img"
		check "${cmd%% *} over a file of mode $mode: mode and owner kept" [ "$(mode_and_owner "m$mode.img")" = "$mode $owner" ]
		check "${cmd%% *} over a file of mode $mode: new content" replaced "m$mode.img"
	done
done
$as_root || result_skip "owner and group of a replaced file" "not root"
# Root in a user namespace where the old owner has no uid: the old image
# stays, as it was, and no temporary file is left.
in_user_namespace() { unshare --user --map-root-user "${emulator[@]}" "$bin" "$@"; }
if $as_root && unshare --user --map-root-user true 2> /dev/null; then
	echo old > owned.img
	chown 1234:5678 owned.img
	expect "create over a file of an unmapped owner" 1 "" $'fwpack: can\'t keep the owner and group of owned.img: Invalid argument\n' -- in_user_namespace create -c ten -o owned.img
	check "create over a file of an unmapped owner kept it" [ "$(cat owned.img) $(mode_and_owner owned.img)" = "old 644 1234:5678" ]
	check "create over a file of an unmapped owner left no temporary file" [ -z "$(find . -maxdepth 1 -name '.owned.img.*' -print -quit)" ]
else
	result_skip "create over a file of an unmapped owner" "needs root and a user namespace"
fi

# -w: the value as list shows it.
word0s=(
	"0 0x00000000" "2147483647 0x7fffffff" "4294967295 0xffffffff" "-1 0xffffffff"
	"-2147483648 0x80000000" "0xDEADbeef 0xdeadbeef" "0X10 0x00000010" "010 0x0000000a"
)
for w in "${word0s[@]}"; do
	read -r arg shown <<< "$w"
	run create -w "$arg" -c ten -o w.img
	run list w.img > w.out
	check "word0 $arg" [ "$(head -n 1 w.out)" = "$(field word0 "$shown")" ]
done

# --- list and extract on images fwinstall refuses --------------------

image good.img 16 32 100 200 30 330
image truncated.img 0 0 100 200 30 329
image negative.img 0 0 -100 200 30 330
image negr.img 0 0 100 -200 30 330
image zeros.img 0 0 0 0 0 7
image kneg.img 0 0 -100 0 0 0
image limit.img 0 0 2147483647 1 0 0
: > empty.img
head -c 5 good.img > header.img
head -c 3 good.img > tiny.img
head -c 70 good.img > table.img
{ le32 0; le32 -13; le32 0; head -c 40 /dev/zero; } > prefix.img
{ le32 0; le32 2147483647; le32 2147483647; head -c 40 /dev/zero; } > wrap.img

# header FILE_SIZE WORD0 PREFIX_LEN1 PREFIX_LEN2 DATA_START
header() {
	field word0 "$2"; field prefix_len1 "$3"; field prefix_len2 "$4"
	field data_start "$5"; field file_size "$1"; rows_title
}
all_refused() { local n; for n in "${names[@]}"; do row "$n" - - "refused: $1"; done; }

w=0x01020304
expect "list short header" 1 "$(header 5 $w - - -; all_refused "too short for its header")"$'\n' "" -- run list header.img
expect "list empty image" 1 "$(header 0 - - - -; all_refused "too short for its header")"$'\n' "" -- run list empty.img
expect "list 3-byte image" 1 "$(header 3 - - - -; all_refused "too short for its header")"$'\n' "" -- run list tiny.img
expect "list short table" 1 "$(header 70 $w 16 32 72; all_refused "too short for its length table")"$'\n' "" -- run list table.img
expect "list negative prefix" 1 "$(header 52 0x00000000 -13 0 -; all_refused "lseek error")"$'\n' "" -- run list prefix.img
expect "list wrapping prefix" 1 "$(header 52 0x00000000 2147483647 2147483647 -; all_refused "lseek error")"$'\n' "" -- run list wrap.img
expect "list directory" 1 "$(header - - - - -; all_refused "read error: Is a directory")"$'\n' "" -- run list .
expect "list truncated Cimage" 1 "$(header 353 $w 0 0 24
	row Kimage 24 100 "write 100 bytes"; row Rimage 124 200 "write 200 bytes"
	row Dimage 124 200 "write 200 bytes"
	row Cimage 324 30 "refused: extends beyond the end of the file")"$'\n' "" -- run list truncated.img
expect "list negative Kimage" 1 "$(header 354 $w 0 0 24
	row Kimage 24 -100 "refused: has a negative length"
	row Rimage -76 200 "refused: follows a component of negative length"
	row Dimage -76 200 "refused: follows a component of negative length"
	row Cimage 124 30 "refused: follows a component of negative length")"$'\n' "" -- run list negative.img
expect "list negative Rimage" 1 "$(header 354 $w 0 0 24
	row Kimage 24 100 "write 100 bytes"
	row Rimage 124 -200 "refused: has a negative length"
	row Dimage 124 -200 "refused: has a negative length"
	row Cimage -76 30 "refused: follows a component of negative length")"$'\n' "" -- run list negr.img
expect "list zero lengths after a negative one" 1 "$(header 24 $w 0 0 24
	row Kimage 24 -100 "refused: has a negative length"
	row Rimage -76 0 "nothing: zero length"; row Dimage -76 0 "nothing: zero length"
	row Cimage -76 0 "nothing: zero length")"$'\n' "" -- run list kneg.img
expect "list beyond 2 GiB" 1 "$(header 24 $w 0 0 24
	row Kimage 24 2147483647 "refused: lies beyond the 2 GiB limit"
	row Rimage 2147483671 1 "refused: lies beyond the 2 GiB limit"
	row Dimage 2147483671 1 "refused: lies beyond the 2 GiB limit"
	row Cimage 2147483672 0 "nothing: zero length")"$'\n' "" -- run list limit.img
expect "list all zero lengths" 0 "$(header 31 $w 0 0 24
	for n in "${names[@]}"; do row "$n" 24 0 "nothing: zero length"; done)"$'\n' "" -- run list zeros.img
expect "list missing image" 1 "" $'fwpack: can\'t open nope.img: No such file or directory\n' -- run list nope.img

# extract IMAGE NAME: fwinstall's refusal, nothing written.
extracts=(
	"truncated.img|Cimage|fwpack: bad image truncated.img: Cimage extends beyond the end of the file"
	"negative.img|Kimage|fwpack: bad image negative.img: Kimage has a negative length"
	"negative.img|Dimage|fwpack: bad image negative.img: Dimage follows a component of negative length"
	"limit.img|Rimage|fwpack: bad image limit.img: Rimage lies beyond the 2 GiB limit"
	"header.img|Kimage|fwpack: bad image header.img: too short for its header"
	"table.img|Cimage|fwpack: bad image table.img: too short for its length table"
	"prefix.img|Rimage|fwpack: bad image prefix.img: lseek error"
	"wrap.img|Rimage|fwpack: bad image wrap.img: lseek error"
	".|Kimage|fwpack: read error on .: Is a directory"
	"nope.img|Kimage|fwpack: can't open nope.img: No such file or directory"
)
mkdir xout
for e in "${extracts[@]}"; do
	IFS='|' read -r img name msg <<< "$e"
	expect "extract $name from $img" 1 "" "$msg"$'\n' -- run extract "$img" "$name"
	expect "extract $name from $img to a file" 1 "" "$msg"$'\n' -- run extract "$img" "$name" -o xout/part
	check "extract $name from $img left nothing" [ -z "$(ls -A xout)" ]
done
expect "extract whole Kimage of a truncated image" 0 "$(fill_bytes 100 64)" "" -- run extract truncated.img Kimage
expect "extract zero-length Rimage" 0 "" "" -- run extract kneg.img Rimage
expect "extract zero-length Cimage to a file" 0 "" "" -- run extract zeros.img Cimage -o xout/zero
empty_file() { [ -f "$1" ] && [ ! -s "$1" ]; }
check "zero-length file" empty_file xout/zero

# Output that can't be written is an error, whatever the verdict.
expect "list to a full device" 1 "" $'fwpack: write error on standard output: No space left on device\n' -- eval 'run list good.img > /dev/full'
expect "extract to a full device" 1 "" $'fwpack: write error on standard output: No space left on device\n' -- eval 'run extract good.img Rimage > /dev/full'

# --- manifests: a changed byte is named ------------------------------

printf 'kernel' > mk; printf 'rootfs-image' > mr; printf 'cfg' > mc; printf 'user prefix' > mu
run create -k mk -r mr -c mc -p mu -o m.img
# Prefix area at 12: the manifest (124 bytes), then the user's 11; the
# table at 147, the components at 159, 165 and 177.
m_rows() {	# m_rows KIMAGE RIMAGE CIMAGE: each row's verdict
	row Kimage 159 6 "$1"; row Rimage 165 12 "$2"; row Dimage 165 12 "$2"
	row Cimage 177 3 "$3"
}
m_digests() { sha256_row Kimage mk; sha256_row Rimage mr; sha256_row Cimage mc; }
# stored_digests IMAGE: the digest rows of the digests IMAGE holds.
stored_digests() {
	local e at=28
	for e in Kimage Rimage Cimage; do
		printf '%-9s sha256 %s\n' "$e" "$(od -An -tx1 -v -j "$at" -N 32 "$1" | tr -d ' \n')"
		at=$((at + 36))
	done
}
m_head() { field word0 0x00000000; field prefix_len1 135; field prefix_len2 0
	field data_start 159; field file_size 180; }
m_listing() { m_head; field manifest "version 1, 0 signatures"; rows_title; m_rows "$@"; m_digests; }
# flip FILE OFFSET: the byte at OFFSET with its lowest bit flipped.
flip() {
	local b
	b=$(od -An -tu1 -j "$2" -N 1 "$1")
	printf '%b' "\\$(printf %03o $((b ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
ok_k="write 6 bytes" ok_r="write 12 bytes" ok_c="write 3 bytes"
mismatch="refused: does not match its SHA-256 in the manifest"
expect "manifest: list" 0 "$(m_listing "$ok_k" "$ok_r" "$ok_c")"$'\n' "" -- run list m.img
check "manifest: the user's prefix follows it" cmp <(tail -c +137 m.img | head -c 11) mu
# Each flipped byte, the listing's rows, the partition extract refuses.
flips=(
	"first Kimage byte|159|$mismatch|$ok_r|$ok_c|Kimage"
	"last Rimage byte|176|$ok_k|$mismatch|$ok_c|Dimage"
	"Cimage byte|178|$ok_k|$ok_r|$mismatch|Cimage"
	"Kimage digest|28|$mismatch|$ok_r|$ok_c|Kimage"
	"Cimage digest|131|$ok_k|$ok_r|$mismatch|Cimage"
)
for f in "${flips[@]}"; do
	IFS='|' read -r what at k r c name <<< "$f"
	cp m.img flipped.img
	flip flipped.img "$at"
	expect "manifest: $what flipped: list" 1 "$(m_head; field manifest "version 1, 0 signatures"
		rows_title; m_rows "$k" "$r" "$c"; stored_digests flipped.img)"$'\n' "" -- run list flipped.img
	rm -f flipped.out
	expect "manifest: $what flipped: extract $name" 1 "" "fwpack: bad image flipped.img: $name does not match its SHA-256 in the manifest"$'\n' -- run extract flipped.img "$name" -o flipped.out
	check "manifest: $what flipped: nothing extracted" [ ! -e flipped.out ]
done
expect "manifest: a mismatch to standard output" 1 "" $'fwpack: bad image flipped.img: Cimage does not match its SHA-256 in the manifest\n' -- run extract flipped.img Cimage
check "manifest: the extracted Rimage has the listed SHA-256" \
	[ "$(run extract m.img Rimage | sha256sum)" = "$(sha256sum < mr)" ]

# A manifest that refuses the image, each row giving the reason; a broken
# magic is no manifest at all (the user's prefix, as another packer's).
all_rows() { m_rows "$1" "$1" "$1"; }
broken=(
	"magic|12|0|"
	"version|20|1|manifest of unknown version 0"
	"Kimage length|24|1|Kimage length in the manifest differs from the length table"
	"Cimage length|96|1|Cimage length in the manifest differs from the length table"
	"signature count|132|1|the prefix area ends inside the manifest"
)
for b in "${broken[@]}"; do
	IFS='|' read -r what at status why <<< "$b"
	cp m.img broken.img
	flip broken.img "$at"
	if [ -z "$why" ]; then
		want=$(m_head; rows_title; m_rows "$ok_k" "$ok_r" "$ok_c")
		err=""
	else
		want=$(m_head; rows_title; all_rows "refused: $why")
		err="fwpack: bad image broken.img: $why"$'\n'
	fi
	expect "manifest: $what broken: list" "$status" "$want"$'\n' "" -- run list broken.img
	expect "manifest: $what broken: extract" "$status" "" "$err" -- run extract broken.img Rimage -o broken.out
done
cp m.img broken.img
printf '\377\377\377\377' | dd of=broken.img bs=1 seek=132 conv=notrunc status=none
expect "manifest: negative signature count" 1 "$(m_head; rows_title; all_rows "refused: the manifest's signature count is out of range (-1)")"$'\n' "" -- run list broken.img

# A prefix area too short for a whole magic and version is no manifest,
# whatever it begins with; one just long enough for both refuses.
{ le32 0; le32 11; le32 0; printf '\211FWM\r\n\032\n\001\0\0'; le32 0; le32 0; le32 0; } > short11.img
{ le32 0; le32 12; le32 0; printf '\211FWM\r\n\032\n\001\0\0\0'; le32 0; le32 0; le32 0; } > short12.img
zero_rows() { local n; for n in "${names[@]}"; do row "$n" "$1" 0 "$2"; done; }
expect "manifest: 11 bytes are no manifest" 0 "$(field word0 0x00000000; field prefix_len1 11; field prefix_len2 0
	field data_start 35; field file_size 35; rows_title; zero_rows 35 "nothing: zero length")"$'\n' "" -- run list short11.img
expect "manifest: magic and version alone refuse" 1 "$(field word0 0x00000000; field prefix_len1 12; field prefix_len2 0
	field data_start 36; field file_size 36; rows_title; zero_rows 36 "refused: the prefix area ends inside the manifest")"$'\n' "" -- run list short12.img

# --- signed manifests ------------------------------------------------

# key_id KEY: the key id its public key file's comment names.
key_id() { sed -n '1s/^untrusted comment: minisign public key //p' "$keys/$1.pub"; }
# signed_head SIGNATURES: the listing's head for mk, mr and mc signed so.
signed_head() {
	local p1=$((124 + 74 * $1))
	field word0 0x00000000; field prefix_len1 "$p1"; field prefix_len2 0
	field data_start $((p1 + 24)); field file_size $((p1 + 24 + 21))
	field manifest "version 1, $1 signature$([ "$1" = 1 ] || echo s)"; rows_title
	row Kimage $((p1 + 24)) 6 "$ok_k"; row Rimage $((p1 + 30)) 12 "$ok_r"
	row Dimage $((p1 + 30)) 12 "$ok_r"; row Cimage $((p1 + 42)) 3 "$ok_c"
}
sig_row() { printf '%-9s key %s\n' signature "$(key_id "$1")"; }
expect "sign: one key" 0 "" "" -- run create -k mk -r mr -c mc --sign "$keys/a.key" -o s1.img <<< "$pass_a"
expect "sign: one key: list" 0 "$(signed_head 1; m_digests; sig_row a)"$'\n' "" -- run list s1.img
printf '%s\n%s\n' "$pass_a" "$pass_b" > two.pass
expect "sign: two keys, a passphrase a line" 0 "" "" -- run create -k mk -r mr -c mc --sign "$keys/a.key" --sign "$keys/b.key" -o s2.img < two.pass
expect "sign: two keys: list" 0 "$(signed_head 2; m_digests; sig_row a; sig_row b)"$'\n' "" -- run list s2.img
check "sign: two keys: the components extract" cmp <(run extract s2.img Rimage) mr

# By hand, as fwpack(1) tells: the body and a signature slot out of the
# image, checked with signify-openbsd against the minisign public key.
# by_hand IMAGE SLOT KEY
by_hand() {
	tail -c +13 "$1" | head -c 120 > hand.body
	{ echo 'untrusted comment: fwpack signature'
	  tail -c +$((137 + 74 * $2)) "$1" | head -c 74 | base64 -w 0; echo; } > hand.sig
	signify-openbsd -V -q -p "$keys/$3.pub" -x hand.sig -m hand.body
}
part by-hand "signify-openbsd is not installed" command -v signify-openbsd
check "sign: by hand, key a" by_hand s2.img 0 a
check "sign: by hand, key b" by_hand s2.img 1 b
check "sign: by hand, the other key refuses" eval '! by_hand s2.img 0 b 2> /dev/null'
cp s1.img sigflip.img
flip sigflip.img 150
check "sign: by hand, a flipped signature byte refuses" eval '! by_hand sigflip.img 0 a 2> /dev/null'
part main

# Refusals: nothing written, the old file kept.
echo old > kept.img
refuse_sign() {	# refuse_sign NAME STDIN MESSAGE CREATE-ARGS...
	local name=$1 input=$2 msg=$3
	shift 3
	printf '%s' "$input" > sign.in
	expect "sign: $name" 1 "" "fwpack: $msg"$'\n' -- run create "$@" -o kept.img < sign.in
	check "sign: $name: the old image kept" [ "$(cat kept.img)" = old ]
}
refuse_sign "wrong passphrase" $'not it\n' "$keys/a.key: wrong passphrase" -k mk --sign "$keys/a.key"
refuse_sign "second key's wrong passphrase" "$pass_a"$'\n'"$pass_a"$'\n' "$keys/b.key: wrong passphrase" -k mk --sign "$keys/a.key" --sign "$keys/b.key"
refuse_sign "no passphrase" "" "no passphrase for $keys/a.key" -k mk --sign "$keys/a.key"
refuse_sign "one passphrase for two keys" "$pass_a"$'\n' "no passphrase for $keys/b.key" -k mk --sign "$keys/a.key" --sign "$keys/b.key"
refuse_sign "a public key" "$pass_a"$'\n' "$keys/a.pub: not a minisign secret key" -k mk --sign "$keys/a.pub"
refuse_sign "no key file" "" "can't open nope.key: No such file or directory" -k mk --sign nope.key
refuse_sign "standard input an input" "$pass_a"$'\n' "standard input is an input: the passphrase for $keys/a.key can't come from it" -k - --sign "$keys/a.key"
head -c 1025 /dev/zero | tr '\0' x > long.pass
refuse_sign "passphrase too long" "$(cat long.pass)" "the passphrase for $keys/a.key is longer than 1024 bytes" -k mk --sign "$keys/a.key"
# A passphrase of exactly 1024 bytes is read (and is the wrong one).
refuse_sign "passphrase of 1024 bytes" "$(head -c 1024 long.pass)" "$keys/a.key: wrong passphrase" -k mk --sign "$keys/a.key"

# minisign's own keys: encrypted with scrypt of 1 GiB (natively only),
# and in the clear (-W), which fwpack refuses.
part minisign "minisign's 1 GiB scrypt: not under user-mode QEMU" [ ${#emulator[@]} = 0 ]
printf 'ms pass\nms pass\n' | minisign -G -p ms.pub -s ms.key > /dev/null 2>&1
expect "sign: a key minisign made" 0 "" "" -- run create -k mk --sign ms.key -o ms.img <<< 'ms pass'
check "sign: a key minisign made: by hand" eval 'tail -c +13 ms.img | head -c 120 > ms.body &&
	{ echo "untrusted comment: x"; tail -c +137 ms.img | head -c 74 | base64 -w 0; echo; } > ms.sig &&
	signify-openbsd -V -q -p ms.pub -x ms.sig -m ms.body'
minisign -G -W -p clear.pub -s clear.key > /dev/null 2>&1
refuse_sign "a key in the clear" "" "clear.key: the secret key is not encrypted: make it with a passphrase (minisign -G without -W)" -k mk --sign clear.key
part main

# --- releases: compatible strings, version, rollback index ----------

# Version 2: the release's fields after the entries, inside the body
# (120 + 4 + 4+3 + 4 + 4+12 + 4+6 = 161 bytes), the signature count after.
rel_head() {	# rel_head SIGNATURES
	local p1=$((165 + 74 * $1))
	field word0 0x00000000; field prefix_len1 "$p1"; field prefix_len2 0
	field data_start $((p1 + 24)); field file_size $((p1 + 24 + 21))
	field manifest "version 2, $1 signature$([ "$1" = 1 ] || echo s)"
	field compatible '"acme,board-a"'; field compatible '"acme b"'
	field version '"2.0"'; field rollback "index 4294967295"; rows_title
	row Kimage $((p1 + 24)) 6 "$ok_k"; row Rimage $((p1 + 30)) 12 "$ok_r"
	row Dimage $((p1 + 30)) 12 "$ok_r"; row Cimage $((p1 + 42)) 3 "$ok_c"
}
release=(--compatible "acme,board-a" --compatible "acme b" --version 2.0 --rollback-index 4294967295)
printf '%s\n' "$pass_a" > a.pass
printf '%s\n%s\n' "$pass_a" "$pass_b" > ab.pass
expect "release: create" 0 "" "" -- run create -k mk -r mr -c mc "${release[@]}" -o rel0.img
expect "release: list" 0 "$(rel_head 0; m_digests)"$'\n' "" -- run list rel0.img
check "release: the fields as stored" cmp <(tail -c +133 rel0.img | head -c 45) \
	<(printf '\377\377\377\377\003\000\000\0002.0\002\000\000\000\014\000\000\000acme,board-a\006\000\000\000acme b\000\000\000\000')
expect "release: signed, --passphrase-file" 0 "" "" -- run create -k mk -r mr -c mc "${release[@]}" --sign "$keys/a.key" --passphrase-file a.pass -o rel1.img < /dev/null
expect "release: signed: list" 0 "$(rel_head 1; m_digests; sig_row a)"$'\n' "" -- run list rel1.img
# By hand: the signature covers the body's 161 bytes, the release's too.
rel_by_hand() {	# rel_by_hand IMAGE KEY
	tail -c +13 "$1" | head -c 161 > rel.body
	{ echo 'untrusted comment: fwpack signature'
	  tail -c +$((13 + 165)) "$1" | head -c 74 | base64 -w 0; echo; } > rel.sig
	signify-openbsd -V -q -p "$keys/$2.pub" -x rel.sig -m rel.body
}
part rel-by-hand "signify-openbsd is not installed" command -v signify-openbsd
check "release: signed: by hand" rel_by_hand rel1.img a
part main
cp rel1.img relflip.img
flip relflip.img 132	# the rollback index's low byte
expect "release: a field changed after signing: list still shows it" 0 "$(rel_head 1 | sed 's/index 4294967295/index 4294967294/'; m_digests; sig_row a)"$'\n' "" -- run list relflip.img

release_usage=(
	"create -k mk --compatible a -o x.img|fwpack: --compatible, --version and --rollback-index go together"
	"create -k mk --version 1 --rollback-index 1 -o x.img|fwpack: --compatible, --version and --rollback-index go together"
	"create -k mk --compatible a --version 1 -o x.img|fwpack: --compatible, --version and --rollback-index go together"
	"create -k mk --compatible a --compatible a --version 1 --rollback-index 1 -o x.img|fwpack: --compatible 'a' given twice"
	"create -k mk$(printf ' --compatible c%d' {1..9}) --version 1 --rollback-index 1 -o x.img|fwpack: at most 8 --compatible strings"
	"create -k mk --compatible $(printf '%065d' 0) --version 1 --rollback-index 1 -o x.img|fwpack: a --compatible string is 1 to 64 printable ASCII characters"
	"create -k mk --compatible a --version 1 --version 2 --rollback-index 1 -o x.img|fwpack: --version given more than once"
	"create -k mk --compatible a --version 1 --rollback-index 1 --rollback-index 1 -o x.img|fwpack: --rollback-index given more than once"
	"create -k mk --compatible a --version 1 --rollback-index 4294967296 -o x.img|fwpack: --rollback-index must be a decimal number from 0 to 4294967295"
	"create -k mk --compatible a --version 1 --rollback-index -1 -o x.img|fwpack: --rollback-index must be a decimal number from 0 to 4294967295"
	"create -k mk --compatible a --version 1 --rollback-index 0x10 -o x.img|fwpack: --rollback-index must be a decimal number from 0 to 4294967295"
	"list rel0.img --compatible a|fwpack: list takes IMAGE only"
	"list rel0.img --passphrase-file a.pass|fwpack: list takes IMAGE only"
	"create -k mk --passphrase-file a.pass --passphrase-file a.pass -o x.img|fwpack: --passphrase-file given more than once"
)
for u in "${release_usage[@]}"; do
	IFS='|' read -r words msg <<< "$u"
	read -ra argv <<< "$words"
	expect "release usage: $words" 2 "" "$msg"$'\n'"$usage" -- run "${argv[@]}"
done
expect "release usage: an empty --version" 2 "" $'fwpack: the --version string is 1 to 64 printable ASCII characters\n'"$usage" -- run create -k mk --compatible a --version '' --rollback-index 1 -o x.img
expect "release usage: a tab in --compatible" 2 "" $'fwpack: a --compatible string is 1 to 64 printable ASCII characters\n'"$usage" -- run create -k mk --compatible $'a\tb' --version 1 --rollback-index 1 -o x.img
# The limits themselves are taken.
eight=()
for i in {1..8}; do eight+=(--compatible "$(printf '%064d' "$i")"); done
expect "release: 8 strings of 64, index 0" 0 "" "" -- run create -k mk "${eight[@]}" --version "$(printf '%064d' 0)" --rollback-index 0 -o rel8.img
check "release: 8 strings of 64: 8 compatible rows" [ "$(run list rel8.img | grep -c '^compatible ')" = 8 ]

# --- --passphrase-file ----------------------------------------------

expect "passphrase file: two keys, a line each" 0 "" "" -- run create -k mk -r mr -c mc --sign "$keys/a.key" --sign "$keys/b.key" --passphrase-file ab.pass -o pf2.img < /dev/null
expect "passphrase file: two keys: list" 0 "$(signed_head 2; m_digests; sig_row a; sig_row b)"$'\n' "" -- run list pf2.img
# Standard input can be an input then: it is not asked.
expect "passphrase file: standard input an input" 0 "" "" -- run create -k - --sign "$keys/a.key" --passphrase-file a.pass -o pf1.img < mk
printf 'not it\n' > wrong.pass
refuse_sign "passphrase file: wrong passphrase" "$pass_a"$'\n' "$keys/a.key: wrong passphrase" -k mk --sign "$keys/a.key" --passphrase-file wrong.pass
refuse_sign "passphrase file: one line for two keys" "" "no passphrase for $keys/b.key in a.pass" -k mk --sign "$keys/a.key" --sign "$keys/b.key" --passphrase-file a.pass
: > empty.pass
refuse_sign "passphrase file: empty" "" "no passphrase for $keys/a.key in empty.pass" -k mk --sign "$keys/a.key" --passphrase-file empty.pass
refuse_sign "passphrase file: missing" "" "can't open nope.pass: No such file or directory" -k mk --sign "$keys/a.key" --passphrase-file nope.pass
refuse_sign "passphrase file: too long" "" "the passphrase for $keys/a.key is longer than 1024 bytes" -k mk --sign "$keys/a.key" --passphrase-file long.pass
mkdir pass.d
refuse_sign "passphrase file: a directory" "" "read error on pass.d: Is a directory" -k mk --sign "$keys/a.key" --passphrase-file pass.d

# --- verify ----------------------------------------------------------

expect "verify: version 1, key a" 0 "Signature and components verified: s2.img, key $(key_id a)"$'\n' "" -- run verify -p "$keys/a.pub" s2.img
expect "verify: version 1, key b" 0 "Signature and components verified: s2.img, key $(key_id b)"$'\n' "" -- run verify -p "$keys/b.pub" s2.img
expect "verify: version 2" 0 "Signature and components verified: rel1.img, key $(key_id a); compatible \"acme,board-a\", \"acme b\", version \"2.0\", rollback index 4294967295"$'\n' "" -- run verify -p "$keys/a.pub" rel1.img
expect "verify: from standard input" 0 "Signature and components verified: standard input, key $(key_id a)"$'\n' "" -- run verify -p "$keys/a.pub" - < s1.img
expect "verify: another key" 1 "" "fwpack: bad image s1.img: not signed by key $(key_id c)"$'\n' -- run verify -p "$keys/c.pub" s1.img
expect "verify: unsigned" 1 "" $'fwpack: bad image m.img: unsigned\n' -- run verify -p "$keys/a.pub" m.img
expect "verify: no manifest" 1 "" $'fwpack: bad image good.img: unsigned (no manifest)\n' -- run verify -p "$keys/a.pub" good.img
expect "verify: a flipped signature byte" 1 "" "fwpack: bad image sigflip.img: bad signature by key $(key_id a)"$'\n' -- run verify -p "$keys/a.pub" sigflip.img
expect "verify: a release field changed after signing" 1 "" "fwpack: bad image relflip.img: bad signature by key $(key_id a)"$'\n' -- run verify -p "$keys/a.pub" relflip.img
# Components flipped after signing: the first that differs is named.
for f in "Kimage|222" "Rimage|239" "Cimage|241"; do
	IFS='|' read -r name at <<< "$f"
	cp s1.img vflip.img
	flip vflip.img "$at"
	expect "verify: $name flipped" 1 "" "fwpack: bad image vflip.img: $name does not match its SHA-256 in the manifest"$'\n' -- run verify -p "$keys/a.pub" vflip.img
done
head -c 225 s1.img > vcut.img
expect "verify: a component past the end" 1 "" $'fwpack: bad image vcut.img: Kimage extends beyond the end of the file\n' -- run verify -p "$keys/a.pub" vcut.img
expect "verify: a secret key is no public key" 1 "" "fwpack: $keys/a.key: not a minisign public key"$'\n' -- run verify -p "$keys/a.key" s1.img
expect "verify: no key file" 1 "" $'fwpack: can\'t open nope.pub: No such file or directory\n' -- run verify -p nope.pub s1.img
for words in "verify s1.img" "verify -p $keys/a.pub" "verify -p $keys/a.pub s1.img x" "verify -p $keys/a.pub -p $keys/b.pub s1.img" "verify -p $keys/a.pub -k mk s1.img" "verify -p $keys/a.pub -o x s1.img" "verify -p $keys/a.pub --sign $keys/a.key s1.img"; do
	read -ra argv <<< "$words"
	expect "verify usage: $words" 2 "" $'fwpack: verify takes -p KEY.pub IMAGE\n'"$usage" -- run "${argv[@]}"
done

# --- sign: a signature added, nothing else changed --------------------

cp s1.img resign.img
expect "sign: b added to a's image" 0 "" "" -- run sign --sign "$keys/b.key" --passphrase-file <(printf '%s\n' "$pass_b") resign.img
expect "sign: list shows both" 0 "$(signed_head 2; m_digests; sig_row a; sig_row b)"$'\n' "" -- run list resign.img
check "sign: the same bytes as signed at create" cmp resign.img s2.img
expect "sign: verify with b" 0 "Signature and components verified: resign.img, key $(key_id b)"$'\n' "" -- run verify -p "$keys/b.pub" resign.img
cp rel0.img rel-signed.img
printf 'prefix one' > p1f; printf 'two' > p2f
expect "sign: a release with prefixes, word0, two keys" 0 "" "" -- run create -k mk -r mr -c mc -p p1f -p p2f -w 0x55aa "${release[@]}" -o relp.img
expect "sign: it, to -o" 0 "" "" -- run sign --sign "$keys/a.key" --sign "$keys/b.key" relp.img -o relp-s.img < ab.pass
check "sign: -o leaves the image" [ "$(run list relp.img | sed -n 's/^manifest *//p')" = "version 2, 0 signatures" ]
check "sign: word0 and prefix_len2 kept" cmp <(head -c 4 relp.img; tail -c +9 relp.img | head -c 4) <(head -c 4 relp-s.img; tail -c +9 relp-s.img | head -c 4)
check "sign: first prefix length grown by two signatures" [ $(( $(od -An -tu4 -j 4 -N 4 relp-s.img) - $(od -An -tu4 -j 4 -N 4 relp.img) )) = 148 ]
check "sign: the manifest's body kept" cmp <(tail -c +13 relp.img | head -c 161) <(tail -c +13 relp-s.img | head -c 161)
check "sign: every byte after the manifest kept" cmp <(tail -c +$((12 + 165 + 1)) relp.img) <(tail -c +$((12 + 165 + 148 + 1)) relp-s.img)
expect "sign: verify a" 0 "Signature and components verified: relp-s.img, key $(key_id a); compatible \"acme,board-a\", \"acme b\", version \"2.0\", rollback index 4294967295"$'\n' "" -- run verify -p "$keys/a.pub" relp-s.img
expect "sign: verify b" 0 "Signature and components verified: relp-s.img, key $(key_id b); compatible \"acme,board-a\", \"acme b\", version \"2.0\", rollback index 4294967295"$'\n' "" -- run verify -p "$keys/b.pub" relp-s.img
# Refusals leave the image as it was.
refuse_resign() {	# refuse_resign NAME IMAGE STDIN MESSAGE SIGN-ARGS...
	local name=$1 img=$2 input=$3 msg=$4
	shift 4
	cp "$img" resign-before.img
	printf '%s' "$input" > sign.in
	expect "sign: $name" 1 "" "fwpack: $msg"$'\n' -- run sign "$@" "$img" < sign.in
	check "sign: $name: the image kept" cmp "$img" resign-before.img
}
refuse_resign "already signed by the key" resign.img "$pass_a"$'\n' "resign.img is already signed by key $(key_id a)" --sign "$keys/a.key"
refuse_resign "the same key twice" m.img "$pass_a"$'\n'"$pass_a"$'\n' "m.img is already signed by key $(key_id a)" --sign "$keys/a.key" --sign "$keys/a.key"
refuse_resign "wrong passphrase" m.img $'not it\n' "$keys/a.key: wrong passphrase" --sign "$keys/a.key"
refuse_resign "no manifest" good.img "$pass_a"$'\n' "bad image good.img: unsigned (no manifest)" --sign "$keys/a.key"
refuse_resign "a damaged component" vflip.img "$pass_b"$'\n' "bad image vflip.img: Cimage does not match its SHA-256 in the manifest" --sign "$keys/b.key"
sixteen=()
for i in {1..15}; do sixteen+=(--sign "$keys/a.key"); done
expect "sign: 16 signatures" 0 "" "" -- run create -k mk "${sixteen[@]}" --sign "$keys/b.key" -o s16.img < <(for i in {1..15}; do echo "$pass_a"; done; echo "$pass_b")
refuse_resign "a 17th signature" s16.img "passphrase of test key c"$'\n' "s16.img would carry more than 16 signatures" --sign "$keys/c.key"
for words in "sign resign.img" "sign --sign $keys/a.key" "sign --sign $keys/a.key -k mk resign.img" "sign --sign $keys/a.key --compatible a resign.img" "sign --sign $keys/a.key -w 1 resign.img"; do
	read -ra argv <<< "$words"
	expect "sign usage: $words" 2 "" $'fwpack: sign takes --sign SECRETKEY... IMAGE [-o OUT]\n'"$usage" -- run "${argv[@]}"
done
expect "sign usage: sign - without -o" 2 "" $'fwpack: sign - needs -o OUT\n'"$usage" -- run sign --sign "$keys/a.key" - < m.img

# --- create refusals: nothing under the target name, no temp file ----

mkdir out
echo old > out/keep.img
truncate -s 2147483624 over-by-one	# with the header and table, 2 GiB
truncate -s 1G half
truncate -s 3G three
truncate -s 4294967301 wraps		# 2^32 + 5
big="fwpack: out/new.img would be larger than 2147483647 bytes"
refusals=(
	"-k over-by-one|$big"
	"-r half -c half|$big"
	"-p half -p half -k empty|$big"
	"-c three|$big"
	"-p wraps -k empty|$big"
	"-k good.img -r nope|fwpack: can't open nope: No such file or directory"
	"-p nope -k empty|fwpack: can't open nope: No such file or directory"
	"-c .|fwpack: . is not a regular file"
	"-k /proc/version|fwpack: /proc/version changed size while it was copied"
)
for e in "${refusals[@]}"; do
	IFS='|' read -r args msg <<< "$e"
	read -r -a argv <<< "$args"
	expect "create $args" 1 "" "$msg"$'\n' -- run create "${argv[@]}" -o out/new.img
	expect "create $args over an image" 1 "" "${msg/new.img/keep.img}"$'\n' -- run create "${argv[@]}" -o out/keep.img
	check "create $args left nothing" [ "$(ls -A out)" = keep.img ]
	check "create $args kept the old image" [ "$(cat out/keep.img)" = old ]
done
# A sysfs attribute's size is a page, its text shorter: a component whose
# file ends before its size would be hashed and packed short.
short=/sys/devices/system/cpu/online
part sysfs "no sysfs attribute $short" [ -f "$short" ]
expect "create -k a file that ends early" 1 "" "fwpack: $short changed size while it was copied"$'\n' -- run create -k "$short" -o out/keep.img
check "create -k a file that ends early left nothing" [ "$(ls -A out)" = keep.img ]
check "create -k a file that ends early kept the old image" [ "$(cat out/keep.img)" = old ]
part main
expect "create in a missing directory" 1 "" $'fwpack: can\'t create a temporary file for nodir/x.img: No such file or directory\n' -- run create -k good.img -o nodir/x.img
mkdir out/sub
# The temporary name is random; only its form is compared.
renaming() { run "$@" 2> raw.err; local s=$?; sed -E 's/\.sub\.[A-Za-z0-9]{6} /.sub.TEMP /' raw.err >&2; return "$s"; }
expect "create over a directory" 1 "" $'fwpack: can\'t rename out/.sub.TEMP to out/sub: Is a directory\n' -- renaming create -k good.img -o out/sub
left_the_directory() { [ "$(ls -A out)" = $'keep.img\nsub' ] && [ -z "$(ls -A out/sub)" ]; }
check "create over a directory left nothing" left_the_directory

# --- outputs fwpack must not replace ---------------------------------

mkdir keep
cp ten keep/ten
image src.img 0 0 4 5 6 15
cp src.img keep/src.img
ln ten ten.link
ln src.img src.link
mkfifo out.fifo
kinds=(out.fifo)
if perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => "out.sock", Listen => 1) or exit 1'; then
	kinds+=(out.sock)
else
	result_skip "create and extract -o a socket" "perl can't make one"
fi
# As root, a fault here would replace the system's /dev/null: root tests
# copies of it and of an MTD device node instead.
if [ "$(id -u)" != 0 ]; then
	kinds+=(/dev/null)
elif mknod null c 1 3 && mknod fake-mtd c 90 4; then
	kinds+=(null fake-mtd)
else
	result_skip "create and extract -o a device node" "mknod failed"
fi
for k in "${kinds[@]}"; do
	was=$(stat -c %F "$k")
	expect "create -o $k" 1 "" "fwpack: $k is not a regular file"$'\n' -- run create -k ten -o "$k"
	expect "extract -o $k" 1 "" "fwpack: $k is not a regular file"$'\n' -- run extract src.img Kimage -o "$k"
	check "$k is still a $was" [ "$(stat -c %F "$k")" = "$was" ]
done

# An output that is one of the inputs, by name, by hard link or as the
# standard output the shell opened on it.
appended() { local out=$1; shift; run "$@" >> "$out"; }
same=(
	"ten|create -k ten -o ten"
	"ten|create -p ten -c src.img -o ten"
	"ten.link|create -r ten -o ten.link"
	"src.img|extract src.img Rimage -o src.img"
	"src.link|extract src.img Cimage -o src.link"
)
for e in "${same[@]}"; do
	IFS='|' read -r out args <<< "$e"
	read -r -a argv <<< "$args"
	expect "$args" 1 "" "fwpack: $out is also an input"$'\n' -- run "${argv[@]}"
	read -r -a argv <<< "${args/-o $out/-o -}"
	expect "$args to standard output" 1 "" $'fwpack: standard output is also an input\n' -- appended "$out" "${argv[@]}"
done
check "the inputs are unchanged" cmp ten keep/ten
check "the image is unchanged" cmp src.img keep/src.img
no_hidden_files() { [ -z "$(find . -maxdepth 1 -name '.?*' -print -quit)" ]; }
check "no temporary files are left" no_hidden_files

# '-' is standard input as an input and standard output as an output.
run create -k ten -c src.img -o ref.img
run list ref.img > ref.list
from_stdin() { local in=$1; shift; run "$@" < "$in"; }
expect "create -k -" 0 "" "" -- from_stdin ten create -k - -c src.img -o dash.img
check "create -k - image" cmp dash.img ref.img
expect "create -o -" 0 "" "" -- eval 'run create -k ten -c src.img -o - > dash.img'
check "create -o - image" cmp dash.img ref.img
expect "list -" 0 "$(cat ref.list)"$'\n' "" -- from_stdin ref.img list -
from_stdin ref.img extract - Kimage > dash.part
check "extract - Kimage" cmp dash.part ten
run extract ref.img Kimage -o - > dash.part
check "extract -o -" cmp dash.part ten
expect "create -k - from a pipe" 1 "" $'fwpack: standard input is not a regular file\n' -- eval 'cat ten | run create -k - -o pipe.img'
expect "create -o - appending" 1 "" $'fwpack: standard output is open for appending\n' -- appended dash.img create -k ten -o -
check "create -o - appending left the image" cmp dash.img ref.img
to_pipe() { run "$@" | cat > /dev/null; return "${PIPESTATUS[0]}"; }
# The manifest goes in last, in its place: a pipe is refused before
# anything is written, not at the end.
expect "create -o - to a pipe" 1 "" $'fwpack: standard output can\'t seek (Illegal seek): the manifest is written last, in its place; give -o a file\n' -- to_pipe create -k ten -o -
to_pipe_bytes() { run "$@" | wc -c > pipe.count; return "${PIPESTATUS[0]}"; }
expect "create -o - to a pipe, signed" 1 "" $'fwpack: standard output can\'t seek (Illegal seek): the manifest is written last, in its place; give -o a file\n' -- to_pipe_bytes create -k ten --sign "$keys/a.key" -o -
check "create -o - to a pipe wrote nothing and asked no passphrase" [ "$(cat pipe.count)" = 0 ]
check "nothing made from a pipe" [ ! -e pipe.img ]
# list and extract hold an IMAGE of - whole in memory first: a pipe is
# read as the file would be, a stream that broke off is refused.
# shellcheck disable=SC2002 # a pipe on purpose: no file on standard input
from_pipe() { local in=$1; shift; cat "$in" | run "$@"; }
expect "list - from a pipe" 0 "$(cat ref.list)"$'\n' "" -- from_pipe ref.img list -
expect_streams "extract - from a pipe" 0 err "" "" -- from_pipe ref.img extract - Kimage
check "extract - from a pipe wrote the component" cmp got.out ten
expect "extract - from a pipe to a file" 0 "" "" -- from_pipe ref.img extract - Cimage -o pipe.part
check "extract - from a pipe to a file wrote the component" cmp pipe.part src.img
expect "extract - from a pipe over the image it reads" 0 "" "" -- from_stdin dash.img extract - Kimage -o dash.img
check "extract - over the image it reads wrote the component" cmp dash.img ten
head -c $(( $(stat -c %s ref.img) - 1 )) ref.img > cut.img
# Every partition row refused, the rest as listed from the file (the
# file's size aside).
cut_list="$(sed -E -e "s/^(file_size +)[0-9]+\$/\\1$(stat -c %s cut.img)/" \
	-e 's/^((Kimage|Rimage|Dimage|Cimage) +[0-9-]+ +[0-9-]+  ).*/\1refused: shorter than its header says/' ref.list)"$'\n'
expect "list - of a stream cut short" 1 "$cut_list" "" -- from_pipe cut.img list -
expect "extract - of a stream cut short" 1 "" "fwpack: standard input ended after $(stat -c %s cut.img) bytes, shorter than its header says"$'\n' -- from_pipe cut.img extract - Kimage
expect "extract - of a header cut short" 1 "" $'fwpack: standard input ended after 5 bytes, shorter than its header says\n' -- from_pipe header.img extract - Kimage
expect "list - of a header cut short" 1 "$(header 5 $w - - -; all_refused "too short for its header")"$'\n' "" -- from_pipe header.img list -
expect "extract - of a directory" 1 "" $'fwpack: read error on standard input: Is a directory\n' -- from_stdin . extract - Kimage
expect "list - of a directory" 1 "" $'fwpack: read error on standard input: Is a directory\n' -- from_stdin . list -

# A FIFO input is opened at once, whether anyone writes to it or not, and
# refused as a pipe is: create reads regular files only, list and extract
# can't position it. Each case runs twice: without a writer, and with one
# (the test's shell holds the FIFO open for writing, with data in it).
mkfifo in.fifo
within_5s() { timeout 5 "${emulator[@]}" "$bin" "$@"; }
with_writer() { local s; exec 4<> in.fifo; printf 'data' >&4; "$@"; s=$?; exec 4>&-; return "$s"; }
fifos=(
	"create -k in.fifo -o fifo.img|fwpack: in.fifo is not a regular file"
	"create -k ten -p in.fifo -o fifo.img|fwpack: in.fifo is not a regular file"
	"create -c in.fifo -o ten|fwpack: in.fifo is not a regular file"
	"extract in.fifo Kimage|fwpack: bad image in.fifo: lseek error"
	"extract in.fifo Cimage -o fifo.img|fwpack: bad image in.fifo: lseek error"
)
for e in "${fifos[@]}"; do
	IFS='|' read -r args msg <<< "$e"
	read -r -a argv <<< "$args"
	expect "FIFO without a writer: $args" 1 "" "$msg"$'\n' -- within_5s "${argv[@]}"
	expect "FIFO with a writer: $args" 1 "" "$msg"$'\n' -- with_writer within_5s "${argv[@]}"
done
from_process_substitution() { run "$@" 3< <(cat ten); }
expect "create from a process substitution" 1 "" $'fwpack: /dev/fd/3 is not a regular file\n' -- from_process_substitution create -k /dev/fd/3 -o fifo.img
listed="$(header - - - - -; all_refused "lseek error")"$'\n'
expect "FIFO without a writer: list" 1 "$listed" "" -- within_5s list in.fifo
expect "FIFO with a writer: list" 1 "$listed" "" -- with_writer within_5s list in.fifo
check "nothing made from a FIFO" [ ! -e fifo.img ]
check "a FIFO input left the old image" cmp ten keep/ten
check "a FIFO input left no temporary file" no_hidden_files

# Stopped during create or extract -o: the temporary file goes, nothing
# is renamed, and fwpack ends as the signal ends it. The inputs are large
# sparse files, so the copy is still running when fwpack is frozen with
# SIGSTOP as soon as its temporary file appears; the signals sent then
# land mid-copy when it goes on. Core dumps are off for the signals that
# make them.
truncate -s 1500M big
{ le32 0; le32 0; le32 0; le32 1572864000; le32 0; le32 0; } > big.img
truncate -s $((24 + 1572864000)) big.img
temp_of() { find . -maxdepth 1 -name ".$1.??????" -print -quit; }
copy_under_way() { [ -n "$(temp_of "$1")" ] && [ ! -e "$1" ]; }
nothing_left() { [ -z "$(temp_of "$1")" ] && [ ! -e "$1" ]; }
wait_for_temp() {
	local i
	for ((i = 0; i < 1000; i++)); do
		[ -n "$(temp_of "$1")" ] && return 0
		sleep 0.01
	done
	return 1
}
# mid_copy NAME OUT STATUS SIGNALS ENV_OPTION FWPACK_ARGS...: fwpack under
# env ENV_OPTION, writing OUT, is sent SIGNALS in order mid-copy and must
# end with STATUS.
mid_copy() {
	local name=$1 out=$2 want=$3 sigs=$4 env_option=$5 pid sig
	shift 5
	# An emulator's own report of the signal goes to mid_copy.err.
	(ulimit -c 0; exec env "$env_option" "${emulator[@]}" "$bin" "$@") 2> mid_copy.err &
	pid=$!
	if wait_for_temp "$out"; then kill -STOP "$pid"; fi
	check "$name: copy under way" copy_under_way "$out"
	for sig in $sigs; do kill "-$sig" "$pid"; done
	kill -CONT "$pid"
	wait "$pid" 2> /dev/null	# no job report on the test's output
	local status=$?
	check "$name: status $want" [ "$status" = "$want" ]
	check "$name: no temporary file, no output" nothing_left "$out"
}
for sig in INT TERM HUP QUIT USR1 USR2 PIPE ALRM STKFLT XCPU XFSZ VTALRM PROF IO PWR RTMIN RTMIN+1 RTMAX; do
	# A user-mode emulator numbers the real-time signals its own way: the
	# host's SIGRTMIN is not the program's.
	if [ "${#emulator[@]}" != 0 ] && [[ $sig == RT* ]]; then
		result_skip "SIG$sig during create" "the emulator maps real-time signals"
		continue
	fi
	want=$((128 + $(kill -l "$sig")))
	mid_copy "SIG$sig during create" "$sig.img" "$want" "$sig" --default-signal create -k big -o "$sig.img"
done
for sig in INT QUIT USR1 ALRM XFSZ; do
	want=$((128 + $(kill -l "$sig")))
	mid_copy "SIG$sig during extract" "$sig.out" "$want" "$sig" --default-signal extract big.img Kimage -o "$sig.out"
done
# A signal ignored when fwpack started stays ignored: SIGPIPE sent before
# SIGTERM, and so delivered first, does not end it.
mid_copy "ignored SIGPIPE, then SIGTERM" pipe.img 143 "PIPE TERM" --ignore-signal=PIPE create -k big -o pipe.img
mid_copy "SIGPIPE, then SIGTERM" pipe.img 141 "PIPE TERM" --default-signal create -k big -o pipe.img

# A file size limit (ulimit -f, here 1 MiB) stops a copy with SIGXFSZ; when
# that is ignored, the write that goes past it fails.
size_limited() { (ulimit -f 1024 -c 0; exec env "$1" "${emulator[@]}" "$bin" "${@:2}"); }
status_of() { "$@" 2> limited.err; echo "$?"; }
for cmd in "create -k big -o" "extract big.img Kimage -o"; do
	read -r -a argv <<< "$cmd"
	check "ulimit -f during ${cmd%% *}: killed by SIGXFSZ" [ "$(status_of size_limited --default-signal "${argv[@]}" fsz.out)" = 153 ]
	check "ulimit -f during ${cmd%% *}: no temporary file, no output" nothing_left fsz.out
	expect "ulimit -f during ${cmd%% *}, SIGXFSZ ignored" 1 "" $'fwpack: write error on fsz.out: File too large\n' -- size_limited --ignore-signal=XFSZ "${argv[@]}" fsz.out
	check "ulimit -f during ${cmd%% *}, SIGXFSZ ignored: no temporary file, no output" nothing_left fsz.out
done
# Standard input held in memory counts against the limit too; SIGXFSZ
# does not end the run there.
size_limited_stdin() { (ulimit -f 1024; exec "${emulator[@]}" "$bin" "$@" < big.img); }
expect "ulimit -f holding standard input" 1 "" $'fwpack: can\'t hold standard input in memory: File too large\n' -- size_limited_stdin list -
rm -f big big.img

# --- command line ----------------------------------------------------

help="${usage}Makes, lists and takes apart the firmware images fwinstall installs.

create   writes IMAGE from the given files; a component left out has
         length 0; the manifest of the components' SHA-256 opens the
         prefix area, up to two -p files follow it, in order; WORD0 is
         decimal or 0x hex (default 0); each --sign key (a minisign
         secret key; its passphrase from the terminal, else a line of
         standard input) signs the manifest; --compatible, --version
         and --rollback-index, given together, add the release's
         fields to it, which fwinstall checks against the device's files
list     shows the layout of IMAGE and what fwinstall does with each
         partition; status 1 when it refuses any of them
extract  writes the bytes fwinstall writes to the partition to OUT
         (default: standard output)
verify   checks IMAGE's signature by KEY.pub (a minisign public key)
         and every component against the manifest; one line on success
sign     adds a signature by each --sign key to IMAGE's manifest, the
         rest of the image kept byte for byte; IMAGE is replaced, or
         the result goes to OUT
An IMAGE, KIMAGE, RIMAGE, CIMAGE, PREFIX or OUT of - is standard input
or output.

Options:
  -k, --kimage KIMAGE   the Kimage component (create)
  -r, --rimage RIMAGE   the Rimage component, which Dimage shares (create)
  -c, --cimage CIMAGE   the Cimage component (create)
  -p, --prefix PREFIX   a file of the prefix area, up to two (create);
                        the public key (verify)
  -w, --word0 WORD0     the image's first word (create)
  -o, --output OUT      the image (create, sign) or the component (extract)
      --sign SECRETKEY  a minisign secret key to sign with (create, sign)
      --passphrase-file FILE  the passphrases of the --sign keys, a line
                        each, instead of the terminal or standard input
      --compatible STRING  a board the image is for, up to 8 (create)
      --version STRING  the release's version string (create)
      --rollback-index N  the release's rollback index, 0 to 4294967295
                        (create)
  -h, --help            print this help
      --version         alone: print the version

The manual: man 1 fwpack
"
expect "--help" 0 "$help" "" -- run --help
expect "--help after a command" 0 "$help" "" -- run list --help
expect "-h" 0 "$help" "" -- run -h
expect "-h after a command" 0 "$help" "" -- run create -k ten -h
# "--" ends the options: the words after it are operands, one that
# begins with "-" too.
run create -k ten -o ./-odd.img
expect "list -- -odd.img" 0 "$(run list ./-odd.img)"$'\n' "" -- run list -- -odd.img
run extract -o odd.part -- -odd.img Kimage
check "extract -- -odd.img" cmp odd.part ten
expect "-- before an option word" 2 "" $'fwpack: list takes IMAGE only\n'"$usage" -- run list -- -odd.img -h
version="fwpack ${FWPACK_VERSION:?FWPACK_VERSION is not set}
Copyright (C) 2026 the fwinstall authors
License MIT <https://opensource.org/licenses/MIT>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
"
expect "--version" 0 "$version" "" -- run --version
# Anywhere but alone, --version is create's version string.
expect "--version with a command takes a value" 2 "" $'fwpack: option \'--version\' requires an argument\n'"$usage" -- run create -k mk -o x.img --version

bad_usage=(
	"|fwpack: no command"
	"create -o x.img|fwpack: create needs a component: -k, -r or -c"
	"create -p empty -w 1 -o x.img|fwpack: create needs a component: -k, -r or -c"
	"create --sign nope.key -o x.img|fwpack: create needs a component: -k, -r or -c"
	"frob|fwpack: unknown command 'frob'"
	"List good.img|fwpack: unknown command 'List'"
	"list|fwpack: list takes IMAGE only"
	"list good.img good.img|fwpack: list takes IMAGE only"
	"list good.img -o x|fwpack: list takes IMAGE only"
	"list good.img -k x|fwpack: list takes IMAGE only"
	"list good.img --sign x|fwpack: list takes IMAGE only"
	"extract good.img Kimage --sign x|fwpack: extract takes IMAGE NAME [-o OUT]"
	"create -k empty$(printf ' --sign k%d' {1..17}) -o x.img|fwpack: at most 16 --sign keys"
	"extract good.img|fwpack: extract takes IMAGE NAME [-o OUT]"
	"extract good.img Kimage x|fwpack: too many operands"
	"extract good.img Kimage -w 1|fwpack: extract takes IMAGE NAME [-o OUT]"
	"extract good.img kimage|fwpack: unknown partition name 'kimage': NAME must be Kimage, Rimage, Dimage or Cimage"
	"extract good.img Kimage2|fwpack: unknown partition name 'Kimage2': NAME must be Kimage, Rimage, Dimage or Cimage"
	"create -k good.img|fwpack: create needs -o IMAGE"
	"create good.img -o x.img|fwpack: create takes no operands"
	"create -p empty -p empty -p empty -o x.img|fwpack: at most two -p PREFIX files"
	"create -k empty -k empty -o x.img|fwpack: -k given more than once"
	"create -r empty -o x.img -r empty|fwpack: -r given more than once"
	"create -c empty --cimage empty -o x.img|fwpack: --cimage given more than once"
	"create --cimage=empty -c empty -o x.img|fwpack: -c given more than once"
	"create --kim empty --kimage empty -o x.img|fwpack: --kimage given more than once"
	"create -w 1 -w 1 -o x.img|fwpack: -w given more than once"
	"create -w 1 --word0 abc -o x.img|fwpack: --word0 given more than once"
	"create -k empty -o x.img -o y.img|fwpack: -o given more than once"
	"create -k empty -o x.img --output=x.img|fwpack: --output given more than once"
	"extract good.img Kimage -o x.img -o -|fwpack: -o given more than once"
	"list good.img -o x.img -o x.img|fwpack: -o given more than once"
	"-z|fwpack: invalid option -- 'z'"
	"--frob|fwpack: unrecognized option '--frob'"
	"create -o|fwpack: option requires an argument -- 'o'"
)
for w in abc 0x 0x100000000 4294967296 -2147483649 0x-1 -0x1 12x +5 -; do
	bad_usage+=("create -w $w -o x.img|fwpack: WORD0 must be a 32-bit decimal or 0x hex number")
done
bad_usage+=("create -w  -o x.img|fwpack: WORD0 must be a 32-bit decimal or 0x hex number")
for e in "${bad_usage[@]}"; do
	IFS='|' read -r args msg <<< "$e"
	read -r -a argv <<< "$args"
	[ "$args" = "create -w  -o x.img" ] && argv=(create -w "" -o x.img)
	expect "usage: $args" 2 "" "$msg"$'\n'"$usage" -- run "${argv[@]}"
done
no_usage_image() { [ ! -e x.img ] && [ ! -e y.img ]; }
check "bad usage wrote no image" no_usage_image
# The word refused is shown quoted, its control characters and
# backslashes escaped, so the message is one line.
words=(
	$'cre\nate|fwpack: unknown command \'cre\\012ate\''
	$'back\\slash|fwpack: unknown command \'back\\134slash\''
	$'\t\x7f\x01|fwpack: unknown command \'\\011\\177\\001\''
	"|fwpack: unknown command ''"
	$'Kim\x1b[2Jage|fwpack: unknown partition name \'Kim\\033[2Jage\': NAME must be Kimage, Rimage, Dimage or Cimage'
	"$(printf '\303\251t\303\251')|fwpack: unknown command '$(printf '\303\251t\303\251')'"
)
for e in "${words[@]}"; do
	word=${e%%|*} msg=${e#*|}
	argv=("$word")
	[[ $msg == *partition* ]] && argv=(extract good.img "$word")
	expect "usage: the word $(printf %q "$word")" 2 "" "$msg"$'\n'"$usage" -- run "${argv[@]}"
done

# extract writes no binary to a terminal (script(1) gives fwpack one as
# standard output); -o OUT and a listing are fine there.
part terminal "script(1) can't give fwpack a terminal" eval 'on_terminal --version > /dev/null'
tty_refusal=$'fwpack: standard output is a terminal: give -o OUT or redirect it\n'
expect "extract to a terminal" 1 "" "$tty_refusal" -- on_terminal extract good.img Kimage
expect "extract -o - to a terminal" 1 "" "$tty_refusal" -- on_terminal extract good.img Kimage -o -
expect "extract a zero-length component to a terminal" 1 "" "$tty_refusal" -- on_terminal extract zeros.img Kimage
expect "extract -o OUT with a terminal" 0 "" "" -- on_terminal extract good.img Rimage -o tty.part
check "extract -o OUT with a terminal wrote the component" cmp tty.part <(fill_bytes 200 64)
expect "list to a terminal" 0 "$(run list good.img)"$'\n' "" -- on_terminal list good.img
expect "list - from a terminal" 1 "" $'fwpack: standard input is a terminal: give an image file or redirect it\n' -- on_terminal list -
expect "extract - from a terminal" 1 "" $'fwpack: standard input is a terminal: give an image file or redirect it\n' -- on_terminal extract - Kimage -o tty.part
# The image's refusals come first.
expect "extract of a refused component to a terminal" 1 "" $'fwpack: bad image truncated.img: Cimage extends beyond the end of the file\n' -- on_terminal extract truncated.img Cimage

# fwpack never writes flash (sysfs faked: see on_flash): neither an
# output file in a directory there nor a standard output there.
part flash "needs root, mount namespaces and a work directory on a block device" can_fake_flash
expect "create -o a file on MTD flash" 1 "" $'fwpack: flash.img is on MTD flash\n' -- on_flash here create -k ten -o flash.img
check "create -o a file on MTD flash made nothing" [ ! -e flash.img ]
expect "extract -o a file on MTD flash" 1 "" $'fwpack: keep/flash.part is on MTD flash\n' -- on_flash here extract src.img Kimage -o keep/flash.part
expect "create -o - to a file on MTD flash" 1 "" $'fwpack: standard output is on MTD flash\n' -- on_flash here create -k ten -o -
expect "create -o a file, no flash" 0 "" "" -- on_flash 7:255 create -k ten -o flash.img
check "create -o a file, no flash made it" [ -s flash.img ]
part main

# The passphrase from a terminal: not echoed, the prompt on it.
# on_terminal_typing TEXT COMMAND...: types TEXT once the prompt shows.
on_terminal_typing() {
	local text=$1 cmd i
	shift
	cmd=$(printf '%q ' "${emulator[@]}" "$bin" "$@")
	rm -f typed.fifo && mkfifo typed.fifo
	SHELL=/bin/sh script -qfec "$cmd" /dev/null < typed.fifo > typed.out &
	exec 3> typed.fifo
	for ((i = 0; i < 200; i++)); do
		grep -q 'Passphrase for' typed.out && break
		sleep 0.1
	done
	printf '%s\n' "$text" >&3
	exec 3>&-
	wait $!
	local s=$?
	tr -d '\r' < typed.out
	return "$s"
}
part terminal-passphrase "script(1) can't give fwpack a terminal" eval 'on_terminal --version > /dev/null'
expect "sign: passphrase from a terminal" 0 "Passphrase for $keys/a.key: "$'\n' "" -- on_terminal_typing "$pass_a" create -k mk -r mr -c mc --sign "$keys/a.key" -o tty-signed.img
expect "sign: passphrase from a terminal: list" 0 "$(signed_head 1; m_digests; sig_row a)"$'\n' "" -- run list tty-signed.img
# on_terminal_stopped SIGNAL COMMAND...: COMMAND on a terminal, sent
# SIGNAL once its passphrase prompt shows; then its status and whether
# the terminal echoes, as stty shows it.
on_terminal_stopped() {
	local sig=$1 cmd
	shift
	# A signal ignored when fwpack starts stays ignored: SIGNAL is not
	# (a background job of a non-interactive shell, as under CI, ignores
	# SIGINT).
	cmd=$(printf '%q ' env "--default-signal=$sig" "${emulator[@]}" "$bin" "$@")
	rm -f stopped.fifo stopped.err && mkfifo stopped.fifo
	# COMMAND runs in the foreground, as typed at a shell (a job started
	# with & would ignore SIGINT); a helper in the background signals it
	# (\$\$ is the inner shell's process, which exec makes COMMAND's).
	# The fifo keeps script's standard input open until the end.
	SHELL=/bin/sh script -qfec "sh -c '(i=0; while ! grep -q \"Passphrase for\" stopped.err && [ \$i -lt 200 ]; do sleep 0.1; i=\$((i + 1)); done; kill -$sig \$\$) & exec $cmd 2> stopped.err'
		echo status \$?
		if stty -a | grep -Eq '(^| )-echo( |;|\$)'; then echo echo off; else echo echo on; fi" \
		/dev/null < stopped.fifo > stopped.out &
	exec 3> stopped.fifo
	wait $!
	local s=$?
	exec 3>&-
	# The shell's own words on its child's signal ("Terminated") left out.
	tr -d '\r' < stopped.out | grep -E '^(status|echo) '
	return "$s"
}
for sig in INT TERM HUP; do
	n=$(kill -l "$sig")
	expect "sign: SIG$sig at the passphrase prompt turns echo on again" 0 "status $((128 + n))"$'\n'"echo on"$'\n' "" -- on_terminal_stopped "$sig" create -k mk --sign "$keys/a.key" -o stopped.img
done
check "sign: stopped at the prompt, no image" [ ! -e stopped.img ]
part main

result_exit
