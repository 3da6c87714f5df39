// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM once the erase has begun: the partition can no
// longer be left as it was, so the run ends saying so. The messages are
// made before the erase; the handler only writes one and exits, both
// async-signal-safe.
#include "stop.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "../fatal.h"

enum { STOP_MESSAGE_SIZE = 256 };

static char int_message[STOP_MESSAGE_SIZE], term_message[STOP_MESSAGE_SIZE];
static int int_len, term_len;
static struct sigaction old_int, old_term;

static void on_stop(int sig)
{
	const char *m = sig == SIGINT ? int_message : term_message;
	ssize_t r = write(STDERR_FILENO, m, (size_t)(sig == SIGINT ? int_len : term_len));

	(void)r;	// nothing more can be done about a lost message
	_exit(128 + sig);
}

static int stop_message(char *buf, const char *device_path, const char *sig)
{
	int n = snprintf(buf, STOP_MESSAGE_SIZE,
			 "\n%s: %s: stopped by %s: the partition is left erased and partly written\n",
			 progname, device_path, sig);

	return n < STOP_MESSAGE_SIZE ? n : STOP_MESSAGE_SIZE - 1;
}

// A signal that was ignored when the process started stays ignored.
static void catch_signal(int sig, struct sigaction *old)
{
	struct sigaction sa = {};

	sigaction(sig, nullptr, old);
	if (old->sa_handler == SIG_IGN)
		return;
	sa.sa_handler = on_stop;
	sigemptyset(&sa.sa_mask);
	sigaddset(&sa.sa_mask, SIGINT);
	sigaddset(&sa.sa_mask, SIGTERM);
	sigaction(sig, &sa, nullptr);
}

void catch_stop_signals(const char *device_path)
{
	int_len = stop_message(int_message, device_path, "SIGINT");
	term_len = stop_message(term_message, device_path, "SIGTERM");
	catch_signal(SIGINT, &old_int);
	catch_signal(SIGTERM, &old_term);
}

void release_stop_signals(void)
{
	sigaction(SIGINT, &old_int, nullptr);
	sigaction(SIGTERM, &old_term, nullptr);
}
