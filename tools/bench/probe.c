// SPDX-License-Identifier: MIT
/*
 * probe: runs one command in the guest and measures it (static armhf).
 * Busybox's `time` only shows hundredths of a second and the board has
 * no strace, hence this.
 *
 *   probe time  RESULT OUT CMD [ARG...]
 *       CMD's stdout to the file OUT; after fork, exec and wait4:
 *       "wall S user S sys S maxrss_kib N status N" (wall from
 *       CLOCK_MONOTONIC, just before fork to just after wait4).
 *
 *   probe stamp RESULT OUT CMD [ARG...]
 *       As time, but CMD's stdout is a pipe: probe copies it to OUT and
 *       notes when each piece arrives. For fwinstall's progress rows it
 *       adds "preread S erase S copy S verify S" (see stamp_split
 *       below).
 *
 *   probe trace RESULT OUT CMD [ARG...]
 *       Counts CMD's system calls with ptrace(PTRACE_SYSCALL), from its
 *       execve to its exit_group, and reads VmHWM and VmPeak from
 *       /proc/PID/status when it exits. Slows CMD down: not for timing.
 *
 * RESULT is a file written at the end; OUT may be /dev/null.
 * Exit status: CMD's (128 + signal if killed); 2 on bad usage or a
 * failure of probe itself.
 */
#define _GNU_SOURCE /* pipe2, memmem */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <asm/ptrace.h>
#include <mtd/mtd-user.h>

static FILE *result;

static void die(const char *what)
{
	fprintf(stderr, "probe: %s: %s\n", what, strerror(errno));
	exit(2);
}

static double now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double tv(struct timeval t)
{
	return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

static int exit_code(int status)
{
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return 2;
}

/* Child side: stdout to out_fd, then exec. */
static void run_child(int out_fd, char **cmd, int traced)
{
	if (dup2(out_fd, 1) < 0)
		_exit(127);
	close(out_fd);
	if (traced) {
		if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0)
			_exit(127);
		raise(SIGSTOP);
	}
	execv(cmd[0], cmd);
	fprintf(stderr, "probe: exec %s: %s\n", cmd[0], strerror(errno));
	_exit(127);
}

static void report_usage(double wall, int status, const struct rusage *ru)
{
	fprintf(result, "wall %.6f user %.3f sys %.3f maxrss_kib %ld status %d\n",
		wall, tv(ru->ru_utime), tv(ru->ru_stime), ru->ru_maxrss,
		exit_code(status));
}

/* Waits for the child, closes fd and reports; returns the wait status
 * and the time it ended in *t1. */
static int finish_child(pid_t pid, int fd, double t0, double *t1)
{
	int status;
	struct rusage ru;

	if (wait4(pid, &status, 0, &ru) != pid)
		die("wait4");
	*t1 = now();
	close(fd);
	report_usage(*t1 - t0, status, &ru);
	return status;
}

static int do_time(const char *out, char **cmd)
{
	int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		die(out);
	double t0 = now();
	pid_t pid = fork();
	if (pid < 0)
		die("fork");
	if (pid == 0)
		run_child(fd, cmd, 0);
	double t1;
	int status = finish_child(pid, fd, t0, &t1);
	return exit_code(status);
}

/*
 * fwinstall's stdout is fully buffered (not a terminal) and flushed at
 * every dot, so the pieces arrive as: the lengths line when it is flushed
 * on its own (before the pre-erase read of the component), "Begin
 * erasing:" with the first erase dot (the erase begins; the lengths line
 * comes with it when it was not flushed before), one dot per further
 * erase block, then "\nWrite a part ...:\n" with the first copy dot (erase
 * over, copy begins), one dot per further erase block of the component,
 * and the final "\n" at exit. The end of the copy is not printed: it is
 * estimated from the copy dots (equal blocks, so the last block takes as
 * long as the average one before it); verify is the rest. The pre-read
 * runs from the lengths line to "Begin erasing:"; without a lengths line
 * of its own it is not told apart from the start-up ("preread -1").
 * "first" is when the first piece came: for a run that erases and writes
 * nothing (--skip-unchanged, the same image again) all of its output
 * comes at once, right before its read-back.
 */
