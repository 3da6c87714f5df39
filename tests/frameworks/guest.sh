#!/bin/bash
# SPDX-License-Identifier: MIT
# The framework stage's guest side (/payload): RAUC and SWUpdate, set up
# as a device maker would from the project's examples, install the
# updates of /data on one board after another and report what each
# framework said. Each board is a block2mtd MTD device over a device-mapper
# table over its own 4 MiB of the disk /dev/vda, partitioned with BLKPG:
# Kimage at 0 (1 MiB), Rimage at 1 MiB (2 MiB), Cimage at 3 MiB (512 KiB),
# erase blocks of 64 KiB; the host wrote the old firmware there and reads
# every partition back once the guest is off.
#
# /data/cases holds one case a line: INDEX FRAMEWORK CASE (board INDEX is
# at INDEX * 4 MiB). The cases:
#   good        the update of all three partitions
#   too-large   the update whose Rimage is larger than the partition
#   erase-fault the update on a board whose Rimage's third erase block
#               can't be read (a device-mapper error target), so the erase
#               fails there
#   stdin       the update with its image gzip-compressed, each fwinstall
#               reading it from standard input
#   missing     the update on a board of another revision, whose third
#               partition is not labelled Cimage
#   sigterm     the update, stopped as a service stop does (SIGTERM to
#               every process of the service's control group) once
#               Rimage's erase has begun (its reads slowed by a dm-delay
#               target)
#   reinstall   the update with FWINSTALL_SKIP_UNCHANGED=1 in the
#               framework's environment, on a board that holds it
#               already: nothing is erased or written
#   mismatch    the update on a board whose Kimage and Rimage are each
#               other's MTD numbers: RAUC's slot devices don't fit it
#   twice       a second update (another image) started once the
#               first's Rimage erase has begun (reads slowed as for
#               sigterm): refused, the first installed whole
# Results: PASS/FAIL lines (tools/lib/results.sh) on standard output, the
# frameworks' logs on standard error; DATA lines say what each fwinstall
# ended with (the kernel's process accounting).
set -u
# shellcheck source=../../tools/lib/results.sh
. /lib/fwinstall/results.sh
export DM_DISABLE_UDEV=1
examples=/examples
work=/tmp/frameworks
mkdir -p "$work"

say() { printf '== %s\n' "$*" >&2; }

# ---- boards --------------------------------------------------------------
SECTORS=8192 # 4 MiB
# board_up INDEX CASE: the board of case CASE over disk region INDEX; sets
# chip to the master's MTD number (0: the partitions are 1, 2 and 3, the
# devices of the slots in RAUC's system.conf).
board_up() {
	local base=$(($1 * SECTORS)) table third=Cimage
	case $2 in
	erase-fault)
		# Rimage starts at sector 2048; its third 64 KiB block, 2304..2431.
		table="0 2304 linear /dev/vda $base
2304 128 error
2432 $((SECTORS - 2432)) linear /dev/vda $((base + 2432))" ;;
	sigterm)
		table="0 2048 linear /dev/vda $base
2048 4096 delay /dev/vda $((base + 2048)) 10
6144 $((SECTORS - 6144)) linear /dev/vda $((base + 6144))" ;;
	*) table="0 $SECTORS linear /dev/vda $base" ;;
	esac
	case $2 in
	twice)
		table="0 2048 linear /dev/vda $base
2048 4096 delay /dev/vda $((base + 2048)) 10
6144 $((SECTORS - 6144)) linear /dev/vda $((base + 6144))" ;;
	esac
	# A board of another revision: the third partition has another name.
	[ "$2" != missing ] || third=config
	dmsetup create fwchip --table "$table" || return 1
	echo /dev/mapper/fwchip,65536,fwchip >/sys/module/block2mtd/parameters/block2mtd || return 1
	chip=$(mtd_of_label fwchip) || return 1
	[ "$chip" = 0 ] || { say "the board's master is mtd$chip, not mtd0"; return 1; }
	# Another board: Kimage and Rimage where they were, with each other's
	# MTD numbers (Rimage added first).
	if [ "$2" = mismatch ]; then
		mtdtest add "/dev/mtd$chip" Rimage 1048576 2097152 >/dev/null &&
			mtdtest add "/dev/mtd$chip" Kimage 0 1048576 >/dev/null
	else
		mtdtest add "/dev/mtd$chip" Kimage 0 1048576 >/dev/null &&
			mtdtest add "/dev/mtd$chip" Rimage 1048576 2097152 >/dev/null
	fi && mtdtest add "/dev/mtd$chip" "$third" 3145728 524288 >/dev/null
}

