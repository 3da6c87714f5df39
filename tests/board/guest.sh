# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# Runs inside the emulated board as /payload (busybox sh), started by
# /init. Executes the plan that tests/board/run.sh wrote to /plan: the
# board's set-up (partitions added with BLKPG, the NAND simulator), then
# one `run` line per scenario. Every result goes to /tmp/results first and is
# printed on the console only at the end, each as a DATA line (results.sh's
# result_data), so that kernel messages during the runs can't cut into
# them; the last, "DATA: results MD5", is the md5sum of the others, which
# the host checks.
#
# Result lines (stdout and stderr as hex: they need not end in a newline):
#   layout N OFFSET SIZE ERASESIZE NAME   the kernel's view of each device
#                                         (OFFSET "-" for a whole device;
#                                         "layout N gone" if there is none)
#   nodes NAME DEVFS UDEV                 major:minor (hex) of /dev/mtd/N and
#                                         /dev/mtdN during the run, or "missing"
#   fault NAME SET CLEARED                the parameter as read back after
#                                         setting, and all three after clearing
#   status NAME S / stdout NAME HEX / stderr NAME HEX
#   md5 NAME N HASH                       each partition of HASH after the run
#   time NAME SECONDS                     guest uptime spent in the run
#   held NAME yes|no                      the delayed operation had begun (and
#                                         the scenario's action was taken)
#                                         before fwinstall ended
#   mounted NAME yes|no                   the target's filesystem was mounted
#   status2 / stdout2 / stderr2 NAME ...  the second fwinstall's results
#   ready NAME ok|err|no                  the process held around the run
#                                         (mtdtest hold or squat) was set
#   reread NAME same|differs              what a reader that kept the
#                                         target's mtdblock open reads after
#                                         the run, against the flash
#   same NAME yes|no                      the target's md5 after the run is
#                                         the one before it
#   progress NAME HEX|-                   what --progress-fd's descriptor got
#   progress-held NAME HEX|-              what it had got when the run was
#                                         held
#   keys NAME FILE,...                    what the device's key directory
#                                         held during the run

FWINSTALL=/usr/sbin/fwinstall
FAULTS=/sys/module/cfi_cmdset_0001/parameters
OUT=/tmp/results
HOLD_MS=1000 # how long a delayed operation lasts, unless it is held

# shellcheck source=../../tools/lib/results.sh
. /lib/fwinstall/results.sh

uptime_s() { cut -d' ' -f1 /proc/uptime; }
node_of() { if [ -e "$1" ]; then stat -c '%t:%T' "$1"; else echo missing; fi; }

layout() {
	for n in $1; do
		d=/sys/class/mtd/mtd$n
		if [ ! -d "$d" ]; then
			echo "layout $n gone"
			continue
		fi
		off=-
		[ ! -f "$d/offset" ] || off=$(cat "$d/offset")
		echo "layout $n $off $(cat "$d/size") $(cat "$d/erasesize") $(cat "$d/name")"
	done >>"$OUT"
}

# ---- the board's set-up ----

# add MASTER N OFFSET SIZE NAME: a partition of device MASTER, which the
# kernel numbers N (the host checks the numbers with the layout).
add() {
	mtdtest add /dev/mtd"$1" "$5" "$3" "$4" >/dev/null || echo "setup add $5 failed" >>"$OUT"
	[ -e /dev/mtd/"$2" ] || mknod /dev/mtd/"$2" c 90 $((2 * $2))
}

# key_dir DIR: the directory of the device's public keys, the one
# fwinstall was built with (empty until a row puts keys there).
key_dir() {
	KEY_DIR=$1
}

# nandsim: the NAND simulator, a chip with 2 KiB pages and 128 KiB erase
# blocks (its id bytes), made 4 MiB (128 KiB << 5); its partitions come
# from mtdparts= on the command line.
nandsim() {
	insmod /nandsim.ko first_id_byte=0xec second_id_byte=0xf1 third_id_byte=0x00 \
		fourth_id_byte=0x95 overridesize=5 || echo "setup nandsim failed" >>"$OUT"
}

# ubi_attach N: UBI on mtd N (it becomes ubi0).
ubi_attach() {
	mtdtest attach /dev/ubi_ctrl "$1" >/dev/null || echo "setup ubi_attach $1 failed" >>"$OUT"
}

# ubi_volume N NAME BYTES: a UBI volume; gluebi makes it device N.
ubi_volume() {
	mtdtest mkvol /dev/ubi0 "$2" "$3" >/dev/null || echo "setup ubi_volume $2 failed" >>"$OUT"
	node "$1"
}

