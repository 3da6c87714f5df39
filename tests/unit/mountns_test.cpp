// SPDX-License-Identifier: MIT
#include "mtd/mountns.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// One process per namespace: the first one listed.
TEST(MountNamespaces, OnePerNamespace)
{
	// Must start zeroed, as an empty list.
	struct ns_list l = {};
	const struct {
		dev_t dev;
		ino_t ino;
		int pid;
		bool added;
	} steps[] = {
		{ 4, 100, 1, true }, { 4, 100, 7, false }, { 4, 101, 8, true },
		{ 5, 100, 9, true }, { 4, 101, 10, false },
	};
	// Device and inode together identify a namespace: inode 100 is new again on device 5, while a
	// repeated pair is refused and keeps its first pid.
	for (const auto &s : steps)
		EXPECT_EQ(ns_list_add(&l, s.dev, s.ino, s.pid), s.added) << s.pid;
	ASSERT_EQ(l.count, 3);
	EXPECT_EQ(l.ns[0].pid, 1);
	EXPECT_EQ(l.ns[1].pid, 8);
	EXPECT_EQ(l.ns[2].pid, 9);
	for (int i = 0; i < 40; i++)	// it grows
		EXPECT_TRUE(ns_list_add(&l, 6, (ino_t)i, 100 + i));
	// The 3 from before and 40 new inodes on device 6.
	EXPECT_EQ(l.count, 43);
	ns_list_free(&l);
	EXPECT_EQ(l.count, 0);
}

TEST(MountNamespaces, ProcessName)
{
	char name[64];

	process_name(getpid(), name, sizeof name);
	EXPECT_STRNE(name, "?");
	EXPECT_STRNE(name, "");
	// No process has a negative id, so the name falls back to "?".
	process_name(-5, name, sizeof name);
	EXPECT_STREQ(name, "?");
}

} // namespace
