// SPDX-License-Identifier: MIT
// Replacing fwpack's output file atomically: a temporary file beside the
// target with the target's mode (and owner, for root), removed when a
// stop signal arrives, renamed over the target only when complete, then
// the directory synced.
#include "output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "echo.h"
#include "fail.h"

// The one temporary file of a run is removed when a signal that would
// end fwpack arrives while it exists; temp_live changes only while those
// signals are blocked.
static char temp_path[PATH_MAX];
static volatile sig_atomic_t temp_live;

static void on_stop_signal(int sig)
{
	echo_restore();	// stopped at the passphrase prompt
	if (temp_live)
		unlink(temp_path);
	temp_live = 0;
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);	// delivered when the handler returns: ends as before
}

// Every signal whose default action ends the process and that comes
// from outside it (kill, the terminal, a timer, a resource limit such
// as ulimit -f, a closed pipe), plus the real-time signals. The signals
// of a fault in fwpack itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGABRT, SIGSYS) keep their default action, core dump and sanitizer
// report untouched.
static const int stop_signals[] = {
	SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
	SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
	SIGSTKFLT,
#endif
#ifdef SIGPWR
	SIGPWR,
#endif
};

static void stop_signal_set(sigset_t *set)
{
	sigemptyset(set);
	for (int sig : stop_signals)
		sigaddset(set, sig);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		sigaddset(set, sig);
}

void remove_temp_on_stop_signals(void)
{
	struct sigaction sa = {};

	sa.sa_handler = on_stop_signal;
	stop_signal_set(&sa.sa_mask);	// one handler at a time
	for (int sig = 1; sig < NSIG; sig++) {
		struct sigaction old;

		if (sigismember(&sa.sa_mask, sig) != 1 || sigaction(sig, nullptr, &old) < 0 ||
		    old.sa_handler == SIG_IGN)
			continue;
		sigaction(sig, &sa, nullptr);
	}
}

static void block_stop_signals(sigset_t *old)
{
	sigset_t set;

	stop_signal_set(&set);
	sigprocmask(SIG_BLOCK, &set, old);
}

// The temporary file is gone or renamed: nothing is left to remove.
static void end_temp(const sigset_t *old, bool remove)
{
	int e = errno;

	if (remove)
		unlink(temp_path);
	temp_live = 0;
	sigprocmask(SIG_SETMASK, old, nullptr);
	errno = e;
}

static int make_temp(void)
{
	sigset_t old;

	block_stop_signals(&old);
	int fd = mkstemp(temp_path);
	temp_live = fd >= 0;
	sigprocmask(SIG_SETMASK, &old, nullptr);
	return fd;
}

void discard_temp(int fd)
{
	sigset_t old;

	close(fd);
	block_stop_signals(&old);
	end_temp(&old, true);
}

int open_temp(const char *target)
{
	const char *slash = strrchr(target, '/');
	int dir_len = slash ? (int)(slash - target + 1) : 0;
	const char *base = slash ? slash + 1 : target;

	if (snprintf(temp_path, PATH_MAX, "%.*s.%s.XXXXXX", dir_len, target, base) >= PATH_MAX) {
		errno = ENAMETOOLONG;
		return -1;
	}
	int fd = make_temp();
	if (fd < 0)
		return -1;
	// mkstemp makes it private; a new image gets the usual mode, one that
	// replaces a file gets that file's mode (a private image stays
	// private), and its owner and group when root replaces it. The owner
	// comes first: a change of owner clears the set-ID bits.
	struct stat st;
	mode_t mode;
	if (stat(target, &st) == 0 && S_ISREG(st.st_mode)) {
		if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) < 0) {
			int e = errno;

			discard_temp(fd);
			errno = e;
			return TEMP_OWNER_FAILED;
		}
		mode = st.st_mode & 07777;
	} else {
		mode_t mask = umask(0);

		umask(mask);
		mode = 0666 & ~mask;
	}
	if (fchmod(fd, mode) < 0) {
		discard_temp(fd);
		return -1;
	}
	return fd;
}

int temp_failure(int r, const char *target)
{
	if (r == TEMP_OWNER_FAILED)
		return fail("can't keep the owner and group of %s: %s",
			    target, strerror(errno));
	return fail("can't create a temporary file for %s: %s", target,
		    strerror(errno));
}

// The directory entry of the rename is made durable too; a failure
// there does not undo an image that is already in place.
static void sync_dir(const char *target)
{
	const char *slash = strrchr(target, '/');
	char dir[PATH_MAX];

	snprintf(dir, sizeof dir, "%.*s", slash ? (int)(slash - target + 1) : 1,
		 slash ? target : ".");
	int fd = open(dir, O_RDONLY | O_DIRECTORY);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

int commit_temp(int fd, const char *target)
{
	sigset_t old;

	if (fsync(fd) < 0) {
		fail("write error on %s: %s", target, strerror(errno));
		discard_temp(fd);
		return 1;
	}
	if (close(fd) < 0) {
		fail("write error on %s: %s", target, strerror(errno));
		block_stop_signals(&old);
		end_temp(&old, true);
		return 1;
	}
	block_stop_signals(&old);
	if (rename(temp_path, target) < 0) {
		fail("can't rename %s to %s: %s", temp_path, target, strerror(errno));
		end_temp(&old, true);
		return 1;
	}
	end_temp(&old, false);
	sync_dir(target);
	return 0;
}