# node N: the devfs name of device N.
node() {
	[ -e /dev/mtd/"$1" ] || mknod /dev/mtd/"$1" c 90 $((2 * $1))
}

# gone MASTER N: deletes partition N again, leaving a gap in the numbers.
gone() {
	mtdtest del /dev/mtd"$1" "$2" >/dev/null || echo "setup gone $2 failed" >>"$OUT"
	rm -f /dev/mtd/"$2"
}

# fill N: device N gets its first contents, /fill/mtdN (the host's model).
fill() {
	dd if=/fill/mtd"$1" of=/dev/mtd"$1" bs=2048 2>/dev/null || echo "setup fill $1 failed" >>"$OUT"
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

# ---- what a scenario waits on ----

# delay_set KIND:AT HOLD: the erase, write or read covering flash offset
# AT takes HOLD_MS, or with HOLD 1 waits until delay_hold is cleared;
# delay_clear: no delays.
delay_set() {
	echo 0 >"$FAULTS/delays"
	echo "$2" >"$FAULTS/delay_hold"
	echo "${1#*:}" >"$FAULTS/delay_at"
	case ${1%%:*} in
	erase) echo "$HOLD_MS" >"$FAULTS/delay_erase_ms" ;;
	write) echo $((HOLD_MS * 1000)) >"$FAULTS/delay_write_us" ;;
	read) echo "$HOLD_MS" >"$FAULTS/delay_read_ms" ;;
	esac
}
delay_clear() {
	for p in delay_hold delay_erase_ms delay_write_us delay_read_ms; do echo 0 >"$FAULTS/$p"; done
	echo -1 >"$FAULTS/delay_at"
}

# running PID: is PID there and not a zombie?
running() {
	state=$(cut -d' ' -f3 /proc/"$1"/stat 2>/dev/null)
	[ -n "$state" ] && [ "$state" != Z ]
}

# held PID: yes once the delayed operation has begun, no if PID ended
# (or 10 s passed) first. With DELAY stop (no flash delays: the SPI
# boards), yes once fwinstall printed "Begin erasing:" (within 60 s) and
# is stopped (SIGSTOP; it goes on at SIGCONT).
held() {
	[ "$delay" != stop ] || { stopped "$1"; return; }
	i=0
	while [ $i -lt 2000 ] && running "$1"; do
		if [ "$(cat "$FAULTS/delays")" -gt 0 ]; then
			echo yes
			return
		fi
		usleep 5000
		i=$((i + 1))
	done
	echo no
}

# A component of several MiB is read and hashed before "Begin erasing:"
# (on the ARM1176 under emulation, seconds of it), hence the 60 s.
stopped() {
	i=0
	while [ $i -lt 12000 ] && running "$1"; do
		if grep -q '^Begin erasing:' /tmp/stdout; then
			kill -STOP "$1"
			# The stop is taken on the way out of the kernel (an erase ends first).
			i=0
			while [ $i -lt 200 ] && [ "$(cut -d' ' -f3 /proc/"$1"/stat)" != T ]; do
				usleep 5000
				i=$((i + 1))
			done
			if [ $i -lt 200 ]; then echo yes; else echo no; fi
			return
		fi
		usleep 5000
		i=$((i + 1))
	done
	echo no
}

# ready PID: waits until the process held around the run has said (in
# /tmp/ready) that it is set.
ready() {
	i=0
	while [ $i -lt 2000 ] && [ ! -s /tmp/ready ] && running "$1"; do
		usleep 5000
		i=$((i + 1))
	done
	r=$(cut -d' ' -f1 /tmp/ready)
	echo "ready $name ${r:-no}" >>"$OUT"
}

# start_held COMMAND...: fwinstall (COMMAND) in the background until its
# delayed operation has begun (or it stopped at "Begin erasing:"), the
# around's act, then on to the end; sets status.
start_held() {
	mtdtest exec "$@" >/tmp/stdout 2>/tmp/stderr &
	pid=$!
	h=$(held "$pid")
	[ "$h" = no ] || "around_$guest" act "$pid"
	if [ "$delay" = stop ]; then kill -CONT "$pid"; else echo 0 >"$FAULTS/delay_hold"; fi
	wait "$pid"
	status=$?
	echo "held $name $h" >>"$OUT"
}

