// SPDX-License-Identifier: MIT
// fwpack's atomic output: the temporary file beside the target, its mode
// and owner, the rename, and the clean-up on a failure or a stop signal.
#include "fwpack/output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "temp_file.h"

namespace {

// A scratch directory, removed with what it holds.
struct scratch {
	char dir[64];
};

std::string in_dir(const scratch *s, const char *name)
{
	return std::string(s->dir) + "/" + name;
}

// A new scratch directory, and the path of name in it.
std::string make_dir(scratch *s, const char *name)
{
	strcpy(s->dir, "/tmp/fwpack-output-XXXXXX");
	EXPECT_TRUE(mkdtemp(s->dir)) << strerror(errno);
	return in_dir(s, name);
}

// The names in the directory, sorted.
std::vector<std::string> entries(const scratch *s)
{
	std::vector<std::string> names;
	DIR *d = opendir(s->dir);

	if (!d)
		return { "no directory" };
	for (struct dirent *e; (e = readdir(d));)
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
			names.push_back(e->d_name);
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

void drop_dir(scratch *s)
{
	for (const std::string &name : entries(s)) {
		std::string path = in_dir(s, name.c_str());
		if (rmdir(path.c_str()) != 0)
			unlink(path.c_str());
	}
	rmdir(s->dir);
}

void write_file(const std::string &path, const std::string &bytes, mode_t mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
	ASSERT_EQ(fchmod(fd, mode), 0);
	close(fd);
}

std::string read_file(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		return "no file";
	std::string s = file_contents(fd);
	close(fd);
	return s;
}

mode_t mode_of(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : (mode_t)-1;
}

// The output goes to ".NAME.XXXXXX" beside the target; committed, it is
// the target, with the usual mode, and nothing else is left.
TEST(Output, NewFileAppearsWhole)
{
	scratch s;
	std::string target = make_dir(&s, "new.img");
	mode_t mask = umask(027);

	int fd = open_temp(target.c_str());
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "abc", 3), 3);
	std::vector<std::string> during = entries(&s);
	ASSERT_EQ(during.size(), 1u);
	EXPECT_EQ(during[0].substr(0, 9), ".new.img.");
	EXPECT_EQ(during[0].size(), 15u);
	EXPECT_EQ(commit_temp(fd, target.c_str()), 0);
	umask(mask);
	EXPECT_EQ(read_file(target), "abc");
	EXPECT_EQ(mode_of(target), 0640u);
	EXPECT_EQ(entries(&s), std::vector<std::string>{ "new.img" });
	drop_dir(&s);
}

// A replaced file keeps its mode (a private image stays private), and is
// replaced by the rename: a reader of the old file keeps the old bytes.
TEST(Output, ReplacedFileKeepsItsModeAndReadersTheirBytes)
{
	scratch s;
	std::string target = make_dir(&s, "t.img");
	ASSERT_NO_FATAL_FAILURE(write_file(target, "old bytes", 0600));
	int reader = open(target.c_str(), O_RDONLY);
	ASSERT_GE(reader, 0);

	int fd = open_temp(target.c_str());
	ASSERT_GE(fd, 0);
	EXPECT_EQ(read_file(target), "old bytes");
	ASSERT_EQ(write(fd, "new", 3), 3);
	EXPECT_EQ(commit_temp(fd, target.c_str()), 0);
	EXPECT_EQ(read_file(target), "new");
	EXPECT_EQ(mode_of(target), 0600u);
	EXPECT_EQ(file_contents(reader), "old bytes");
	EXPECT_EQ(entries(&s), std::vector<std::string>{ "t.img" });
	close(reader);
	drop_dir(&s);
}

TEST(Output, DiscardLeavesTheTargetAsItWas)
{
	scratch s;
	std::string target = make_dir(&s, "t.img");
	ASSERT_NO_FATAL_FAILURE(write_file(target, "old", 0644));

	int fd = open_temp(target.c_str());
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "half", 4), 4);
	discard_temp(fd);
	EXPECT_EQ(read_file(target), "old");
	EXPECT_EQ(entries(&s), std::vector<std::string>{ "t.img" });
	drop_dir(&s);
}

