# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# Runs inside the emulated board as /payload (busybox sh), started by
# /init: one fwinstall run with the driver's power cut armed at the count
# that the kernel command line gives as fwinstall.powercut=Rimage:K (-1: no
# cut, the operations are only counted), with the option that the command
# line's fwinstall.option=OPTION gives, if any. Reports in DATA lines (results.sh's
# result_data: "DATA: KEY VALUE"), before the run
#   partition N OFFSET SIZE ERASESIZE   the target partition (sysfs)
# and after it (a cut powers the board off inside the driver: then nothing
# after fwinstall's start runs)
#   ops E,P,R                           the driver's erase, program and read
#                                       operations during the run
#   status S / stdout HEX / stderr HEX  fwinstall's exit status and output
# It ends with status 0 once it has reported, whatever fwinstall did; with
# a FAIL line and status 1 when it can't run fwinstall.

# shellcheck source=../../tools/lib/results.sh
. /lib/fwinstall/results.sh

PART=Rimage
IMAGE=/img/fw.img

at=$(powercut_asked "$PART") ||
	{ result_fail "no fwinstall.powercut=$PART:K on the kernel command line"; exit 1; }
n=$(mtd_of_label "$PART") || { result_fail "no partition $PART in /proc/mtd"; exit 1; }
d=/sys/class/mtd/mtd$n
result_data partition "$n" "$(cat "$d/offset")" "$(cat "$d/size")" "$(cat "$d/erasesize")"

set --
option=$(sed -n 's/.* fwinstall\.option=\([^ ]*\).*/\1/p' /proc/cmdline)
[ -z "$option" ] || set -- "$option"

powercut_arm "$at" || { result_fail "the flash driver has no power cut"; exit 1; }
/usr/sbin/fwinstall "$@" "$PART" "$IMAGE" >/tmp/stdout 2>/tmp/stderr
status=$?
ops=$(powercut_ops)
powercut_arm -1

result_data ops "$ops"
result_data status "$status"
result_data stdout "$(hex /tmp/stdout)"
result_data stderr "$(hex /tmp/stderr)"