# start_plain: fwinstall as it is; sets status.
start_plain() {
	"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" >/tmp/stdout 2>/tmp/stderr
	status=$?
}

# image_copy PHASE: the image, a copy in /tmp of /img's, made before the
# run and removed (with what the run left beside it) after it.
image_copy() {
	case $1 in
	prepare) cp /img/"${image#/tmp/}" "$image" ;;
	undo) rm -f "$image" "$image".* ;;
	esac
}

# ---- the arounds ----
# The plan's AROUND is GUEST[:WHAT] (the entry of tests/board/scenario.py's
# AROUNDS): the function around_GUEST does what the around needs, called
# with the phase, WHAT in $what:
#   prepare    before the run (the set-up, after the nodes)
#   start      runs fwinstall and sets status; if it sets none, fwinstall
#              runs as it is, or held (HOLD 1) until the act
#   act PID    while fwinstall (PID) is held
#   undo       after the run (before the nodes are restored)
# and does nothing in the others.

around_plain() { :; }

around_close_in_out() { # started with <&- >&- (stdout not captured)
	[ "$1" = start ] || return 0
	"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" <&- >&- 2>/tmp/stderr
	status=$?
	: >/tmp/stdout
}

around_close_out_err() { # started with >&- 2>&- (nothing captured)
	[ "$1" = start ] || return 0
	"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" >&- 2>&-
	status=$?
	: >/tmp/stdout
	: >/tmp/stderr
}

around_head_20() { # stdout through head -c 20
	[ "$1" = start ] || return 0
	{
		"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" 2>/tmp/stderr
		echo $? >/tmp/status
	} | head -c 20 >/tmp/stdout
	status=$(cat /tmp/status)
}

around_fifo() { # the image a FIFO that no one writes
	case $1 in
	prepare) mkfifo "$image" ;;
	start) # must return at once; timeout only keeps a hang from stalling the boot
		timeout 5 "$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" >/tmp/stdout 2>/tmp/stderr
		status=$? ;;
	undo) rm -f "$image" ;;
	esac
}

around_mount() { # the target mounted read-only (jffs2) from WHAT
	case $1 in
	prepare)
		mkdir -p /mnt
		if mount -t jffs2 -o ro "$what" /mnt 2>/dev/null; then m=yes; else m=no; fi
		echo "mounted $name $m" >>"$OUT" ;;
	undo) umount /mnt 2>/dev/null ;;
	esac
}

# around_mount_in_ns: the target mounted read-only (jffs2) from WHAT in a
# mount namespace of its own (unshare -m), kept by a process there that
# sleeps; fwinstall runs in the first one, which does not show the mount.
# Its message names that process: its number reads PID in the stderr
# reported.
around_mount_in_ns() {
	case $1 in
	prepare)
		mkdir -p /mnt
		rm -f /tmp/nsmount
		# shellcheck disable=SC2016 # the inner shell expands its $1
		unshare -m sh -c 'mount -t jffs2 -o ro "$1" /mnt && : >/tmp/nsmount && exec sleep 600' _ "$what" &
		nspid=$!
		i=0
		while [ $i -lt 200 ] && [ ! -e /tmp/nsmount ] && kill -0 "$nspid" 2>/dev/null; do
			usleep 5000
			i=$((i + 1))
		done
		# Mounted there and not here.
		if [ -e /tmp/nsmount ] && ! grep -q ' /mnt ' /proc/self/mountinfo; then m=yes; else m=no; fi
		echo "mounted $name $m" >>"$OUT" ;;
	undo)
		kill "$nspid" 2>/dev/null
		wait "$nspid" 2>/dev/null
		rm -f /tmp/nsmount
		sed -i "s/ of process $nspid (/ of process PID (/" /tmp/stderr ;;
	esac
}

around_stdout_to() { # standard output on the node WHAT
	[ "$1" = start ] || return 0
	"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" >"$what" 2>/tmp/stderr
	status=$?
	: >/tmp/stdout
}

around_stderr_to() { # standard error on the node WHAT
	[ "$1" = start ] || return 0
	"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" >/tmp/stdout 2>"$what"
	status=$?
	: >/tmp/stderr
}

