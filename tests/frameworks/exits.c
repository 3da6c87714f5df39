// SPDX-License-Identifier: MIT
/*
 * exits: the kernel's process accounting, to see how a process ended when
 * no parent is left to tell (a service stopped with its children).
 *
 *   exits on FILE      start accounting every process that ends to FILE
 *   exits off          stop accounting
 *   exits of FILE NAME one line per process named NAME that ended, in
 *                      order: "exit N" for exit(N), "signal N" when
 *                      signal N ended it
 *
 * Exit status: 0, or 1 with a message on standard error.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <linux/acct.h>

static int fail(const char *what)
{
	fprintf(stderr, "exits: %s: %s\n", what, strerror(errno));
	return 1;
}

static int list(const char *file, const char *name)
{
	struct acct_v3 record;
	FILE *f = fopen(file, "rb");

	if (!f)
		return fail(file);
	while (fread(&record, sizeof(record), 1, f) == 1) {
		char comm[ACCT_COMM + 1];

		// Version 3 (struct acct_v3), the byte order flag aside; the
		// header's ACCT_VERSION says 2 outside the kernel.
		if ((record.ac_version & 0x7f) != 3)
			continue;
		memcpy(comm, record.ac_comm, ACCT_COMM);
		comm[ACCT_COMM] = 0;
		if (strcmp(comm, name))
			continue;
		if (record.ac_exitcode & 0x7f)
			printf("signal %u\n", record.ac_exitcode & 0x7f);
		else
			printf("exit %u\n", (record.ac_exitcode >> 8) & 0xff);
	}
	fclose(f);
	return 0;
}

// The kernel appends to FILE, which must exist: made empty here.
static int on(const char *file)
{
	int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

	if (fd < 0 || close(fd))
		return fail(file);
	return acct(file) ? fail(file) : 0;
}

int main(int argc, char **argv)
{
	if (argc == 3 && !strcmp(argv[1], "on"))
		return on(argv[2]);
	if (argc == 2 && !strcmp(argv[1], "off"))
		return acct(NULL) ? fail("acct") : 0;
	if (argc == 4 && !strcmp(argv[1], "of"))
		return list(argv[2], argv[3]);
	fprintf(stderr, "usage: exits on FILE | exits off | exits of FILE NAME\n");
	return 2;
}