# board_down: every write out to the disk, the board gone.
board_down() {
	local n
	sync
	for n in $(mtd_numbers /proc/mtd); do
		[ "$n" = "$chip" ] || mtdtest del "/dev/mtd$chip" "$n" >/dev/null
	done
	rmmod block2mtd && modprobe block2mtd && dmsetup remove fwchip
}

# ---- what a case expects -------------------------------------------------
# The statuses of the fwinstall runs of an update: the three checks (in
# the order the framework gives the slots: sorted here), then the
# installs, in order.
expected_checks() {
	case $1:$2 in
	*:too-large | *:missing) echo "exit 0,exit 0,exit 1" ;;
	# RAUC's pre-install handler checks the slots' devices first: only
	# Cimage's fits.
	rauc:mismatch) echo "exit 0" ;;
	*) echo "exit 0,exit 0,exit 0" ;;
	esac
}
# succeeds FRAMEWORK CASE: the update must succeed.
succeeds() {
	case $1:$2 in
	*:good | *:stdin | *:reinstall | *:twice | swupdate:mismatch) return 0 ;;
	*) return 1 ;;
	esac
}
expected_installs() {
	case $1:$2 in
	*:good | *:stdin | *:reinstall | *:twice | swupdate:mismatch) echo "exit 0,exit 0,exit 0" ;;
	*:erase-fault) echo "exit 0,exit 1" ;;
	*:sigterm) echo "exit 0,exit 143" ;;
	esac
}

# How many checks say what they would write, all before the first erase.
expected_would() {
	case $1:$2 in
	*:too-large | *:missing) echo 2 ;;
	rauc:mismatch) echo 1 ;;
	*) echo 3 ;;
	esac
}

# The message of the failing run, as the framework's log holds it.
expected_message() {
	case $1:$2 in
	*:too-large) echo "fwinstall: /dev/mtd$((chip + 2)): 2097153 bytes won't fit in 2097152 bytes" ;;
	*:erase-fault) echo "fwinstall: /dev/mtd$((chip + 2)): MTD Erase failure: Input/output error" ;;
	*:missing) echo "fwinstall: no MTD partition is labelled Cimage" ;;
	*:sigterm) echo "fwinstall: /dev/mtd$((chip + 2)): stopped by SIGTERM: the partition is left erased and partly written" ;;
	rauc:mismatch) echo "rauc-pre-install: slot Kimage.0: /dev/mtd1 is not the MTD partition labelled Kimage: system.conf does not fit this board" ;;
	esac
}

# The progress lines (--progress-fd) the framework's log must hold: the
# last of each partition's erase and write, or, re-installed with
# --skip-unchanged, that nothing was erased or written.
expected_progress() {
	case $1 in
	good | stdin | twice) printf '%s\n' "erase 16 16" "write 600000 600000" "erase 32 32" \
		"write 1500000 1500000" "erase 8 8" "write 40000 40000" ;;
	reinstall) printf '%s\n' "erase 0 0" "write 0 0" ;;
	esac
}

# judge FRAMEWORK CASE STATUS LOG ACCT: the framework's status, the
# statuses of its fwinstall runs, the failing run's message in its log.
judge() {
	local fw=$1 case=$2 status=$3 log=$4 checks installs want message
	exits of "$5" fwinstall >"$5.exits"
	checks=$(head -n 3 "$5.exits" | sort | paste -sd, -)
	installs=$(tail -n +4 "$5.exits" | paste -sd, -)
	result_data "$fw $case status $status checks $checks installs $installs"
	if succeeds "$fw" "$case"; then
		result_check "$fw $case: the framework reports success" [ "$status" = 0 ]
	else
		result_check "$fw $case: the framework reports failure" [ "$status" != 0 ]
	fi
	want=$(expected_checks "$fw" "$case")
	if [ "$checks" = "$want" ]; then
		result_pass "$fw $case: every check ran first: $want"
	else
		result_fail "$fw $case: every check ran first: $want" "were: $checks"
	fi
	want=$(expected_installs "$fw" "$case")
	if [ "$installs" = "$want" ]; then
		result_pass "$fw $case: the installs that ran: ${want:-none}"
	else
		result_fail "$fw $case: the installs that ran: ${want:-none}" "were: ${installs:-none}"
	fi
	want=$(expected_would "$fw" "$case")
	result_check "$fw $case: $want checks said what they would write, before any erase" \
		checks_first "$log" "$want"
	message=$(expected_message "$fw" "$case")
	[ -z "$message" ] ||
		result_check "$fw $case: the log says \"$message\"" log_has "$log" "$message"
	while read -r line; do
		want=1
		[ "$case" != reinstall ] || want=3	# each partition's
		result_check "$fw $case: progress \"$line\" in the log ($want)" progress_lines "$log" "$line" "$want"
	done < <(expected_progress "$case")
	[ "$case" != twice ] || judge_second "$fw" "$log"
	if [ "$fw" = swupdate ] && succeeds "$fw" "$case"; then
		result_check "$fw $case: SWUpdate's progress interface shows the installs' percentages" \
			progress_client_saw "$log.progress"
	fi
}