around_hold() { # a process holds an mtdblock (WHAT: MODE[:NODE], MODE dirty[@OFF], read
	# or excl; NODE the target's unless given)
	mode=${what%%:*} node=${what#*:}
	[ "$node" != "$what" ] || node=/dev/mtdblock"$n"
	case $1 in
	prepare)
		mtdtest hold "$node" "$mode" /tmp/reread >/tmp/ready &
		hpid=$!
		ready "$hpid" ;;
	undo)
		if [ "$mode" = read ]; then # read again through the descriptor kept open, against the flash
			kill -USR1 "$hpid"
			wait "$hpid"
			head -c 65536 /dev/mtd"$n" >/tmp/flash
			if cmp -s /tmp/reread /tmp/flash; then r=same; else r=differs; fi
			echo "reread $name $r" >>"$OUT"
			rm -f /tmp/reread /tmp/flash
		else
			kill "$hpid"
			wait "$hpid"
		fi ;;
	esac
}

around_stdout_loop() { # standard output on /dev/loop0 over the node WHAT
	case $1 in
	prepare) losetup /dev/loop0 "$what" ;;
	start)
		"$FWINSTALL" ${opt:+"$opt"} "$arg" "$image" >/dev/loop0 2>/tmp/stderr
		status=$?
		: >/tmp/stdout ;;
	undo) losetup -d /dev/loop0 ;;
	esac
}

# around_read_lock: nobody (uid 65534) holds a read lock on both names of
# device WHAT, made readable for it; their modes are put back after.
around_read_lock() {
	case $1 in
	prepare)
		modes="$(stat -c %a /dev/mtd/"$what") $(stat -c %a /dev/mtd"$what")"
		chmod 644 /dev/mtd/"$what" /dev/mtd"$what"
		mtdtest rdlock 65534 /dev/mtd/"$what" /dev/mtd"$what" >/tmp/ready &
		hpid=$!
		ready "$hpid" ;;
	undo)
		kill "$hpid"
		wait "$hpid"
		chmod "${modes% *}" /dev/mtd/"$what"
		chmod "${modes#* }" /dev/mtd"$what" ;;
	esac
}

# around_sibling_jffs2: the image on a jffs2 mounted read-write from
# partition WHAT (erased first), which shares no byte with the target.
around_sibling_jffs2() {
	case $1 in
	prepare)
		mkdir -p /mnt
		mtdtest erase /dev/mtd"$what" 0 "$(cat /sys/class/mtd/mtd"$what"/size)" >/dev/null
		if mount -t jffs2 /dev/mtdblock"$what" /mnt 2>/dev/null && cp /img/"${image#/mnt/}" /mnt/ && sync; then
			m=yes
		else
			m=no
		fi
		echo "mounted $name $m" >>"$OUT" ;;
	undo) umount /mnt 2>/dev/null ;;
	esac
}

around_squatter() { # nobody, on the abstract name the lock once had
	case $1 in
	prepare)
		mtdtest squat 65534 "fwinstall-mtd-90:$((2 * n))" >/tmp/ready &
		hpid=$!
		ready "$hpid" ;;
	undo)
		kill "$hpid"
		wait "$hpid" ;;
	esac
}

# around_detached_jffs2: a jffs2 on the erased target holds the image; only
# a cwd keeps it. WHAT stdout: fwinstall's standard output is a file there,
# made before and opened for appending, which writes nothing (and the
# image is given as it is). WHAT loop: standard output is /dev/loop0 over
# a file there that was deleted before the unmount (sysfs shows its path
# with " (deleted)"), detached after the run.
around_detached_jffs2() {
	case $1 in
	prepare)
		mkdir -p /mnt
		mtdtest erase /dev/mtd"$n" 0 "$(cat /sys/class/mtd/mtd"$n"/size)" >/dev/null
		if mount -t jffs2 /dev/mtdblock"$n" /mnt 2>/dev/null && cp /img/"${image#/img/}" /mnt/ &&
			: >/mnt/progress && sync; then
			m=yes
			if [ "$what" = loop ]; then
				head -c 65536 /dev/zero >/mnt/loopfile && losetup /dev/loop0 /mnt/loopfile &&
					rm /mnt/loopfile && sync || m=no
			fi
		else
			m=no
		fi
		echo "mounted $name $m" >>"$OUT"
		sh -c 'cd /mnt && exec sleep 600' &
		cpid=$!
		i=0
		while [ $i -lt 200 ] && [ "$(readlink /proc/"$cpid"/cwd)" != /mnt ]; do usleep 5000; i=$((i + 1)); done
		umount -l /mnt
		before=$(md5sum </dev/mtd"$n") ;;
	start) # the image, or standard output, through the cwd of the file system's last user
		if [ "$what" = stdout ]; then
			"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" >>/proc/"$cpid"/cwd/progress 2>/tmp/stderr
			status=$?
			: >/tmp/stdout
		elif [ "$what" = loop ]; then
			"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" >/dev/loop0 2>/tmp/stderr
			status=$?
			: >/tmp/stdout
		else
			(cd /proc/"$cpid"/cwd && exec "$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image") >/tmp/stdout 2>/tmp/stderr
			status=$?
		fi ;;
	undo)
		if [ "$(md5sum </dev/mtd"$n")" = "$before" ]; then r=yes; else r=no; fi
		echo "same $name $r" >>"$OUT"
		[ "$what" != loop ] || losetup -d /dev/loop0
		kill "$cpid"
		wait "$cpid" ;;
	esac
}

