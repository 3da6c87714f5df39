// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "memroom.h"

namespace {

// Checks how much memory a component may take, working on texts passed in as strings rather than
// on the running system's files. One test reads MemAvailable, one finds the process's cgroup path,
// and the last turns limit and usage into room and applies the rule to both figures. Throughout,
// -1 stands for an unknown or unlimited amount.
TEST(MemoryRoom, MemAvailable)
{
	EXPECT_EQ(meminfo_available("MemTotal:  1000 kB\nMemFree:  500 kB\nMemAvailable:  300 kB\n"),
		  300 * 1024);
	// MemFree is not taken in its place.
	EXPECT_EQ(meminfo_available("MemTotal:  1000 kB\nMemFree:  500 kB\n"), -1);
	EXPECT_EQ(meminfo_available("MemAvailable: x kB\n"), -1);
}

TEST(MemoryRoom, CgroupPaths)
{
	const struct {
		const char *what, *text;
		bool v2;
		const char *path;	// nullptr: none
	} cases[] = {
		{ "v2", "0::/small\n", true, "/small" },
		{ "v2, the root", "0::/\n", true, "/" },
		{ "v2 after v1 lines", "3:cpu:/a\n0::/b/c\n", true, "/b/c" },
		{ "no v2 line", "3:memory:/a\n", true, nullptr },
		{ "v1 memory", "4:cpu,cpuacct:/x\n3:memory:/a/b\n", false, "/a/b" },
		{ "v1 memory among others", "3:blkio,memory:/m\n", false, "/m" },
		{ "v1 no memory", "4:cpu:/x\n0::/y\n", false, nullptr },
		{ "v1: memory_x is no memory", "3:memory_x:/m\n", false, nullptr },
		{ "empty", "", true, nullptr },
	};
	for (const auto &c : cases) {
		char path[64] = "";
		bool got = c.v2 ? cgroup2_path(c.text, path, sizeof path)
				: cgroup1_memory_path(c.text, path, sizeof path);
		EXPECT_EQ(got, c.path != nullptr) << c.what;
		// The path is compared only where one is expected.
		if (c.path) {
			EXPECT_STREQ(path, c.path) << c.what;
		}
	}
}

TEST(MemoryRoom, Rule)
{
	EXPECT_EQ(cgroup_room("max\n", "1000\n"), -1);
	EXPECT_EQ(cgroup_room("67108864\n", "1048576\n"), 67108864 - 1048576);
	// Usage above the limit leaves no room, never a negative figure that could pass for unknown.
	EXPECT_EQ(cgroup_room("1000\n", "2000\n"), 0);
	EXPECT_EQ(cgroup_room("9223372036854771712\n", "1000\n"), -1);	// v1's no limit
	EXPECT_EQ(cgroup_room("x\n", "1000\n"), -1);

	// The smaller known figure counts, and half of it may be used: with 2000, a length of 1000
	// fits and 1001 does not.
	const struct {
		const char *what;
		struct memory_room r;
		int64_t len;
		bool holds;
	} cases[] = {
		{ "half of MemAvailable", { 2000, -1 }, 1000, true },
		{ "more than half", { 2000, -1 }, 1001, false },
		{ "the cgroup is smaller", { 1 << 30, 2000 }, 1001, false },
		{ "the cgroup's half", { 1 << 30, 2000 }, 1000, true },
		{ "MemAvailable is smaller", { 2000, 1 << 30 }, 1001, false },
		{ "only the cgroup known", { -1, 2000 }, 1000, true },
		{ "nothing known", { -1, -1 }, 1, false },
		{ "nothing left", { 0, -1 }, 1, false },
		{ "an empty component in no room", { 0, 0 }, 0, true },
	};
	for (const auto &c : cases)
		EXPECT_EQ(room_holds(&c.r, c.len), c.holds) << c.what;
}

} // namespace
