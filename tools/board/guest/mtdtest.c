// SPDX-License-Identifier: MIT
/*
 * mtdtest: tiny probe of the MTD character device for the board's smoke
 * test.  Runs in the guest (static armhf).  Each command prints one line,
 * "ok [value]" or "err NAME", so a shell script can compare the result.
 *
 *   mtdtest info   DEV              size erasesize writesize type
 *   mtdtest erase  DEV OFS LEN      MEMERASE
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
 *
 * Exit status: 0 for ok, 1 for err, 2 for bad usage.
 */
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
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

int main(int argc, char **argv)
{
	const char *cmd = argc > 2 ? argv[1] : "";
	const char *dev = argc > 2 ? argv[2] : "";

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (!strcmp(cmd, "info") && argc == 3)
		return cmd_info(open_dev(dev, O_RDONLY));
	if (!strcmp(cmd, "erase") && argc == 5)
		return cmd_erase(open_dev(dev, O_RDWR), num(argv[3]), num(argv[4]));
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
	fprintf(stderr, "usage: see the comment at the top of mtdtest.c\n");
	return 2;
}
