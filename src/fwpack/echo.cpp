// SPDX-License-Identifier: MIT
#include "echo.h"

#include <atomic>
#include <csignal>
#include <termios.h>

// What echo_off() changed, for the signal handler too: saved_fd is set
// only once saved is complete, and is -1 while nothing is to be put back.
static struct termios saved;
static volatile sig_atomic_t saved_fd = -1;

bool echo_off(int fd)
{
	struct termios quiet;

	if (tcgetattr(fd, &saved) != 0)
		return false;
	quiet = saved;
	quiet.c_lflag &= ~(tcflag_t)ECHO;
	std::atomic_signal_fence(std::memory_order_seq_cst);
	saved_fd = fd;
	// TCSANOW: what was typed ahead is kept, not thrown away.
	if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
		saved_fd = -1;
		return false;
	}
	return true;
}

void echo_restore(void)
{
	int fd = saved_fd;

	if (fd < 0)
		return;
	(void)tcsetattr(fd, TCSANOW, &saved);	// async-signal-safe
	saved_fd = -1;
}