# progress_client_saw FILE: swupdate-progress, in FILE, showed the
# handler's percentages of an image: the end of its erase (33%) and its
# end (100%).
progress_client_saw() {
	tr '\r' '\n' <"$1" | grep -q ' 33% (update\.img' &&
		tr '\r' '\n' <"$1" | grep -q ' 100% (update\.img'
}

# progress_lines LOG LINE N: LOG holds LINE as a line of its own, or at
# the end of one (RAUC and SWUpdate put their words before it), N times
# at least.
progress_lines() {
	[ "$(sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -c -E "(^|[^0-9])$2\$")" -ge "$3" ]
}

# judge_second FRAMEWORK LOG: the second update of case twice failed, and
# said why (SWUpdate: the glue's lock; RAUC: its service runs one
# installation at a time).
judge_second() {
	local status
	status=$(cat "$2.second.status")
	result_data "$1 twice second status $status"
	result_check "$1 twice: the second update is refused" [ "$status" != 0 ]
	if [ "$1" = swupdate ]; then
		result_check "$1 twice: the second update says the first holds the lock" \
			grep -q "fwinstall-swupdate: another update (swupdate, process [0-9]*) is being installed: this one is refused" "$2.second"
	fi
}

# checks_first LOG N: LOG has N lines of fwinstall --check's "would erase",
# none after its first "Begin erasing:".
checks_first() {
	sed 's/\x1b\[[0-9;]*m//g' "$1" | awk -v n="$2" '
		/fwinstall: would erase / { if (erasing) late = 1; else would++ }
		/Begin erasing:$/ { erasing = 1 }
		END { exit !(would == n && !late) }'
}

# log_has LOG MESSAGE: a line of LOG ends with MESSAGE, once the terminal's
# colours are taken out (RAUC puts "# " before its handlers' lines, SWUpdate
# its trace words before its scripts').
log_has() {
	sed 's/\x1b\[[0-9;]*m//g' "$1" | awk -v m="$2" '
		length($0) >= length(m) && substr($0, length($0) - length(m) + 1) == m { found = 1 }
		END { exit !found }'
}

# run_case INDEX FRAMEWORK CASE
run_case() {
	local index=$1 fw=$2 case=$3 log=$work/$2-$3.log status
	say "$fw $case (board $index)"
	board_up "$index" "$case" || { result_fail "$fw $case: the board is set up"; return; }
	exits on "$work/$fw-$case.acct"
	"${fw}_install" "$case" "$log"
	status=$?
	exits off
	cat "$log" >&2
	[ ! -f "$log.second" ] || { say "the second update's log:"; cat "$log.second" >&2; }
	judge "$fw" "$case" "$status" "$log" "$work/$fw-$case.acct"
	board_down || result_fail "$fw $case: the board is taken down"
}

# ---- a service, and its stop ---------------------------------------------
# service_start NAME LOG CMD...: CMD in the control group NAME, as systemd
# starts a service, its output to LOG (the journal's part).
service_start() {
	local cg=/sys/fs/cgroup/$1 log=$2
	shift 2
	mkdir -p "$cg"
	(echo "$BASHPID" >"$cg/cgroup.procs" && exec "$@") >>"$log" 2>&1 &
}

# service_stop NAME: what systemd's stop of a service does by default
# (KillMode=control-group): SIGTERM to every process of its control
# group, read again until a pass finds none it has not signalled (the
# list can miss a process while others end), then, after 10 s, SIGKILL to
# what is left.
service_stop() {
	local cg=/sys/fs/cgroup/$1 pid signalled=' ' more=1
	while [ "$more" = 1 ]; do
		more=0
		while read -r pid; do
			case $signalled in *" $pid "*) continue ;; esac
			kill -TERM "$pid" 2>/dev/null
			signalled="$signalled$pid "
			more=1
		done <"$cg/cgroup.procs"
	done
	for _ in $(seq 200); do
		grep -q '^populated 0' "$cg/cgroup.events" && return 0
		sleep 0.05
	done
	while read -r pid; do kill -KILL "$pid" 2>/dev/null; done <"$cg/cgroup.procs"
	say "service $1 needed SIGKILL"
}

