// SPDX-License-Identifier: MIT
// Stop signals once the erase has begun: the partition can no longer be
// left as it was, so the run ends saying what it holds. The message's
// start is made before the erase; the handler only copies it, the
// signal's name and the phase's words into one buffer, writes it and
// exits, all async-signal-safe.
#include "stop.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "../fwinstall/fatal.h"

enum { STOP_MESSAGE_SIZE = 320 };

// Every catchable signal whose default action ends the process, but for
// SIGHUP and SIGPIPE (ignored for the whole run) and SIGABRT, SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGSYS: those come from the
// program's own faults (a failed assertion must still abort). The
// real-time signals are added, all of the kernel's: from 32 on.
static const struct {
	int sig;
	const char *name;
} stop_signals[] = {
	{ SIGINT, "SIGINT" },	{ SIGQUIT, "SIGQUIT" },	  { SIGTERM, "SIGTERM" },
	{ SIGUSR1, "SIGUSR1" }, { SIGUSR2, "SIGUSR2" },	  { SIGALRM, "SIGALRM" },
	{ SIGVTALRM, "SIGVTALRM" }, { SIGPROF, "SIGPROF" }, { SIGXCPU, "SIGXCPU" },
	{ SIGXFSZ, "SIGXFSZ" }, { SIGIO, "SIGIO" },	  { SIGPWR, "SIGPWR" },
	{ SIGSTKFLT, "SIGSTKFLT" },
};
enum { NR_STOP_SIGNALS = sizeof stop_signals / sizeof stop_signals[0] };

static const char *phase_text(enum stop_phase p)
{
	switch (p) {
	case STOP_IN_ERASE_OR_COPY:
		return ": the partition is left erased and partly written\n";
	case STOP_IN_READBACK:
		return ": the component is written in full but not yet checked\n";
	}
	return "\n";
}

// The kernel's real-time signals begin at 32; the C library keeps the
// first two for its threads, puts SIGRTMIN above them and refuses them to
// sigaction(). They end a process all the same, so every action is set
// through the system call itself, in the kernel's struct sigaction (the
// same on arm, arm64 and x86-64: the kernel's 64 signals in the mask).
enum { KERNEL_RTMIN = 32 };
static_assert(_NSIG == 65, "the kernel's 64 signals");
struct kernel_action {
	void (*handler)(int);
	unsigned long flags;
	void (*restorer)(void);
	uint32_t mask[2];
};

static int kernel_sigaction(int sig, const struct kernel_action *act,
			    struct kernel_action *old)
{
	return (int)syscall(SYS_rt_sigaction, sig, act, old, sizeof act->mask);
}

static char message_start[STOP_MESSAGE_SIZE];
static volatile sig_atomic_t phase = STOP_IN_ERASE_OR_COPY;
// The actions before catch_stop_signals(), by signal number.
static struct kernel_action old_action[_NSIG];
static bool caught[_NSIG];

// Copies s after the n bytes in buf, as far as it fits.
static size_t append(char *buf, size_t n, size_t size, const char *s)
{
	while (*s && n < size)
		buf[n++] = *s++;
	return n;
}

int stop_signal_name(int sig, char *buf)
{
	int n;

	for (int i = 0; i < NR_STOP_SIGNALS; i++) {
		if (stop_signals[i].sig == sig) {
			n = (int)append(buf, 0, STOP_NAME_SIZE - 1, stop_signals[i].name);
			buf[n] = '\0';
			return n;
		}
	}
	n = (int)append(buf, 0, STOP_NAME_SIZE - 1, "SIGRTMIN");
	int k = sig - SIGRTMIN;
	if (k < 0) {	// the C library's own, below its SIGRTMIN
		buf[n++] = '-';
		k = -k;
	} else if (k > 0) {
		buf[n++] = '+';
	}
	if (k > 0) {
		if (k >= 10)
			buf[n++] = (char)('0' + k / 10 % 10);
		buf[n++] = (char)('0' + k % 10);
	}
	buf[n] = '\0';
	return n;
}

static void on_stop(int sig)
{
	char msg[STOP_MESSAGE_SIZE + 128], name[STOP_NAME_SIZE];
	size_t n = append(msg, 0, sizeof msg, message_start);

	stop_signal_name(sig, name);
	n = append(msg, n, sizeof msg, name);
	n = append(msg, n, sizeof msg, phase_text((enum stop_phase)phase));
	ssize_t r = write(STDERR_FILENO, msg, n);

	(void)r;	// nothing more can be done about a lost message
	_exit(128 + sig);
}

// The action the handler is set with: as the C library sets it (its
// flags and the restorer the kernel needs on some architectures), taken
// back from the kernel, with every signal blocked while it runs, the C
// library's own too: one message, whatever else arrives.
static bool make_stop_action(struct kernel_action *act)
{
	struct kernel_action before;
	struct sigaction sa = {};
	sigset_t all, was;
	const int scratch = SIGRTMIN;	// set back before it can arrive

	sa.sa_handler = on_stop;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &was);
	bool made = kernel_sigaction(scratch, nullptr, &before) == 0 &&
		    sigaction(scratch, &sa, nullptr) == 0;
	if (made) {
		made = kernel_sigaction(scratch, nullptr, act) == 0;
		kernel_sigaction(scratch, &before, nullptr);
	}
	sigprocmask(SIG_SETMASK, &was, nullptr);
	act->mask[0] = act->mask[1] = UINT32_MAX;
	return made && act->handler == on_stop;
}

static void catch_signal(int sig, const struct kernel_action *act)
{
	if (kernel_sigaction(sig, nullptr, &old_action[sig]) != 0 ||
	    old_action[sig].handler == SIG_IGN)
		return;
	caught[sig] = kernel_sigaction(sig, act, nullptr) == 0;
}

void catch_stop_signals(const char *device_path)
{
	struct kernel_action act;

	snprintf(message_start, sizeof message_start, "\n%s: %s: stopped by ",
		 progname, device_path);
	phase = STOP_IN_ERASE_OR_COPY;
	if (!make_stop_action(&act))
		return;	// not seen: sigaction() works for every signal it knows
	for (int i = 0; i < NR_STOP_SIGNALS; i++)
		catch_signal(stop_signals[i].sig, &act);
	for (int sig = KERNEL_RTMIN; sig <= SIGRTMAX; sig++)
		catch_signal(sig, &act);
}

void set_stop_phase(enum stop_phase p)
{
	phase = p;
}

void release_stop_signals(void)
{
	for (int sig = 1; sig < _NSIG; sig++) {
		if (caught[sig])
			kernel_sigaction(sig, &old_action[sig], nullptr);
		caught[sig] = false;
	}
}
