# Runs inside the emulated board as /payload (busybox sh), started by
# /init. Executes the plan that tests/board/run.sh wrote to /plan: one
# `run` line per scenario. Every result goes to /tmp/results first and is
# printed on the console only at the end, between two marker lines, so
# that kernel messages during the runs can't cut into it; the host checks
# the block against the md5sum printed after it.
#
# Result lines (stdout and stderr as hex: they need not end in a newline):
#   layout N OFFSET SIZE ERASESIZE NAME   the kernel's view of each partition
#   nodes NAME DEVFS UDEV                 major:minor (hex) of /dev/mtd/N and
#                                         /dev/mtdN during the run, or "missing"
#   fault NAME SET CLEARED                the parameter as read back after
#                                         setting, and all three after clearing
#   status NAME S / stdout NAME HEX / stderr NAME HEX
#   md5 NAME N HASH                       each partition of HASH after the run
#   time NAME SECONDS                     guest uptime spent in the run

FWINSTALL=/usr/sbin/fwinstall
FAULTS=/sys/module/cfi_cmdset_0001/parameters
OUT=/tmp/results

uptime_s() { cut -d' ' -f1 /proc/uptime; }
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
node_of() { if [ -e "$1" ]; then stat -c '%t:%T' "$1"; else echo missing; fi; }

layout() {
	for n in $1; do
		d=/sys/class/mtd/mtd$n
		echo "layout $n $(cat "$d/offset") $(cat "$d/size") $(cat "$d/erasesize") $(cat "$d/name")"
	done >>"$OUT"
}

# nodes_set HOW N: prepares the target's device nodes (see the scenario table).
nodes_set() {
	case $1 in
	-) ;;
	as-null) rm /dev/mtd/"$2" && mknod /dev/mtd/"$2" c 1 3 ;;
	as-mtd*) rm /dev/mtd/"$2" && mknod /dev/mtd/"$2" c 90 $((2 * ${1#as-mtd})) ;;
	no-devfs) rm /dev/mtd/"$2" ;;
	no-nodes) rm /dev/mtd/"$2" /dev/mtd"$2" ;;
	*) echo "guest: unknown nodes setup $1" >&2; return 1 ;;
	esac
}

# nodes_restore N: both names back as /init made them (char 90, minor 2N).
nodes_restore() {
	rm -f /dev/mtd/"$1"
	mknod /dev/mtd/"$1" c 90 $((2 * $1))
	[ -e /dev/mtd"$1" ] || mknod /dev/mtd"$1" c 90 $((2 * $1))
}

# run NAME ARG IMAGE NODES N FAULT AT HASH: one scenario. FAULT is erase,
# write, drop or -, AT the fault's offset in the whole flash, HASH the
# partitions to hash afterwards (comma-separated, or -).
run() {
	name=$1 arg=$2 image=$3 nodes=$4 n=$5 fault=$6 at=$7 hash=$8
	[ "$n" = - ] || nodes_set "$nodes" "$n" || echo "nodes $name setup-failed" >>"$OUT"
	[ "$n" = - ] || echo "nodes $name $(node_of /dev/mtd/"$n") $(node_of /dev/mtd"$n")" >>"$OUT"
	if [ "$fault" != - ]; then
		echo "$at" >"$FAULTS/fault_${fault}_at"
		set_to=$(cat "$FAULTS/fault_${fault}_at")
	fi
	start=$(uptime_s)
	"$FWINSTALL" "$arg" "$image" >/tmp/stdout 2>/tmp/stderr
	status=$?
	end=$(uptime_s)
	if [ "$fault" != - ]; then
		echo -1 >"$FAULTS/fault_${fault}_at"
		echo "fault $name $set_to $(cat "$FAULTS"/fault_erase_at),$(cat "$FAULTS"/fault_write_at),$(cat "$FAULTS"/fault_drop_at)" >>"$OUT"
	fi
	[ "$n" = - ] || nodes_restore "$n"
	{
		echo "status $name $status"
		echo "stdout $name $(hex /tmp/stdout)"
		echo "stderr $name $(hex /tmp/stderr)"
		echo "time $name $(echo "$start $end" | awk '{ printf "%.2f", $2 - $1 }')"
		# One md5sum for all: a process start is slow in the emulator.
		# shellcheck disable=SC2046 # the device list is split on purpose
		[ "$hash" = - ] || md5sum $(echo "$hash" | sed 's|^|/dev/mtd|; s|,|  /dev/mtd|g') |
			sed "s|^\([0-9a-f]*\)  /dev/mtd\([0-9]*\)\$|md5 $name \2 \1|"
	} >>"$OUT"
}

: >"$OUT"
echo "uptime start $(uptime_s)" >>"$OUT"
# shellcheck source=/dev/null # written by run.sh
. /plan
echo "uptime end $(uptime_s)" >>"$OUT"
# Nothing from the kernel on the console while the results are printed.
echo 1 >/proc/sys/kernel/printk
echo "fwinstall-board: results begin"
cat "$OUT"
echo "fwinstall-board: results end $(md5sum <"$OUT" | cut -d' ' -f1)"