around_stdout_on_image() { # standard output opened read-write on the image (a copy)
	image_copy "$1"
	[ "$1" = start ] || return 0
	"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" 1<>"$image" 2>/tmp/stderr
	status=$?
	: >/tmp/stdout
}

around_progress_on_image() { # --progress-fd 3, 3 opened read-write on the image (a copy)
	image_copy "$1"
	[ "$1" = start ] || return 0
	"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} --progress-fd 3 "$arg" "$image" 3<>"$image" >/tmp/stdout 2>/tmp/stderr
	status=$?
}

around_signal() { # the signal WHAT sent to fwinstall
	[ "$1" != act ] || kill -"$what" "$2"
}

# around_second: WHAT is HOW:IMAGE, a second fwinstall of the same
# partition with IMAGE while the first is held, through /dev/mtd/N (HOW
# devfs; check: with --check) or /dev/mtdN (udev; netns: in a network
# namespace of its own; /dev/mtd/N is removed for it); or other:LABEL:IMAGE,
# of another partition.
around_second() {
	[ "$1" = act ] || return 0
	case ${what%%:*} in udev | netns) rm /dev/mtd/"$n" ;; esac
	# Killed if it waits for the first one's held operation: not refused.
	case ${what%%:*} in
	netns) timeout -s KILL 10 unshare -n "$FWINSTALL" "$arg" "${what#*:}" ;;
	check) timeout -s KILL 10 "$FWINSTALL" --check "$arg" "${what#*:}" ;;
	other)
		other=${what#*:}
		timeout -s KILL 10 "$FWINSTALL" "${other%%:*}" "${other#*:}" ;;
	*) timeout -s KILL 10 "$FWINSTALL" "$arg" "${what#*:}" ;;
	esac >/tmp/stdout2 2>/tmp/stderr2
	echo "status2 $name $?" >>"$OUT"
	[ -e /dev/mtd/"$n" ] || mknod /dev/mtd/"$n" c 90 $((2 * n))
	echo "stdout2 $name $(hex /tmp/stdout2)" >>"$OUT"
	echo "stderr2 $name $(hex /tmp/stderr2)" >>"$OUT"
}

around_loop_drop() { # the image /dev/loop0 over the target's mtdblock; the page cache dropped
	case $1 in
	prepare) losetup /dev/loop0 /dev/mtdblock"$n" ;;
	act) echo 3 >/proc/sys/vm/drop_caches ;;
	undo) losetup -d /dev/loop0 ;;
	esac
}

around_mmap() { # the copy rewritten through a shared mapping at WHAT
	image_copy "$1"
	[ "$1" != act ] || mtdtest remap "$image" "$what" >/dev/null
}

around_mmap_pair() { # the copy's bit pair at WHAT flipped through a shared mapping
	image_copy "$1"
	[ "$1" != act ] || mtdtest remap "$image" "$what" pair >/dev/null
}

around_mmap_collide() { # the XXH3 pair at WHAT changed through a shared mapping
	image_copy "$1"
	[ "$1" != act ] || mtdtest remap "$image" "$what" collide >/dev/null
}

# around_mmap_collide_cgroup: the same (WHAT is OFF:LIMIT), with the run in
# a memory cgroup whose memory.max is LIMIT: the guest's shell joins it
# once the image is copied (so the copy's pages are not charged to it),
# and leaves it after the run.
around_mmap_collide_cgroup() {
	off=${what%%:*} limit=${what#*:}
	case $1 in
	prepare)
		image_copy prepare
		join_small_cgroup "$limit" ;;
	act) mtdtest remap "$image" "$off" collide >/dev/null ;;
	undo)
		leave_small_cgroup
		image_copy undo ;;
	esac
}