enum { PIECE_BEGIN = 1, PIECE_WRITE = 2, PIECE_DOT = 4 };

static void stamp_split(double t0, double texit, const double *when,
			const unsigned char *kind, int n)
{
	int erase_start = -1, copy_start = -1, last_dot = -1;

	for (int i = 0; i < n; i++) {
		if (erase_start < 0 && (kind[i] & PIECE_DOT))
			erase_start = i;
		if (kind[i] & PIECE_WRITE)
			copy_start = i;
		if (copy_start >= 0 && (kind[i] & PIECE_DOT))
			last_dot = i;
	}
	/* A first piece with neither "Begin erasing:" nor a dot: the lengths line. */
	double preread = -1;
	if (erase_start > 0 && kind[0] == 0 && (kind[erase_start] & PIECE_BEGIN))
		preread = when[erase_start] - when[0];
	fprintf(result, "pieces %d first %.6f start %.6f preread %.6f", n,
		n > 0 ? when[0] - t0 : -1, erase_start >= 0 ? when[erase_start] - t0 : -1, preread);
	if (erase_start < 0 || copy_start < 0 || last_dot <= copy_start) {
		fprintf(result, " split unavailable\n");
		return;
	}
	int dots = last_dot - copy_start; /* dots after the first: blocks - 1 */
	double per_block = (when[last_dot] - when[copy_start]) / dots;
	double copy = when[last_dot] - when[copy_start] + per_block;
	fprintf(result, " erase %.6f copy %.6f verify %.6f blocks %d\n",
		when[copy_start] - when[erase_start], copy,
		texit - when[copy_start] - copy, dots + 1);
}

enum { MAX_PIECES = 4096 };

static int do_stamp(const char *out, char **cmd)
{
	static double when[MAX_PIECES];
	static unsigned char kind[MAX_PIECES];
	int fds[2], n = 0;
	char data[4096];

	int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		die(out);
	if (pipe2(fds, O_CLOEXEC) != 0)
		die("pipe");
	double t0 = now();
	pid_t pid = fork();
	if (pid < 0)
		die("fork");
	if (pid == 0) {
		close(fds[0]);
		close(fd);
		run_child(fds[1], cmd, 0);
	}
	close(fds[1]);
	for (;;) {
		ssize_t got = read(fds[0], data, sizeof data);
		double t = now();
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		if (write(fd, data, (size_t)got) != got)
			die(out);
		/* A piece is told apart by "Begin", "Write" or a dot at its end. */
		if (n < MAX_PIECES) {
			when[n] = t;
			kind[n] = (memmem(data, (size_t)got, "Begin", 5) ? PIECE_BEGIN : 0) |
				  (memchr(data, 'W', (size_t)got) ? PIECE_WRITE : 0) |
				  (data[got - 1] == '.' ? PIECE_DOT : 0);
			n++;
		}
	}
	double t1;
	int status = finish_child(pid, fd, t0, &t1);
	stamp_split(t0, t1, when, kind, n);
	return exit_code(status);
}

/* System calls fwinstall, ref and glibc's static start-up may make. */
static const struct { long nr; const char *name; int fd_arg; } names[] = {
#define S(n, f) { __NR_##n, #n, f }
	S(read, 1), S(write, 1), S(open, 0), S(openat, 0), S(close, 1),
	S(lseek, 1), S(_llseek, 1), S(ioctl, 1), S(fsync, 1),
	S(pread64, 1), S(pwrite64, 1), S(fstat64, 1), S(fstatat64, 0),
	S(statx, 0), S(brk, 0), S(mmap2, 0), S(munmap, 0), S(mprotect, 0),
	S(uname, 0), S(readlink, 0), S(set_tid_address, 0),
	S(set_robust_list, 0), S(rseq, 0), S(getrandom, 0),
	S(prlimit64, 0), S(ugetrlimit, 0), S(clock_gettime, 0),
	S(clock_gettime64, 0), S(exit_group, 0), S(exit, 0), S(execve, 0),
	S(rt_sigprocmask, 0), S(rt_sigaction, 0), S(getpid, 0),
	S(gettid, 0), S(tgkill, 0), S(futex, 0), S(readlinkat, 0),
	S(faccessat, 0), S(access, 0),
#undef S
	{ 0x0f0005, "ARM_set_tls", 0 },
};

