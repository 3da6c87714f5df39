// SPDX-License-Identifier: MIT
/*
 * mtdtest: tiny probe of the MTD character device for the board's smoke
 * test.  Runs in the guest (static armhf).  Each command prints one line,
 * "ok [value]" or "err NAME", so a shell script can compare the result.
 *
 *   mtdtest info   DEV              size erasesize writesize type
 *   mtdtest erase  DEV OFS LEN      MEMERASE
 *   mtdtest lock   DEV OFS LEN      MEMLOCK
 *   mtdtest unlock DEV OFS LEN      MEMUNLOCK
 *   mtdtest islocked DEV OFS LEN    MEMISLOCKED: its answer (1 locked)
 *   mtdtest pwrite DEV OFS LEN BYTE bytes written
 *   mtdtest pread  DEV OFS LEN      bytes read
 *   mtdtest open   DEV ro|rw|wo     open(2) only
 *   mtdtest fsync  DEV              fsync(2)
 *   mtdtest seek   DEV OFS          lseek(SEEK_SET)
 *   mtdtest add    DEV NAME OFS LEN BLKPG: add a partition of the master DEV
 *   mtdtest del    DEV N            BLKPG: delete DEV's partition mtdN
 *   mtdtest attach CTRL N           UBI: attach mtdN (CTRL: /dev/ubi_ctrl)
 *   mtdtest mkvol  UBI NAME BYTES   UBI: a dynamic volume of UBI (/dev/ubi0)
 *   mtdtest exec   CMD [ARG...]     run CMD with every signal's default
 *                                   action and none blocked (a shell's
 *                                   background job ignores SIGINT)
 *   mtdtest hold   DEV dirty[@OFS]  open DEV read-write, write 4 bytes "held"
 *                                   at OFS (default 0; left dirty in the
 *                                   page cache), then wait for a signal;
 *                                   the close as the process ends writes
 *                                   them out
 *   mtdtest hold   DEV read OUT     open DEV, read its first 64 KiB, wait;
 *                                   SIGUSR1: read them again through the
 *                                   same descriptor into OUT and end
 *   mtdtest hold   DEV excl         open DEV with O_EXCL, then wait
 *   mtdtest squat  UID NAME         as UID (and its group), bind the
 *                                   abstract AF_UNIX name NAME and wait
 *   mtdtest rdlock UID DEV...       as UID (and its group), open each DEV
 *                                   read-only, take an open file
 *                                   description read lock (F_OFD_SETLK,
 *                                   F_RDLCK) on the whole of it and wait
 *   mtdtest remap  FILE OFS         through a MAP_SHARED mapping of the
 *                                   image FILE: 32 bytes "Z" at OFS, and the
 *                                   length table's first and last entry
 *                                   swapped
 *   mtdtest remap  FILE OFS pair    the same mapping: bit 31 of the 32-bit
 *                                   little-endian word at OFS flipped, and
 *                                   bit 12 of the word 16 bytes on
 *   mtdtest stuckpipe ROOM OUT PROG ARG...  runs PROG with descriptor 3 the
 *                                   write end of a one-page pipe (4096 bytes,
 *                                   F_SETPIPE_SZ) already holding 4096 - ROOM
 *                                   bytes "f", whose reader reads nothing
 *                                   until PROG has ended (or was killed after
 *                                   60 s); then writes what the pipe holds
 *                                   after the fill to OUT and exits with
 *                                   PROG's status (128 + signal if killed)
 *   mtdtest remap  FILE OFS collide the same mapping: the high 32-bit half
 *                                   of the little-endian 64-bit word at OFS
 *                                   raised by 1, that of the word 128
 *                                   bytes on lowered by 1
 *
 * hold, squat and rdlock print their line once they are set, then wait.
 *
 * Exit status: 0 for ok, 1 for err, 2 for bad usage.
 */
#define _GNU_SOURCE	/* F_OFD_SETLK */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mtd/mtd-user.h>
#include <mtd/ubi-user.h>

static const char *errname(int e)
{
	static char buf[16];

	switch (e) {
	case EIO: return "EIO";
	case EINVAL: return "EINVAL";
	case ENOSPC: return "ENOSPC";
	case EACCES: return "EACCES";
	case EPERM: return "EPERM";
	case EROFS: return "EROFS";
	case EFAULT: return "EFAULT";
	case ENOMEM: return "ENOMEM";
	case ENODEV: return "ENODEV";
	case ENXIO: return "ENXIO";
	case EBADF: return "EBADF";
	case ENOTTY: return "ENOTTY";
	case EOPNOTSUPP: return "EOPNOTSUPP";
	case EBUSY: return "EBUSY";
	case EADDRINUSE: return "EADDRINUSE";
	}
	snprintf(buf, sizeof(buf), "%d", e);
	return buf;
}