# join_small_cgroup LIMIT: the guest's shell (and so what it starts from
# now on) in the memory cgroup (v2) /sys/fs/cgroup/small of memory.max
# LIMIT; leave_small_cgroup: back in the root cgroup. Pages charged
# before joining stay the root's.
join_small_cgroup() {
	[ -d /sys/fs/cgroup/small ] || {
		mount -t cgroup2 none /sys/fs/cgroup &&
			echo +memory >/sys/fs/cgroup/cgroup.subtree_control &&
			mkdir /sys/fs/cgroup/small
	} || echo "setup cgroup failed" >>"$OUT"
	echo "$1" >/sys/fs/cgroup/small/memory.max
	echo $$ >/sys/fs/cgroup/small/cgroup.procs
}

leave_small_cgroup() {
	echo $$ >/sys/fs/cgroup/cgroup.procs
}

# around_stdin_endless: the image (WHAT: LIMIT:PATH), then endless zeros,
# on standard input; fwinstall alone in the LIMIT cgroup, so that a run
# that takes more is what its OOM killer ends.
around_stdin_endless() {
	[ "$1" = start ] || return 0
	join_small_cgroup "${what%%:*}"
	leave_small_cgroup
	{ cat "${what#*:}"; cat /dev/zero; } 2>/dev/null |
		sh -c 'echo $$ >/sys/fs/cgroup/small/cgroup.procs && exec "$@"' _ \
			"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" >/tmp/stdout 2>/tmp/stderr
	status=$?
}

# chmod, rename, link, touch, append: a tick later than the copy, as
# overwrite.
around_chmod() {
	image_copy "$1"
	[ "$1" != act ] || { usleep 20000 && chmod 0400 "$image"; }
}

around_rename() {
	image_copy "$1"
	[ "$1" != act ] || { usleep 20000 && mv "$image" "$image.moved"; }
}

around_link() {
	image_copy "$1"
	[ "$1" != act ] || { usleep 20000 && ln "$image" "$image.link"; }
}

around_touch() {
	image_copy "$1"
	[ "$1" != act ] || { usleep 20000 && touch "$image"; }
}

around_append() { # one byte after the last component
	image_copy "$1"
	[ "$1" != act ] || { usleep 20000 && printf x >> "$image"; }
}

around_overwrite() { # the copy overwritten in place with the image WHAT
	image_copy "$1"
	[ "$1" = act ] || return 0
	# A tick later than the copy: file times are as coarse as the tick (HZ 100).
	usleep 20000
	dd if="$what" of="$image" conv=notrunc 2>/dev/null
}

around_truncate() { # the copy cut to WHAT bytes
	image_copy "$1"
	[ "$1" != act ] || truncate -s "$what" "$image"
}

# around_rewrite_table: the image a flash partition's node; its length
# table's first and last entries swapped on the flash while fwinstall is
# held, and put back after the run. The first erase block is read before
# the delay is set (the read would wait too); the held read waits before
# the chip, so the erase and the writes go through.
around_rewrite_table() {
	case $1 in
	prepare)
		es=$(mtdtest info "$image" | sed -n 's/.* erasesize=\([0-9]*\) .*/\1/p')
		dd if="$image" of=/tmp/block bs="$es" count=1 2>/dev/null
		cp /tmp/block /tmp/swapped
		# shellcheck disable=SC2046 # the two prefix lengths, split on purpose
		set -- $(od -An -tu4 -j4 -N8 /tmp/block)
		t=$((12 + $1 + $2))
		dd if=/tmp/block of=/tmp/swapped bs=1 skip=$((t + 8)) seek="$t" count=4 conv=notrunc 2>/dev/null
		dd if=/tmp/block of=/tmp/swapped bs=1 skip="$t" seek=$((t + 8)) count=4 conv=notrunc 2>/dev/null ;;
	act) mtdtest erase "$image" 0 "$es" >/dev/null && dd if=/tmp/swapped of="$image" bs=4096 2>/dev/null ;;
	undo)
		mtdtest erase "$image" 0 "$es" >/dev/null && dd if=/tmp/block of="$image" bs=4096 2>/dev/null
		rm -f /tmp/block /tmp/swapped ;;
	esac
}

around_stdin() { # the image (WHAT: PATH, or BYTES:PATH for its first BYTES) on standard input
	[ "$1" = start ] || return 0
	case $what in
	*:*) head -c "${what%%:*}" "${what#*:}" ;;
	*) cat "$what" ;;
	esac | "$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image" >/tmp/stdout 2>/tmp/stderr
	status=$?
}

