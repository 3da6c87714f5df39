# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# fwdemo board, the recovery system in Kimage2 (its kernel and its own
# ramdisk): run by /init as /payload when U-Boot could not boot Kimage
# with Rimage.  Installs firmware 2 from the copy of the update image in
# its own ramdisk, then reboots into it.
# shellcheck source=common.sh
. /etc/fwdemo/common.sh

identify "recovery system"
step "the firmware in Kimage and Rimage does not boot; installing firmware 2 from /update/firmware-2.fw"
install_update /update/firmware-2.fw