static const char *syscall_name(long nr, int *fd_arg)
{
	for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
		if (names[i].nr == nr) {
			*fd_arg = names[i].fd_arg;
			return names[i].name;
		}
	*fd_arg = 0;
	return NULL;
}

/* One row per (call, fd, ioctl request), in order of first use. */
enum { MAX_ROWS = 128, PHASES = 5 };
static const char *phase_names[PHASES] = { "start-up", "erase", "copy", "verify", "end" };
static struct row { long nr, fd, req, count[PHASES]; } rows[MAX_ROWS];
static int nrows;

static void count(long nr, long fd, long req, int phase)
{
	int fd_arg;

	syscall_name(nr, &fd_arg);
	if (!fd_arg)
		fd = -1;
	if (nr != __NR_ioctl)
		req = 0;
	for (int i = 0; i < nrows; i++)
		if (rows[i].nr == nr && rows[i].fd == fd && rows[i].req == req) {
			rows[i].count[phase]++;
			return;
		}
	if (nrows == MAX_ROWS) {
		fprintf(stderr, "probe: too many kinds of calls\n");
		exit(2);
	}
	rows[nrows] = (struct row){ .nr = nr, .fd = fd, .req = req };
	rows[nrows++].count[phase] = 1;
}

/*
 * Phases, from the calls themselves: erase from the first MEMERASE, copy
 * from the first call after it that is neither a MEMERASE nor a write to
 * standard output (the dots and the copy's heading): the lseek of the
 * image, or the first write to the device when the component is held in
 * memory; verify from the first pread64, end from the first other call
 * after that.
 */
static int next_phase(int phase, long nr, long fd, long req)
{
	if (phase == 0 && nr == __NR_ioctl && (unsigned long)req == MEMERASE)
		return 1;
	if (phase == 1 && !(nr == __NR_ioctl && (unsigned long)req == MEMERASE) &&
	    !(nr == __NR_write && fd == 1))
		return 2;
	if (phase == 2 && nr == __NR_pread64)
		return 3;
	if (phase == 3 && nr != __NR_pread64)
		return 4;
	return phase;
}

static void status_field(pid_t pid, const char *field, char *value, size_t size)
{
	char path[64], line[256];
	size_t flen = strlen(field);

	snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
	snprintf(value, size, "?");
	FILE *f = fopen(path, "r");
	if (!f)
		return;
	while (fgets(line, sizeof line, f))
		if (strncmp(line, field, flen) == 0 && line[flen] == ':') {
			char *v = line + flen + 1;
			v += strspn(v, " \t");
			v[strcspn(v, "\n")] = '\0';
			snprintf(value, size, "%s", v);
			break;
		}
	fclose(f);
}