// Root replacing another user's file keeps its owner, group and set-ID
// bits: the owner is set first, as a change of owner clears those bits.
TEST(Output, RootKeepsOwnerGroupAndSetIdBits)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to give a file away";
	scratch s;
	std::string target = make_dir(&s, "t.img");
	ASSERT_NO_FATAL_FAILURE(write_file(target, "old", 0644));
	ASSERT_EQ(chown(target.c_str(), 1234, 5678), 0);
	ASSERT_EQ(chmod(target.c_str(), 06750), 0);

	int fd = open_temp(target.c_str());
	ASSERT_GE(fd, 0);
	EXPECT_EQ(commit_temp(fd, target.c_str()), 0);
	struct stat st;
	ASSERT_EQ(stat(target.c_str(), &st), 0);
	EXPECT_EQ(st.st_uid, 1234u);
	EXPECT_EQ(st.st_gid, 5678u);
	EXPECT_EQ(st.st_mode & 07777, 06750u);
	drop_dir(&s);
}

// Each failure says what failed, in one line, and leaves no temporary
// file behind.
TEST(Output, FailuresSayWhyAndLeaveNothing)
{
	scratch s;
	std::string lost = make_dir(&s, "none/x.img");
	capture err;

	int r = open_temp(lost.c_str());
	EXPECT_EQ(r, -1);
	EXPECT_EQ(errno, ENOENT);
	ASSERT_NO_FATAL_FAILURE(begin_capture(&err, STDERR_FILENO));
	EXPECT_EQ(temp_failure(r, lost.c_str()), 1);
	EXPECT_EQ(end_capture(&err), "fwpack: can't create a temporary file for " + lost +
					     ": No such file or directory\n");

	std::string long_name = in_dir(&s, std::string(PATH_MAX, 'x').c_str());
	EXPECT_EQ(open_temp(long_name.c_str()), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);

	// The rename refuses to put the image over a directory.
	std::string dir = in_dir(&s, "sub");
	ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
	int fd = open_temp(dir.c_str());
	ASSERT_GE(fd, 0);
	ASSERT_NO_FATAL_FAILURE(begin_capture(&err, STDERR_FILENO));
	EXPECT_EQ(commit_temp(fd, dir.c_str()), 1);
	std::string said = end_capture(&err);
	std::string start = "fwpack: can't rename " + in_dir(&s, ".sub."),
		    end = " to " + dir + ": Is a directory\n";
	EXPECT_EQ(said.substr(0, start.size()), start) << said;
	EXPECT_EQ(said.size(), start.size() + 6 + end.size()) << said;
	EXPECT_TRUE(said.size() > end.size() &&
		    said.substr(said.size() - end.size()) == end) << said;
	EXPECT_EQ(entries(&s), std::vector<std::string>{ "sub" });
	drop_dir(&s);
}

// A stop signal while the temporary file exists removes it and still ends
// the process by that signal; a signal ignored from the start stays
// ignored.
TEST(Output, StopSignalRemovesTheTemporaryFile)
{
	scratch s;
	std::string target = make_dir(&s, "t.img");
	int ready[2];
	char c = 0;

	ASSERT_EQ(pipe(ready), 0);
	pid_t child = fork();
	if (child == 0) {
		(void)signal(SIGUSR1, SIG_IGN);
		remove_temp_on_stop_signals();
		c = open_temp(target.c_str()) >= 0 ? 'y' : 'n';
		(void)!write(ready[1], &c, 1);
		for (;;)
			pause();	// until a signal ends it
	}
	ASSERT_GT(child, 0);
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	EXPECT_EQ(c, 'y');
	EXPECT_EQ(entries(&s).size(), 1u);
	ASSERT_EQ(kill(child, SIGUSR1), 0);
	ASSERT_EQ(kill(child, SIGTERM), 0);
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGTERM);
	EXPECT_EQ(entries(&s), std::vector<std::string>{});
	close(ready[0]);
	close(ready[1]);
	drop_dir(&s);
}

} // namespace