# when_erasing: returns once the erase of Rimage has begun: its first
# page reads erased (the old firmware has none).
when_erasing() {
	local dev
	fill_bytes 4096 >"$work/erased-page"
	dev=/dev/mtd$(mtd_of_label Rimage)
	for _ in $(seq 1200); do
		head -c 4096 "$dev" 2>/dev/null | cmp -s - "$work/erased-page" && break
		sleep 0.05
	done
	say "Rimage's erase began"
}

# stop_when_erasing NAME: stops the service NAME once the erase of Rimage
# has begun.
stop_when_erasing() {
	when_erasing
	say "stopping $1"
	service_stop "$1"
}

# ---- the test CA ---------------------------------------------------------
make_ca() {
	openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
		-keyout "$work/ca.key.pem" -out "$work/ca.cert.pem" -subj "/CN=fwinstall test CA" \
		-days 30 2>/dev/null
}

# ---- RAUC ----------------------------------------------------------------
# The device's glue is the examples' own files (/examples is the tree's
# examples/), linked where a device maker installs them; the D-Bus policy
# is the one Debian's rauc-service ships.
rauc_setup() {
	local bundle image
	mkdir -p /etc/rauc /usr/lib/fwinstall /var/lib/rauc /run/dbus
	ln -sf "$examples/rauc/system.conf" /etc/rauc/system.conf
	cp "$work/ca.cert.pem" /etc/rauc/ca.cert.pem
	ln -sf "$examples/rauc/rauc-pre-install" /usr/lib/fwinstall/rauc-pre-install
	[ -f /usr/share/dbus-1/system.d/de.pengutronix.rauc.conf ] ||
		{ say "rauc-service ships no D-Bus policy"; return 1; }
	dbus-daemon --system --fork --nopidfile || return 1
	# One bundle per image: the update, the one too large, the compressed
	# one, another update; the manifest as it is but for the image's name.
	for bundle in update big stream other; do
		case $bundle in
		big) image=big.img ;;
		stream) image=update.img.gz ;;
		*) image=update.img ;;
		esac
		mkdir -p "$work/rauc-$bundle"
		cp "$examples/rauc/fwinstall-hook" "$work/rauc-$bundle/"
		if [ "$bundle" = other ]; then
			cp /data/other.img "$work/rauc-$bundle/update.img"
		else
			cp "/data/$image" "$work/rauc-$bundle/$image"
		fi
		sed "s/^filename=update\.img\$/filename=$image/" "$examples/rauc/manifest.raucm" \
			>"$work/rauc-$bundle/manifest.raucm"
		[ "$bundle" != update ] || cmp "$examples/rauc/manifest.raucm" "$work/rauc-$bundle/manifest.raucm" ||
			return 1
		rauc bundle --cert "$work/ca.cert.pem" --key "$work/ca.key.pem" \
			"$work/rauc-$bundle" "$work/$bundle.raucb" >&2 || return 1
	done
	rauc_service
}

# rauc_service [VAR=VALUE...]: the service, with VAR=VALUE in its
# environment.
rauc_service() {
	service_start rauc "$work/rauc-service.log" env "$@" rauc service
	# Ready once it answers on the bus.
	for _ in $(seq 100); do
		rauc status >/dev/null 2>&1 && return 0
		sleep 0.1
	done
	return 1
}

# rauc_install CASE LOG: rauc install of the case's bundle; LOG gets the
# client's output and what the service logged meanwhile.
rauc_install() {
	local case=$1 log=$2 bundle=update from status
	case $case in too-large) bundle=big ;; stdin) bundle=stream ;; esac
	if [ "$case" = reinstall ]; then
		service_stop rauc
		rauc_service FWINSTALL_SKIP_UNCHANGED=1 || say "the RAUC service did not come back"
	fi
	from=$(($(stat -c %s "$work/rauc-service.log") + 1))
	if [ "$case" = twice ]; then
		rauc install "$work/$bundle.raucb" >"$log.client" 2>&1 &
		local first=$!
		when_erasing
		rauc install "$work/other.raucb" >"$log.second" 2>&1
		echo $? >"$log.second.status"
		wait "$first"
		status=$?
	elif [ "$case" = sigterm ]; then
		timeout 60 rauc install "$work/$bundle.raucb" >"$log.client" 2>&1 &
		stop_when_erasing rauc
		wait $!
		status=$?
	else
		rauc install "$work/$bundle.raucb" >"$log.client" 2>&1
		status=$?
	fi
	{ cat "$log.client"; tail -c "+$from" "$work/rauc-service.log"; } >"$log"
	[ "$case" != sigterm ] || rauc_service || say "the RAUC service did not come back"
	if [ "$case" = reinstall ]; then
		service_stop rauc
		rauc_service || say "the RAUC service did not come back"
	fi
	return "$status"
}

