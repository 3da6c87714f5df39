// SPDX-License-Identifier: MIT
// Stop signals once the erase has begun: the partition can no longer be
// left as it was, so the run ends saying what it holds. The message's
// start is made before the erase; the handler only copies it, the
// signal's name and the phase's words into one buffer, writes it and
// exits, all async-signal-safe.
#include "stop.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "../fatal.h"

enum { STOP_MESSAGE_SIZE = 320 };

// Every catchable signal whose default action ends the process, but for
// SIGHUP and SIGPIPE (ignored for the whole run) and SIGABRT, SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGSYS: those come from the
// program's own faults (a failed assertion must still abort). The
// real-time signals are added from SIGRTMIN on.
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

static char message_start[STOP_MESSAGE_SIZE];
static volatile sig_atomic_t phase = STOP_IN_ERASE_OR_COPY;
// The actions before catch_stop_signals(), by signal number.
static struct sigaction old_action[_NSIG];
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
	if (k > 0) {
		buf[n++] = '+';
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

static void catch_signal(int sig)
{
	struct sigaction sa = {};

	if (sigaction(sig, nullptr, &old_action[sig]) != 0 ||
	    old_action[sig].sa_handler == SIG_IGN)
		return;
	sa.sa_handler = on_stop;
	sigfillset(&sa.sa_mask);	// one message, whatever else arrives
	caught[sig] = sigaction(sig, &sa, nullptr) == 0;
}

void catch_stop_signals(const char *device_path)
{
	snprintf(message_start, sizeof message_start, "\n%s: %s: stopped by ",
		 progname, device_path);
	phase = STOP_IN_ERASE_OR_COPY;
	for (int i = 0; i < NR_STOP_SIGNALS; i++)
		catch_signal(stop_signals[i].sig);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		catch_signal(sig);
}

void set_stop_phase(enum stop_phase p)
{
	phase = p;
}

void release_stop_signals(void)
{
	for (int sig = 1; sig < _NSIG; sig++) {
		if (caught[sig])
			sigaction(sig, &old_action[sig], nullptr);
		caught[sig] = false;
	}
}