# around_progress: --progress-fd 3 before the partition name, descriptor 3
# a file; held (HOLD 1), what the file held at the act too.
around_progress() {
	case $1 in
	start)
		set -- "$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} --progress-fd 3 "$arg" "$image"
		if [ "$hold" = 1 ]; then
			start_held "$@" 3>/tmp/progress
		else
			"$@" >/tmp/stdout 2>/tmp/stderr 3>/tmp/progress
			status=$?
		fi ;;
	act) cp /tmp/progress /tmp/progress.held ;;
	undo)
		p=$(hex /tmp/progress)
		echo "progress $name ${p:--}" >>"$OUT"
		if [ "$hold" = 1 ]; then
			p=$(hex /tmp/progress.held)
			echo "progress-held $name ${p:--}" >>"$OUT"
		fi
		rm -f /tmp/progress /tmp/progress.held ;;
	esac
}

around_progress_stuck() { # --progress-fd 3 on a pipe with WHAT bytes free, read after the run
	case $1 in
	start)
		mtdtest stuckpipe "$what" /tmp/progress "$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} \
			--progress-fd 3 "$arg" "$image" >/tmp/stdout 2>/tmp/stderr
		status=$? ;;
	undo)
		p=$(hex /tmp/progress)
		echo "progress $name ${p:--}" >>"$OUT"
		rm -f /tmp/progress ;;
	esac
}

around_progress_to() { # --progress-fd 3, 3 on the node WHAT
	[ "$1" = start ] || return 0
	"$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} --progress-fd 3 "$arg" "$image" >/tmp/stdout 2>/tmp/stderr 3>"$what"
	status=$?
}

around_late_option() { # the option word WHAT after the image
	[ "$1" = start ] || return 0
	"$FWINSTALL" "$arg" "$image" "$what" >/tmp/stdout 2>/tmp/stderr
	status=$?
}

around_locked() { # the block holding flash offset WHAT reads as locked
	case $1 in
	prepare) echo "$what" >"$FAULTS/locked_at" ;;
	undo) echo -1 >"$FAULTS/locked_at" ;;
	esac
}

# around_keys: the device's key directory holds the public keys WHAT
# (KEY,KEY...: /keys/KEY.pub, from tests/cli/keys) during the run; what
# it holds is reported, and the keys are taken away after it.
around_keys() {
	case $1 in
	prepare)
		mkdir -p "$KEY_DIR"
		for k in $(echo "$what" | tr , ' '); do cp /keys/"$k".pub "$KEY_DIR"/; done
		held=
		for f in "$KEY_DIR"/*; do [ ! -e "$f" ] || held=$held${held:+,}${f##*/}; done
		echo "keys $name $held" >>"$OUT" ;;
	undo) for k in $(echo "$what" | tr , ' '); do rm -f "$KEY_DIR/$k.pub"; done ;;
	esac
}