# ---- SWUpdate ------------------------------------------------------------
swupdate_setup() {
	local swu image dir
	echo "fwinstall-board 1.0" >/etc/hwrevision
	mkdir -p /usr/share/lua/5.3
	ln -sf "$examples/swupdate/swupdate_handlers.lua" /usr/share/lua/5.3/swupdate_handlers.lua
	# One SWU per image: the update, the one too large, the compressed
	# one, another update (its image at the update's path).
	for swu in update big stream other; do
		case $swu in
		big) image=big.img ;;
		stream) image=update.img.gz ;;
		*) image=update.img ;;
		esac
		dir=$work/swu-$swu
		mkdir -p "$dir"
		if [ "$swu" = other ]; then
			cp /data/other.img "$dir/$image"
		else
			cp "/data/$image" "$dir/$image"
		fi
		cp "$examples/swupdate/fwinstall-swupdate" "$dir/"
		sed -e "s/update\.img/$image/g" \
			-e "s/@sha256 of $image@/$(sha256sum "$dir/$image" | cut -d' ' -f1)/g" \
			-e "s/@sha256 of fwinstall-swupdate@/$(sha256sum "$dir/fwinstall-swupdate" | cut -d' ' -f1)/" \
			"$examples/swupdate/sw-description" >"$dir/sw-description"
		openssl cms -sign -in "$dir/sw-description" -out "$dir/sw-description.sig" \
			-signer "$work/ca.cert.pem" -inkey "$work/ca.key.pem" -outform DER -nosmimecap -binary ||
			return 1
		(cd "$dir" && printf '%s\n' sw-description sw-description.sig "$image" fwinstall-swupdate |
			cpio -o -H crc --quiet) >"$work/$swu.swu" || return 1
	done
}

# swupdate_install CASE LOG: swupdate -i with the case's SWU, as the
# service of its own control group.
swupdate_install() {
	local case=$1 log=$2 swu=update env=()
	case $case in too-large) swu=big ;; stdin) swu=stream ;; esac
	[ "$case" != reinstall ] || env=(FWINSTALL_SKIP_UNCHANGED=1)
	local from=$(($(stat -c %s /var/log/fwinstall.log 2>/dev/null || echo 0) + 1)) pid status
	: >"$log"
	# SWUpdate's progress interface, as a progress client sees it.
	swupdate-progress -w >"$log.progress" 2>&1 &
	local progress=$!
	service_start swupdate "$log" env "${env[@]}" swupdate -v -k "$work/ca.cert.pem" -i "$work/$swu.swu"
	pid=$!
	[ "$case" != sigterm ] || stop_when_erasing swupdate
	if [ "$case" = twice ]; then
		when_erasing
		# Its own TMPDIR: two SWUpdates that share one get in each other's
		# way through SWUpdate's own files there, whatever the glue does.
		mkdir -p "$work/second-tmp"
		TMPDIR=$work/second-tmp swupdate -v -k "$work/ca.cert.pem" -i "$work/other.swu" >"$log.second" 2>&1
		echo $? >"$log.second.status"
	fi
	wait "$pid"
	status=$?
	kill "$progress" 2>/dev/null
	wait "$progress" 2>/dev/null
	say "swupdate-progress:"
	tr '\r' '\n' <"$log.progress" | tail -n 20 >&2
	# What the script and the handler kept of fwinstall's messages, which
	# outlives SWUpdate.
	tail -c "+$from" /var/log/fwinstall.log >>"$log" 2>/dev/null
	return "$status"
}

# ---- main ----------------------------------------------------------------
make_ca || { result_fail "the test CA is made"; result_exit; }
rauc_setup >&2 || result_fail "RAUC is set up" "$(tail -n 20 "$work/rauc-service.log" 2>/dev/null)"
swupdate_setup >&2 || result_fail "SWUpdate is set up"
while read -r index fw case; do
	run_case "$index" "$fw" "$case"
done </data/cases
result_exit
