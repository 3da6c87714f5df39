# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# fwdemo board, firmware version 2: run by /init as /payload.
# Shows what it runs and checks that Cimage holds its configuration: an
# install cut short after Rimage leaves firmware 2 booting with a broken
# or old Cimage.  Then it installs its own copy of configuration 2 (the
# Cimage-only image /etc/fwdemo/config-2.fw) and reboots; else it powers
# off. With the test rig's switch fwdemo.downgrade ("tools/demo/run
# --downgrade") it first tries to install firmware 1's signed image,
# which its root's rollback index refuses, and powers off.
# shellcheck source=common.sh
. /etc/fwdemo/common.sh

identify "firmware version 2"
if grep -qw fwdemo.downgrade /proc/cmdline; then
	step "test rig: offering firmware 1's signed image /etc/fwdemo/firmware-1.fw (a rollback)"
	install_update /etc/fwdemo/firmware-1.fw || exit 1
fi
if ! read_config "$cdev" || ! grep -qx version=2 /tmp/cimage; then
	step "Cimage does not hold configuration 2: the last install did not finish"
	step "installing configuration 2 from /etc/fwdemo/config-2.fw"
	run fwinstall Cimage /etc/fwdemo/config-2.fw || exit 1
	step "configuration repaired; rebooting"
	reboot_now
fi
step "firmware 2 is up; powering off"
