# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# fwdemo board, firmware version 1: run by /init as /payload.
# Shows what it runs, then installs firmware 2 from the update image in
# its ramdisk with fwinstall and reboots into it.  The power cuts of
# "tools/demo/run --interrupted" come from here: a test rig's switch that
# the kernel command line sets (fwinstall.powercut=PART:K) and only firmware 1
# acts on; so do the tampered update of "tools/demo/run --tampered"
# (fwdemo.tamper=PART) and the update for another board of
# "tools/demo/run --wrong-board" (fwdemo.wrongboard).
# shellcheck source=common.sh
. /etc/fwdemo/common.sh

identify "firmware version 1"
update=/update/firmware-2.fw
if grep -qw fwdemo.wrongboard /proc/cmdline; then
	update=/update/firmware-2-other.fw
	step "test rig: offering $update, the vendor's firmware 2 for another board"
fi
update=$(tamper_if_asked "$update")
step "installing firmware 2 from $update"
install_update "$update" powercut