static int fail(void)
{
	printf("err %s\n", errname(errno));
	return 1;
}

static int ok(long long value)
{
	printf("ok %lld\n", value);
	return 0;
}

static long long num(const char *s)
{
	char *end;
	long long v = strtoll(s, &end, 0);

	if (*s == '\0' || *end != '\0') {
		fprintf(stderr, "mtdtest: bad number '%s'\n", s);
		exit(2);
	}
	return v;
}

static int open_dev(const char *dev, int flags)
{
	int fd = open(dev, flags);

	if (fd < 0) {
		fail();
		exit(1);
	}
	return fd;
}

static int cmd_info(int fd)
{
	struct mtd_info_user info;

	if (ioctl(fd, MEMGETINFO, &info) < 0)
		return fail();
	printf("ok size=%u erasesize=%u writesize=%u type=%u flags=0x%x\n",
	       info.size, info.erasesize, info.writesize, info.type, info.flags);
	return 0;
}

static int cmd_erase(int fd, long long ofs, long long len)
{
	struct erase_info_user ei = { .start = ofs, .length = len };

	if (ioctl(fd, MEMERASE, &ei) < 0)
		return fail();
	return ok(len);
}

/* MEMLOCK, MEMUNLOCK or MEMISLOCKED on LEN bytes at OFS: the ioctl's
 * answer (MEMISLOCKED's: 1 locked, 0 not). */
static int cmd_lock(int fd, unsigned long req, long long ofs, long long len)
{
	struct erase_info_user ei = { .start = ofs, .length = len };
	int r = ioctl(fd, req, &ei);

	return r < 0 ? fail() : ok(r);
}

static int cmd_pwrite(int fd, long long ofs, long long len, int byte)
{
	char *buf = malloc(len ? len : 1);
	ssize_t n;

	memset(buf, byte, len);
	n = pwrite(fd, buf, len, ofs);
	free(buf);
	return n < 0 ? fail() : ok(n);
}

static int cmd_pread(int fd, long long ofs, long long len)
{
	char *buf = malloc(len ? len : 1);
	ssize_t n = pread(fd, buf, len, ofs);

	free(buf);
	return n < 0 ? fail() : ok(n);
}

static int cmd_blkpg(int fd, int op, const char *name, long long ofs, long long len, int pno)
{
	struct blkpg_partition part = { .start = ofs, .length = len, .pno = pno };
	struct blkpg_ioctl_arg arg = { .op = op, .datalen = sizeof(part), .data = &part };

	snprintf(part.devname, sizeof(part.devname), "%s", name);
	if (ioctl(fd, BLKPG, &arg) < 0)
		return fail();
	return ok(0);
}

static int cmd_attach(int fd, int mtd)
{
	struct ubi_attach_req req = { .ubi_num = UBI_DEV_NUM_AUTO, .mtd_num = mtd };

	if (ioctl(fd, UBI_IOCATT, &req) < 0)
		return fail();
	return ok(req.ubi_num);
}

static int cmd_mkvol(int fd, const char *name, long long bytes)
{
	struct ubi_mkvol_req req = {
		.vol_id = UBI_VOL_NUM_AUTO, .alignment = 1, .bytes = bytes,
		.vol_type = UBI_DYNAMIC_VOLUME, .name_len = strlen(name),
	};

	snprintf(req.name, sizeof(req.name), "%s", name);
	if (ioctl(fd, UBI_IOCMKVOL, &req) < 0)
		return fail();
	return ok(req.vol_id);
}

static int cmd_exec(char **argv)
{
	sigset_t none;
	int sig;

	for (sig = 1; sig < NSIG; sig++)
		signal(sig, SIG_DFL);
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, NULL);
	execvp(argv[0], argv);
	fail();
	return 127;
}

enum { HOLD_READ = 65536, REMAP_BYTES = 32 };

static volatile sig_atomic_t reread;

static void on_usr1(int sig)
{
	(void)sig;
	reread = 1;
}

/* Waits for a signal: SIGUSR1 returns, any other ends the process as its
 * default action does (the descriptors are closed by the kernel). */
static void wait_for_signal(void)
{
	while (!reread)
		pause();
}

