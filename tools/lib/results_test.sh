#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs results.sh's functions in each shell given, then host.sh's in bash,
# and compares their standard output and exit status byte for byte. The
# default shells are sh, bash and busybox sh: the host's busybox, or else
# the board's static armhf one (tools/board's cache) under qemu-arm-static;
# without either the busybox cases are skipped.
# usage: tools/lib/results_test.sh [SHELL...]
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lib=$here/results.sh
# shellcheck source=../board/lib.sh
. "$here/../board/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shells=("$@")
if [ ${#shells[@]} = 0 ]; then
	shells=(sh bash)
	armhf=$( (board_cache_dir) 2> /dev/null)/busybox-static-armhf/bin/busybox
	if command -v busybox > /dev/null; then
		shells+=("busybox sh")
	elif [ -x "$armhf" ] && command -v qemu-arm-static > /dev/null; then
		shells+=("qemu-arm-static $armhf sh")
	else
		result_skip "busybox sh" "no busybox here, nor the board's in its cache"
	fi
fi

listing='dev:    size   erasesize  name
mtd0: 00100000 00040000 "boot"
mtd1: 00400000 00040000 "Kimage2"
mtd2: 00400000 00040000 "Kimage"
mtd3: 00400000 00040000 "two words"
mtd4: 00400000 00040000 "Kimage"
mtd5: 00400000 00040000 "a"b"
xmtd6: 00400000 00040000 "odd"
mtd: 00400000 00040000 "odd"
mtd17: 00040000 00040000 "last"'
printf '%s' "$listing" > "$work/listing"	# no newline after the last line
printf 'PASS: a\nFAIL: b\n  PASS: c\nSKIP: d (e)\nPASS: f\n' > "$work/other"
printf 'guest: 1 passed\nPASS: a\nPASS: b\n' > "$work/two"
printf 'root=/dev/ram fwinstall.powercut=Kimage:7 fwinstall.powercut=Rimage:12 quiet\n' > "$work/cmdline"
printf 'fwinstall.powercut=Rimage:-1' > "$work/cmdline-1"	# no newline
printf 'x fwinstall.powercut=Rimage: fwinstall.powercut=Cimage:1x fwinstall.powercut=Kimage:-2\n' > "$work/cmdline-bad"
printf 'a fwinstall.powercut=Rimage:5\n' > "$work/cmdline-tab"
sed -i 's/ /\t/' "$work/cmdline-tab"
mkdir "$work/params"

# NAME~SCRIPT~STATUS~STDOUT (\n for newlines in STDOUT)
cases=(
	"pass~result_pass one; result_pass 'two words'~0~PASS: one\nPASS: two words\n"
	"fail without detail~result_fail one~0~FAIL: one\n"
	"fail with details~result_fail one 'a b' \"\$(printf 'l1\\nl2')\" ''~0~FAIL: one\n  a b\n  l1\n  l2\n"
	"skip~result_skip one 'needs root'~0~SKIP: one (needs root)\n"
	"check passes~result_check ok true~0~PASS: ok\n"
	"check fails~result_check no false~0~FAIL: no\n"
	"check passes the arguments~result_check args test 'a b' = 'a b'; result_check argc sh -c '[ \$# = 3 ]' _ 1 '' 3~0~PASS: args\nPASS: argc\n"
	"check counts~result_check a true; result_check b false; result_check c true; result_summary~1~PASS: a\nFAIL: b\nPASS: c\n2 passed, 1 failed\n"
	"summary, all passed~result_pass a; result_summary~0~PASS: a\n1 passed, 0 failed\n"
	"summary with a label~result_pass a; result_fail b; RESULT_LABEL=guest result_summary; result_summary~1~PASS: a\nFAIL: b\nguest: 1 passed, 1 failed\n1 passed, 1 failed\n"
	"summary, nothing ran~result_summary~1~0 passed, 0 failed\n"
	"summary, skips~result_pass a; result_skip b c; result_summary~0~PASS: a\nSKIP: b (c)\n1 passed, 0 failed, 1 skipped\n"
	"summary, only skips~result_skip b c; result_summary~0~SKIP: b (c)\n0 passed, 0 failed, 1 skipped\n"
	"exit, passed~result_pass a; result_skip b c; result_exit; echo not reached~0~PASS: a\nSKIP: b (c)\n1 passed, 0 failed, 1 skipped\n"
	"exit, failed~result_pass a; result_fail b; result_skip c d; result_exit~1~PASS: a\nFAIL: b\nSKIP: c (d)\n1 passed, 1 failed, 1 skipped\n"
	"exit, all skipped~result_skip a b; result_skip c d; result_exit~77~SKIP: a (b)\nSKIP: c (d)\n0 passed, 0 failed, 2 skipped\n"
	"exit, nothing ran~result_exit~1~0 passed, 0 failed\n"
	"exit with a label~result_pass a; RESULT_LABEL=smoke result_exit~0~PASS: a\nsmoke: 1 passed, 0 failed\n"
	"collect~result_pass x; result_collect $work/other; result_summary~1~PASS: x\n3 passed, 1 failed, 1 skipped\n"
	"collect, none of a kind, under set -e~set -e; result_collect $work/two; result_summary~0~2 passed, 0 failed\n"
	"collect of a missing file~result_collect $work/none~1~"
	"le32~le32 0x01020304 | od -An -tx1~0~ 04 03 02 01\n"
	"le32 of 0, 1, 255, 256~{ le32 0; le32 1; le32 255; le32 256; } | od -An -tx1 -w16~0~ 00 00 00 00 01 00 00 00 ff 00 00 00 00 01 00 00\n"
	"le32 of negative values~{ le32 -1; le32 -13; le32 -2147483648; } | od -An -tx1 -w12~0~ ff ff ff ff f3 ff ff ff 00 00 00 80\n"
	"le32 of the high half~{ le32 0xdeadbeef; le32 4294967295; le32 0x80000000; } | od -An -tx1 -w12~0~ ef be ad de ff ff ff ff 00 00 00 80\n"
	"le32 of an expression~le32 '2 * 0x100 + 1' | od -An -tx1~0~ 01 02 00 00\n"
	"label~mtd_of_label Kimage $work/listing~0~2\n"
	"label, first of two~mtd_of_label boot $work/listing; mtd_of_label Kimage2 $work/listing~0~0\n1\n"
	"label with a blank~mtd_of_label 'two words' $work/listing~0~3\n"
	"label with a quote~mtd_of_label 'a\"b' $work/listing~0~5\n"
	"label on the last line without a newline~mtd_of_label last $work/listing~0~17\n"
	"label not listed~mtd_of_label Rimage $work/listing~1~"
	"label is a prefix~mtd_of_label Kim $work/listing~1~"
	"label of a line with no mtdN field~mtd_of_label odd $work/listing~1~"
	"label from the header line~mtd_of_label name $work/listing~1~"
	"numbers~mtd_numbers $work/listing~0~0\n1\n2\n3\n4\n5\n17\n"
	"numbers of an empty listing~mtd_numbers /dev/null~0~"
	"label without a listing~mtd_of_label Kimage $work/none 2> /dev/null~1~"
	"data~result_data ops 1,2,3; result_data 'two words' a  b; result_data alone~0~DATA: ops 1,2,3\nDATA: two words a b\nDATA: alone\n"
	"data is counted nowhere~result_data x 1; result_pass a; result_summary~0~DATA: x 1\nPASS: a\n1 passed, 0 failed\n"
	"fill~fill_bytes 3 | od -An -tx1~0~ ff ff ff\n"
	"fill with a value~fill_bytes 4 5a | od -An -tx1; fill_bytes 2 00 | od -An -tx1; fill_bytes 1 A5 | od -An -tx1~0~ 5a 5a 5a 5a\n 00 00\n a5\n"
	"fill of nothing~fill_bytes 0 | wc -c~0~0\n"
	"fill of a bank~fill_bytes 65536 | wc -c; fill_bytes 65536 | tr -d '\\377' | wc -c~0~65536\n0\n"
	"power cut asked~powercut_asked Rimage $work/cmdline; powercut_asked Kimage $work/cmdline~0~12\n7\n"
	"power cut asked, none~powercut_asked Cimage $work/cmdline~1~"
	"power cut asked, a prefix of the label~powercut_asked Rim $work/cmdline~1~"
	"power cut asked, -1 on a last line with no newline~powercut_asked Rimage $work/cmdline-1~0~-1\n"
	"power cut asked, no K~powercut_asked Rimage $work/cmdline-bad~1~"
	"power cut asked, K not a number~powercut_asked Cimage $work/cmdline-bad~1~"
	"power cut asked, K below -1~powercut_asked Kimage $work/cmdline-bad~1~"
	"power cut asked, words split by blanks only~powercut_asked Rimage $work/cmdline-tab~1~"
	"power cut asked, no command line~powercut_asked Rimage $work/none 2> /dev/null~1~"
	"power cut armed~POWERCUT_PARAMS=$work/params; echo 96,4097,65 > $work/params/powercut_ops; powercut_ops; powercut_arm 42; powercut_ops; cat $work/params/powercut_at~0~96,4097,65\n0,0,0\n42\n"
	"power cut armed, no driver~POWERCUT_PARAMS=$work/none; powercut_arm 42 2> /dev/null || echo failed~0~failed\n"
)

wrong=0
# run_case LABEL LIB CASE SHELL...: CASE (NAME~SCRIPT~STATUS~STDOUT) run in
# SHELL (its words) with LIB sourced.
run_case() {
	local label=$1 lib=$2 name script status want got
	IFS='~' read -r name script status want <<< "$3"
	shift 3
	"$@" -c ". '$lib'; $script" > "$work/got" 2> "$work/err"
	got=$?
	printf '%b' "$want" > "$work/want"
	if [ "$got" = "$status" ] && cmp -s "$work/want" "$work/got" && { [ ! -s "$work/err" ] || [ "$got" = 1 ]; }; then
		result_pass "$label: $name"
	else
		result_fail "$label: $name: status $got (want $status)" \
			"$(diff "$work/want" "$work/got")" "$(cat "$work/err")"
		wrong=$((wrong + 1))
	fi
}

for shell in "${shells[@]}"; do
	read -r -a argv <<< "$shell"
	for c in "${cases[@]}"; do
		run_case "$shell" "$lib" "$c" "${argv[@]}"
	done
done

# The host side (bash): tools/lib/host.sh's readers and helpers.
printf 'console\nDATA: status 0\nDATA: stdout 4b69\nPASS: x\nDATA: status 1\n DATA: ops 1\nDATA: opsx 2\nDATA: stderr\nDATA: ops 96,4097,65\n' > "$work/console"
printf 'abcdefgh' > "$work/a"
printf 'abcdXfgh' > "$work/b"
# A file(1) that prints the file it is given, for arm_executable.
mkdir "$work/bin"
# shellcheck disable=SC2016 # the script's own arguments, not this one's
printf '#!/bin/sh\n[ "$1 $2" = "-b --" ] && cat "$3"\n' > "$work/bin/file"
chmod +x "$work/bin/file"
echo 'ELF 32-bit LSB executable, ARM, EABI5 version 1 (GNU/Linux), statically linked, for GNU/Linux 3.2.0, stripped' > "$work/armhf"
echo 'ELF 64-bit LSB executable, ARM aarch64, version 1 (GNU/Linux), statically linked, BuildID[sha1]=0, stripped' > "$work/arm64"
echo 'ELF 64-bit LSB pie executable, ARM aarch64, version 1 (SYSV), dynamically linked, interpreter /lib/ld-linux-aarch64.so.1' > "$work/dynamic"
echo 'ELF 32-bit LSB pie executable, ARM, EABI5 version 1 (SYSV), static-pie linked, stripped' > "$work/pie"
host_cases=(
	"data of a key~result_data_of $work/console status; result_data_of $work/console stdout~0~0\n4b69\n"
	"data of a key, the first line not indented, not a longer key~result_data_of $work/console ops~0~96,4097,65\n"
	"data of a key with no value~result_data_of $work/console stderr~0~\n"
	"data of a missing key~result_data_of $work/console size~1~"
	"data of a missing file~result_data_of $work/none status 2> /dev/null~2~"
	"data lines~result_data_lines $work/console~0~status 0\nstdout 4b69\nstatus 1\nopsx 2\nstderr\nops 96,4097,65\n"
	"first difference~first_difference $work/a 0 $work/b 0 8~0~4\n"
	"first difference from offsets~first_difference $work/a 5 $work/b 5 3; first_difference $work/a 0 $work/b 1 3~0~0\n"
	"first difference, none below LEN~first_difference $work/a 0 $work/b 0 4~0~"
	"first difference, a missing file~first_difference $work/a 0 $work/none 0 4~1~"
	"flash text~flash_text old 30~0~000000000001 old\n000000000002 "
	"flash text of 1 MiB: its length, lines all different, no 0xFF~flash_text 'old flash' 1048576 | wc -c; flash_text x 1048576 | sort | uniq -d | wc -l; flash_text x 1048576 | tr -d '\\377' | wc -c~0~1048576\n0\n1048576\n"
	"ARM executable: static armhf or armel~PATH=$work/bin:\$PATH; arm_executable $work/armhf && arm_executable $work/arm64 'ARM aarch64'~0~"
	"ARM executable: dynamic, asked so~PATH=$work/bin:\$PATH; arm_executable $work/dynamic 'ARM aarch64' dynamically~0~"
	"ARM executable: dynamic~PATH=$work/bin:\$PATH; arm_executable $work/dynamic 'ARM aarch64' 2>&1~1~$work/dynamic is not an ARM executable (ARM aarch64, statically linked): $(cat "$work/dynamic")\n"
	"ARM executable: static-pie is not static~PATH=$work/bin:\$PATH; arm_executable $work/pie 2> /dev/null~1~"
	"ARM executable: another kind~PATH=$work/bin:\$PATH; arm_executable $work/arm64 2> /dev/null~1~"
	"ARM executable: file fails~PATH=$work/bin:\$PATH; arm_executable $work/none 2> /dev/null~1~"
)
for c in "${host_cases[@]}"; do
	run_case host.sh "$here/host.sh" "$c" bash
done

result_summary
# The status does not rest on the functions under test.
[ "$wrong" = 0 ]
