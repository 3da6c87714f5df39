# fwdemo board, firmware version 1: run by /init as /payload.
# Shows what it runs, then installs firmware 2 from the update image in
# its ramdisk with fwinstall and reboots into it.
. /etc/fwdemo/common.sh

identify 1
img=/update/firmware-2.fw
if [ "$BOOT" = fallback ]; then
	step "the last update did not finish; installing firmware 2 again from the fallback system"
else
	step "installing firmware 2 from $img"
fi
ok=1
run fwpack list "$img" || ok=0
for part in Kimage Rimage Cimage; do
	run fwinstall "$part" "$img" || ok=0
done
if [ "$ok" = 1 ]; then
	step "update installed; rebooting"
	sync
	reboot -f
fi
step "update FAILED; powering off"
exit 1