static int cmd_hold(const char *dev, const char *mode, const char *out)
{
	static char buf[HOLD_READ];
	int fd;

	signal(SIGUSR1, on_usr1);
	if (!strncmp(mode, "dirty", 5) && (mode[5] == '\0' || mode[5] == '@')) {
		fd = open_dev(dev, O_RDWR);
		if (pwrite(fd, "held", 4, mode[5] ? num(mode + 6) : 0) != 4)
			return fail();
	} else if (!strcmp(mode, "read") && out) {
		fd = open_dev(dev, O_RDONLY);
		if (pread(fd, buf, sizeof buf, 0) != (ssize_t)sizeof buf)
			return fail();
	} else if (!strcmp(mode, "excl")) {
		fd = open_dev(dev, O_RDONLY | O_EXCL);
	} else {
		fprintf(stderr, "mtdtest: bad hold mode '%s'\n", mode);
		return 2;
	}
	ok(0);
	wait_for_signal();
	if (out) {
		int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);

		if (o < 0 || pread(fd, buf, sizeof buf, 0) != (ssize_t)sizeof buf ||
		    write(o, buf, sizeof buf) != (ssize_t)sizeof buf)
			return fail();
	}
	return 0;
}

static int cmd_squat(long long uid, const char *name)
{
	struct sockaddr_un addr = { .sun_family = AF_UNIX };
	size_t n = strlen(name);
	int s;

	if (n + 1 >= sizeof(addr.sun_path))
		return 2;
	memcpy(addr.sun_path + 1, name, n);	/* sun_path[0] = 0: abstract */
	if (setgid(uid) < 0 || setuid(uid) < 0)
		return fail();
	s = socket(AF_UNIX, SOCK_STREAM, 0);
	if (s < 0 || bind(s, (struct sockaddr *)&addr,
			  offsetof(struct sockaddr_un, sun_path) + 1 + n) < 0)
		return fail();
	ok(uid);
	for (;;)
		pause();
}

static int cmd_rdlock(long long uid, char **devs, int count)
{
	struct flock fl = { .l_type = F_RDLCK, .l_whence = SEEK_SET };
	int i;

	if (setgid(uid) < 0 || setuid(uid) < 0)
		return fail();
	for (i = 0; i < count; i++)
		if (fcntl(open_dev(devs[i], O_RDONLY), F_OFD_SETLK, &fl) < 0)
			return fail();
	ok(uid);
	for (;;)
		pause();
}

/* The 32-bit little-endian word at p, plus d. */
static void add_le32(unsigned char *p, uint32_t d)
{
	uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
		     (uint32_t)p[3] << 24;

	v += d;
	for (int i = 0; i < 4; i++)
		p[i] = (unsigned char)(v >> (8 * i));
}

static int cmd_remap(const char *file, long long ofs, int pair)
{
	int fd = open_dev(file, O_RDWR);
	off_t size = lseek(fd, 0, SEEK_END);
	unsigned char *m;
	int32_t lens[2], table[3];

	if (size < 24 || ofs < 0 || ofs + REMAP_BYTES > size)
		return 2;
	m = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (m == MAP_FAILED)
		return fail();
	if (pair == 2) {
		if (ofs + 136 > size)
			return 2;
		add_le32(m + ofs + 4, 1);
		add_le32(m + ofs + 128 + 4, (uint32_t)-1);
		munmap(m, size);
		return ok(ofs);
	}
	if (pair) {
		m[ofs + 3] ^= 0x80;		/* bit 31 of the word at OFS */
		m[ofs + 16 + 1] ^= 0x10;	/* bit 12 of the word at OFS + 16 */
		munmap(m, size);
		return ok(ofs);
	}
	memcpy(lens, m + 4, sizeof lens);
	long long at = 12LL + lens[0] + lens[1];
	if (at < 12 || at + 12 > size)
		return 2;
	memset(m + ofs, 'Z', REMAP_BYTES);
	memcpy(table, m + at, sizeof table);
	int32_t first = table[0];
	table[0] = table[2];
	table[2] = first;
	memcpy(m + at, table, sizeof table);
	munmap(m, size);
	return ok(ofs);
}

enum { STUCK_PIPE = 4096, STUCK_WAIT_TENTHS = 600 };

