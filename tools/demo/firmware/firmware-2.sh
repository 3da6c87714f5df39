# fwdemo board, firmware version 2: run by /init as /payload.
# Shows what it runs, then powers off.
. /etc/fwdemo/common.sh

identify 2
step "firmware 2 is up; powering off"
