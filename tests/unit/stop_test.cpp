// SPDX-License-Identifier: MIT
#include "mtd/stop.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_file.h"

namespace {

TEST(Stop, SignalNames)
{
	const struct { int sig; const char *name; } cases[] = {
		{ SIGINT, "SIGINT" }, { SIGQUIT, "SIGQUIT" }, { SIGUSR1, "SIGUSR1" },
		{ SIGALRM, "SIGALRM" }, { SIGXFSZ, "SIGXFSZ" }, { SIGRTMIN, "SIGRTMIN" },
		{ SIGRTMIN + 3, "SIGRTMIN+3" }, { SIGRTMIN + 12, "SIGRTMIN+12" },
		// the ends of the kernel's range: the C library's own two below
		// its SIGRTMIN, and SIGRTMAX
		{ 32, "SIGRTMIN-2" }, { 33, "SIGRTMIN-1" }, { SIGRTMAX, "SIGRTMIN+30" },
	};
	ASSERT_EQ(SIGRTMIN, 34) << "the C library keeps 32 and 33";
	for (auto c : cases) {
		char buf[STOP_NAME_SIZE];
		memset(buf, 'x', sizeof buf);	// no terminator left over
		int n = stop_signal_name(c.sig, buf);
		EXPECT_STREQ(buf, c.name);
		EXPECT_EQ(n, (int)strlen(c.name));
	}
}

// A child that arms the handlers, enters phase and sends itself sig
// (kill: raise() refuses the C library's own signals): its standard
// error and how it ended.
std::string stopped_child(int sig, enum stop_phase phase, int *status)
{
	return stderr_of_child([&] {
		catch_stop_signals("/dev/mtd/9");
		set_stop_phase(phase);
		kill(getpid(), sig);
	}, status);
}

// Whether sig can be sent here, as its default action shows in a child
// that sends it to itself: qemu-user can't pass the guest's last
// real-time signals on to the host.
bool can_send(int sig)
{
	int status;
	stderr_of_child([&] { kill(getpid(), sig); }, &status);
	return WIFSIGNALED(status);
}

TEST(Stop, MessageSaysWhatThePartitionHolds)
{
	const struct { int sig; enum stop_phase phase; const char *message; } cases[] = {
		{ SIGQUIT, STOP_IN_ERASE_OR_COPY, "stopped by SIGQUIT: the partition is left erased and partly written" },
		{ SIGUSR1, STOP_IN_ERASE_OR_COPY, "stopped by SIGUSR1: the partition is left erased and partly written" },
		{ SIGALRM, STOP_IN_ERASE_OR_COPY, "stopped by SIGALRM: the partition is left erased and partly written" },
		{ SIGINT, STOP_IN_READBACK, "stopped by SIGINT: the component is written in full but not yet checked" },
		{ SIGRTMIN + 1, STOP_IN_READBACK, "stopped by SIGRTMIN+1: the component is written in full but not yet checked" },
		// the real-time range's ends: the kernel's first two, which the C
		// library keeps below its SIGRTMIN, its SIGRTMIN and SIGRTMAX
		{ 32, STOP_IN_ERASE_OR_COPY, "stopped by SIGRTMIN-2: the partition is left erased and partly written" },
		{ 33, STOP_IN_READBACK, "stopped by SIGRTMIN-1: the component is written in full but not yet checked" },
		{ SIGRTMIN, STOP_IN_ERASE_OR_COPY, "stopped by SIGRTMIN: the partition is left erased and partly written" },
		{ SIGRTMAX, STOP_IN_ERASE_OR_COPY, "stopped by SIGRTMIN+30: the partition is left erased and partly written" },
	};
	std::string unsent;
	for (auto c : cases) {
		if (!can_send(c.sig)) {
			unsent += ' ';
			unsent += std::to_string(c.sig);
			continue;
		}
		int status;
		std::string got = stopped_child(c.sig, c.phase, &status);
		EXPECT_EQ(got, std::string("\nfwinstall: /dev/mtd/9: ") + c.message + "\n");
		ASSERT_TRUE(WIFEXITED(status)) << c.message;
		EXPECT_EQ(WEXITSTATUS(status), (128 + c.sig) & 0xff) << c.message;
	}
	if (!unsent.empty())
		GTEST_SKIP() << "signals that can't be sent here:" << unsent;
}

// The program's own faults keep their default action: a failed assertion
// must still abort.
TEST(Stop, FaultsAreNotCaught)
{
	int status;
	std::string got = stopped_child(SIGABRT, STOP_IN_ERASE_OR_COPY, &status);
	// (qemu-user reports the signal itself)
	EXPECT_EQ(got.find("stopped by"), std::string::npos) << got;
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

} // namespace