static int cmd_stuckpipe(long long room, const char *out, char **prog)
{
	static char buf[STUCK_PIPE];
	int fds[2], status;
	pid_t pid;

	if (room < 0 || room > STUCK_PIPE || pipe(fds) < 0 ||
	    fcntl(fds[1], F_SETPIPE_SZ, STUCK_PIPE) != STUCK_PIPE)
		return fail();
	memset(buf, 'f', sizeof buf);
	if (room < STUCK_PIPE && write(fds[1], buf, STUCK_PIPE - room) != STUCK_PIPE - room)
		return fail();
	pid = fork();
	if (pid < 0)
		return fail();
	if (pid == 0) {
		close(fds[0]);
		if (dup2(fds[1], 3) < 0)
			_exit(126);
		if (fds[1] != 3)
			close(fds[1]);
		execv(prog[0], prog);
		_exit(127);
	}
	close(fds[1]);
	for (int t = 0; waitpid(pid, &status, WNOHANG) == 0; t++) {
		if (t == STUCK_WAIT_TENTHS)
			kill(pid, SIGKILL);
		usleep(100000);
	}
	FILE *f = fopen(out, "w");
	ssize_t n, skip = STUCK_PIPE - room;
	if (!f)
		return fail();
	while ((n = read(fds[0], buf, sizeof buf)) > 0) {
		ssize_t from = skip < n ? skip : n;
		fwrite(buf + from, 1, (size_t)(n - from), f);
		skip -= from;
	}
	fclose(f);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char **argv)
{
	const char *cmd = argc > 2 ? argv[1] : "";
	const char *dev = argc > 2 ? argv[2] : "";

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (!strcmp(cmd, "info") && argc == 3)
		return cmd_info(open_dev(dev, O_RDONLY));
	if (!strcmp(cmd, "erase") && argc == 5)
		return cmd_erase(open_dev(dev, O_RDWR), num(argv[3]), num(argv[4]));
	if (!strcmp(cmd, "lock") && argc == 5)
		return cmd_lock(open_dev(dev, O_RDWR), MEMLOCK, num(argv[3]), num(argv[4]));
	if (!strcmp(cmd, "unlock") && argc == 5)
		return cmd_lock(open_dev(dev, O_RDWR), MEMUNLOCK, num(argv[3]), num(argv[4]));
	if (!strcmp(cmd, "islocked") && argc == 5)
		return cmd_lock(open_dev(dev, O_RDONLY), MEMISLOCKED, num(argv[3]), num(argv[4]));
	if (!strcmp(cmd, "pwrite") && argc == 6)
		return cmd_pwrite(open_dev(dev, O_WRONLY), num(argv[3]), num(argv[4]), num(argv[5]));
	if (!strcmp(cmd, "pread") && argc == 5)
		return cmd_pread(open_dev(dev, O_RDONLY), num(argv[3]), num(argv[4]));
	if (!strcmp(cmd, "open") && argc == 4) {
		int flags = !strcmp(argv[3], "rw") ? O_RDWR :
			    !strcmp(argv[3], "wo") ? O_WRONLY : O_RDONLY;
		return open(dev, flags) < 0 ? fail() : ok(0);
	}
	if (!strcmp(cmd, "fsync") && argc == 3)
		return fsync(open_dev(dev, O_RDWR)) < 0 ? fail() : ok(0);
	if (!strcmp(cmd, "seek") && argc == 4) {
		off_t r = lseek(open_dev(dev, O_RDONLY), num(argv[3]), SEEK_SET);

		return r < 0 ? fail() : ok(r);
	}
	if (!strcmp(cmd, "add") && argc == 6)
		return cmd_blkpg(open_dev(dev, O_RDWR), BLKPG_ADD_PARTITION, argv[3],
				 num(argv[4]), num(argv[5]), 0);
	if (!strcmp(cmd, "del") && argc == 4)
		return cmd_blkpg(open_dev(dev, O_RDWR), BLKPG_DEL_PARTITION, "", 0, 0, num(argv[3]));
	if (!strcmp(cmd, "attach") && argc == 4)
		return cmd_attach(open_dev(dev, O_RDWR), num(argv[3]));
	if (!strcmp(cmd, "mkvol") && argc == 5)
		return cmd_mkvol(open_dev(dev, O_RDWR), argv[3], num(argv[4]));
	if (!strcmp(cmd, "exec") && argc > 2)
		return cmd_exec(argv + 2);
	if (!strcmp(cmd, "hold") && (argc == 4 || argc == 5))
		return cmd_hold(dev, argv[3], argc == 5 ? argv[4] : NULL);
	if (!strcmp(cmd, "squat") && argc == 4)
		return cmd_squat(num(argv[2]), argv[3]);
	if (!strcmp(cmd, "rdlock") && argc >= 4)
		return cmd_rdlock(num(argv[2]), argv + 3, argc - 3);
	if (!strcmp(cmd, "stuckpipe") && argc >= 5)
		return cmd_stuckpipe(num(argv[2]), argv[3], argv + 4);
	if (!strcmp(cmd, "remap") && argc == 4)
		return cmd_remap(dev, num(argv[3]), 0);
	if (!strcmp(cmd, "remap") && argc == 5 && !strcmp(argv[4], "pair"))
		return cmd_remap(dev, num(argv[3]), 1);
	if (!strcmp(cmd, "remap") && argc == 5 && !strcmp(argv[4], "collide"))
		return cmd_remap(dev, num(argv[3]), 2);
	fprintf(stderr, "usage: see the comment at the top of mtdtest.c\n");
	return 2;
}
