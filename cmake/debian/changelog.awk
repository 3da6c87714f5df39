# SPDX-License-Identifier: MIT
# Writes the package's Debian changelog from NEWS.
# usage: awk -v maintainer='NAME <MAIL>' -f changelog.awk NEWS > changelog
# NEWS lists the releases, newest first: a heading line
# "fwinstall VERSION (YYYY-MM-DD)", or "(YYYY-MM-DD HH:MM)" for a second
# release on one day (a changelog's dates must grow), then the release's
# "  * " items.

# The weekday of a date (Sakamoto's method), for the date line.
function weekday(y, m, d,    t) {
	split("0 3 2 5 0 3 5 1 4 6 2 4", t, " ")
	if (m < 3)
		y--
	return (y + int(y / 4) - int(y / 100) + int(y / 400) + t[m] + d) % 7
}

function close_entry(    ymd, days, months) {
	if (version == "")
		return
	split(date, ymd, "-")
	split("Sun Mon Tue Wed Thu Fri Sat", days, " ")
	split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", months, " ")
	printf "\n -- %s  %s, %02d %s %d %s:00 +0000\n", maintainer,
		days[weekday(ymd[1] + 0, ymd[2] + 0, ymd[3] + 0) + 1], ymd[3] + 0,
		months[ymd[2] + 0], ymd[1], hhmm
	blank = 0
}

/^fwinstall [0-9][^ ]* \([0-9]+-[0-9]+-[0-9]+( [0-9][0-9]:[0-9][0-9])?\)$/ {
	close_entry()
	if (version != "")
		print ""
	version = $2
	date = substr($3, 2, 10)
	hhmm = NF > 3 ? substr($4, 1, 5) : "00:00"
	printf "fwinstall (%s) unstable; urgency=medium\n\n", version
	started = 0
	next
}

version != "" && /^$/ {
	blank++
	next
}

version != "" {
	if (started)
		for (; blank > 0; blank--)
			print ""
	blank = 0
	started = 1
	print
}

END {
	if (version == "") {
		print "changelog.awk: no release heading in NEWS" > "/dev/stderr"
		exit 1
	}
	close_entry()
}