# around_unsafe_keys: the key directory holds the keys KEY,KEY... (the
# words of WHAT before its colon), then the word after it makes them unsafe: dir-777
# (the directory mode 777), owner (the directory uid 65534's),
# parent-777-renamed (its parent mode 777 and the directory renamed
# away), fifo-only (the keys replaced by a FIFO a.pub), or link (each key
# moved to /etc and linked from the directory). "unsafe-keys NAME HOW"
# once it is so; all of it is put back after the run.
around_unsafe_keys() {
	keys=${what%%:*} how=${what#*:} parent=${KEY_DIR%/*}
	case $1 in
	prepare)
		mkdir -p "$KEY_DIR" || return
		for k in $(echo "$keys" | tr , ' '); do cp /keys/"$k".pub "$KEY_DIR"/ || return; done
		case $how in
		dir-777) chmod 777 "$KEY_DIR" ;;
		owner) chown 65534 "$KEY_DIR" ;;
		parent-777-renamed) chmod 777 "$parent" && mv "$KEY_DIR" "$KEY_DIR.old" ;;
		fifo-only) rm -f "$KEY_DIR"/*.pub && mkfifo "$KEY_DIR/a.pub" ;;
		link)
			for k in $(echo "$keys" | tr , ' '); do
				mv "$KEY_DIR/$k.pub" /etc/vendor-"$k".pub &&
					ln -s /etc/vendor-"$k".pub "$KEY_DIR/$k.pub" || return
			done ;;
		*) return ;;
		esac && echo "unsafe-keys $name $how" >>"$OUT" ;;
	undo)
		[ ! -d "$KEY_DIR.old" ] || mv "$KEY_DIR.old" "$KEY_DIR"
		chmod 755 "$KEY_DIR" "$parent"
		chown 0 "$KEY_DIR"
		rm -f "$KEY_DIR"/*.pub /etc/vendor-*.pub ;;
	esac
}

# around_device: the device's files beside the key directory during the
# run, from WHAT's words (compatible=STRING, index=N, keys=KEY+KEY...,
# unsafe=FILE-mode or FILE-owner: made writable by others, or owned by
# uid 65534); they are taken away after it.
around_device() {
	dev_etc="${KEY_DIR%/*}" dev_keys='' dev_words="$what"
	case $1 in
	prepare)
		mkdir -p "$dev_etc"
		for dev_word in $(echo "$what" | tr , ' '); do
			case $dev_word in
			compatible=*) echo "${dev_word#*=}" >"$dev_etc/compatible" ;;
			index=*) echo "${dev_word#*=}" >"$dev_etc/rollback-index" ;;
			keys=*) dev_keys=$(echo "${dev_word#*=}" | tr + ,) ;;
			esac
		done
		# The modes and owners after the files are all written.
		for dev_word in $(echo "$what" | tr , ' '); do
			case $dev_word in
			unsafe=compatible-mode) chmod o+w "$dev_etc/compatible" ;;
			unsafe=compatible-owner) chown 65534 "$dev_etc/compatible" ;;
			unsafe=index-mode) chmod o+w "$dev_etc/rollback-index" ;;
			unsafe=index-owner) chown 65534 "$dev_etc/rollback-index" ;;
			esac
		done
		if [ -n "$dev_keys" ]; then what=$dev_keys; around_keys prepare; what=$dev_words; fi ;;
	undo)
		for dev_word in $(echo "$what" | tr , ' '); do
			case $dev_word in
			keys=*) what=$(echo "${dev_word#*=}" | tr + ,); around_keys undo; what=$dev_words ;;
			esac
		done
		rm -f "$dev_etc/compatible" "$dev_etc/rollback-index" ;;
	esac
}

# ---- one scenario ----

# run NAME ARG IMAGE NODES N FAULT AT HASH AROUND HOLD DELAY OPT: one
# scenario. FAULT is erase, write, drop or -, AT the fault's offset in the
# whole flash, HASH the partitions to hash afterwards (comma-separated, or
# -), AROUND how fwinstall is run (see the arounds), HOLD 1 when it is held
# in DELAY while the around acts, DELAY KIND:AT, stop or -, OPT the
# options put before ARG (--check, --skip-unchanged; two with a comma
# between them) or -.
run() {
	name=$1 arg=$2 image=$3 nodes=$4 n=$5 fault=$6 at=$7 hash=$8 around=$9 hold=${10} delay=${11} opt=${12}
	[ "$opt" != - ] || opt=
	opt2=${opt#*,} opt=${opt%%,*}
	[ "$opt2" != "$opt" ] || opt2=
	guest=${around%%:*} what=${around#*:}
	[ "$what" != "$around" ] || what=
	echo "fwinstall-board: scenario $name" # on the console: where a hang stopped
	[ "$n" = - ] || nodes_set "$nodes" "$n" || echo "nodes $name setup-failed" >>"$OUT"
	[ "$n" = - ] || echo "nodes $name $(node_of /dev/mtd/"$n") $(node_of /dev/mtd"$n")" >>"$OUT"
	: >/tmp/ready
	"around_$guest" prepare
	if [ "$fault" != - ]; then
		echo "$at" >"$FAULTS/fault_${fault}_at"
		set_to=$(cat "$FAULTS/fault_${fault}_at")
	fi
	[ "$delay" = - ] || [ "$delay" = stop ] || delay_set "$delay" "$hold"
	start=$(uptime_s)
	status=
	"around_$guest" start
	if [ -z "$status" ]; then
		if [ "$hold" = 1 ]; then
			start_held "$FWINSTALL" ${opt:+"$opt"} ${opt2:+"$opt2"} "$arg" "$image"
		else
			start_plain
		fi
	fi
	end=$(uptime_s)
	[ "$delay" = - ] || [ "$delay" = stop ] || delay_clear
	"around_$guest" undo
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
while IFS= read -r line; do result_data "$line"; done <"$OUT"
result_data results "$(md5sum <"$OUT" | cut -d' ' -f1)"