static void print_trace(const char *hwm, const char *peak, int status)
{
	long total[PHASES] = { 0 }, all = 0;
	int fd_arg;

	fprintf(result, "%-22s %4s %9s %9s %9s %9s %9s %9s\n", "call", "fd",
		phase_names[0], phase_names[1], phase_names[2], phase_names[3],
		phase_names[4], "all");
	for (int i = 0; i < nrows; i++) {
		const struct row *r = &rows[i];
		const char *name = syscall_name(r->nr, &fd_arg);
		char label[40], fd[16];
		long sum = 0;

		if (name && r->nr == __NR_ioctl)
			snprintf(label, sizeof label, "ioctl %s",
				 (unsigned long)r->req == MEMERASE ? "MEMERASE" :
				 (unsigned long)r->req == MEMGETINFO ? "MEMGETINFO" : "other");
		else if (name)
			snprintf(label, sizeof label, "%s", name);
		else
			snprintf(label, sizeof label, "syscall %ld", r->nr);
		snprintf(fd, sizeof fd, r->fd < 0 ? "-" : "%ld", r->fd);
		fprintf(result, "%-22s %4s", label, fd);
		for (int p = 0; p < PHASES; p++) {
			fprintf(result, " %9ld", r->count[p]);
			total[p] += r->count[p];
			sum += r->count[p];
		}
		fprintf(result, " %9ld\n", sum);
		all += sum;
	}
	fprintf(result, "%-22s %4s", "total", "");
	for (int p = 0; p < PHASES; p++)
		fprintf(result, " %9ld", total[p]);
	fprintf(result, " %9ld\n", all);
	fprintf(result, "VmHWM %s VmPeak %s status %d\n", hwm, peak, exit_code(status));
}

static int do_trace(const char *out, char **cmd)
{
	int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		die(out);
	pid_t pid = fork();
	if (pid < 0)
		die("fork");
	if (pid == 0)
		run_child(fd, cmd, 1);
	close(fd);

	int status;
	if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
		die("first stop");
	if (ptrace(PTRACE_SETOPTIONS, pid, 0,
		   PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC |
		   PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0)
		die("PTRACE_SETOPTIONS");

	int entry = 1, counting = 0, phase = 0, sig = 0;
	char hwm[64] = "?", peak[64] = "?";
	for (;;) {
		if (ptrace(PTRACE_SYSCALL, pid, 0, sig) != 0)
			die("PTRACE_SYSCALL");
		sig = 0;
		if (waitpid(pid, &status, 0) != pid)
			die("waitpid");
		if (WIFEXITED(status) || WIFSIGNALED(status))
			break;
		if (!WIFSTOPPED(status))
			continue;
		int stopsig = WSTOPSIG(status);
		if (stopsig == (SIGTRAP | 0x80)) {
			if (entry) {
				struct pt_regs regs;
				if (ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0)
					die("PTRACE_GETREGS");
				long nr = regs.ARM_r7;
				if (nr == __NR_execve)
					counting = 1;
				if (counting) {
					phase = next_phase(phase, nr, (long)regs.ARM_r0, (long)regs.ARM_r1);
					count(nr, (long)regs.ARM_r0, (long)regs.ARM_r1, phase);
				}
			}
			entry = !entry;
		} else if (stopsig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
			status_field(pid, "VmHWM", hwm, sizeof hwm);
			status_field(pid, "VmPeak", peak, sizeof peak);
		} else if (stopsig == SIGTRAP && (status >> 16) != 0) {
			/* PTRACE_EVENT_EXEC: between execve's entry and exit. */
		} else {
			sig = stopsig; /* a real signal: deliver it */
		}
	}
	print_trace(hwm, peak, status);
	return exit_code(status);
}

int main(int argc, char **argv)
{
	if (argc < 5) {
		fprintf(stderr, "usage: probe time|stamp|trace RESULT OUT CMD [ARG...]\n");
		return 2;
	}
	result = fopen(argv[2], "we"); /* close-on-exec: CMD gets fds from 3 on */
	if (!result)
		die(argv[2]);
	int rc;
	if (strcmp(argv[1], "time") == 0)
		rc = do_time(argv[3], argv + 4);
	else if (strcmp(argv[1], "stamp") == 0)
		rc = do_stamp(argv[3], argv + 4);
	else if (strcmp(argv[1], "trace") == 0)
		rc = do_trace(argv[3], argv + 4);
	else {
		fprintf(stderr, "probe: unknown mode %s\n", argv[1]);
		return 2;
	}
	if (fclose(result) != 0)
		die(argv[2]);
	return rc;
}
