// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fwinstall/trust.h"

namespace {

// Checks trust decisions at three levels: one stat record, a chain of records from the root
// directory down, and real files under /tmp. The first two tests work on made-up modes and owners,
// with ME as the user who is asking, so they need no special files or rights. The last one creates
// its files as the effective user and passes that uid on. At each level root and the asking user
// are accepted as owners.
constexpr uid_t ME = 1000, OTHER = 1001;
constexpr mode_t DIR = S_IFDIR, REG = S_IFREG;

// The rows also fix which verdict wins when several could apply: mode 0777 is writable by group
// and others, and the group is reported. The sticky bit excuses write permission only on a
// directory above the target, so 01777 passes with ancestor true and is refused with it false. It
// excuses neither a foreign owner nor a writable file.
TEST(Trust, OneStep)
{
	const struct {
		const char *what;
		struct trust_stat st;
		// True for a step above the target. Such a step must be a directory whatever kind says, so
		// a regular file there gives TRUST_NOT_DIRECTORY even with TRUST_FILE.
		bool ancestor;
		enum trust_kind kind;
		enum trust_verdict want;
	} cases[] = {
		{ "root's directory", { DIR | 0755, 0 }, false, TRUST_DIRECTORY, TRUST_OK },
		{ "my directory", { DIR | 0700, ME }, false, TRUST_DIRECTORY, TRUST_OK },
		{ "another user's directory", { DIR | 0755, OTHER }, false, TRUST_DIRECTORY,
		  TRUST_OWNER },
		{ "group-writable directory", { DIR | 0775, 0 }, false, TRUST_DIRECTORY,
		  TRUST_GROUP_WRITABLE },
		{ "world-writable directory", { DIR | 0757, 0 }, false, TRUST_DIRECTORY,
		  TRUST_OTHER_WRITABLE },
		{ "mode 777 directory", { DIR | 0777, 0 }, false, TRUST_DIRECTORY,
		  TRUST_GROUP_WRITABLE },
		{ "sticky key directory", { DIR | 01777, 0 }, false, TRUST_DIRECTORY,
		  TRUST_GROUP_WRITABLE },
		{ "sticky directory above", { DIR | 01777, 0 }, true, TRUST_DIRECTORY, TRUST_OK },
		{ "sticky directory above a file", { DIR | 01777, 0 }, true, TRUST_FILE, TRUST_OK },
		{ "world-writable directory above", { DIR | 0777, 0 }, true, TRUST_FILE,
		  TRUST_GROUP_WRITABLE },
		{ "other-writable directory above", { DIR | 0757, 0 }, true, TRUST_DIRECTORY,
		  TRUST_OTHER_WRITABLE },
		{ "another user's sticky directory above", { DIR | 01777, OTHER }, true,
		  TRUST_FILE, TRUST_OWNER },
		{ "a file above", { REG | 0644, 0 }, true, TRUST_FILE, TRUST_NOT_DIRECTORY },
		{ "a file for the directory", { REG | 0644, 0 }, false, TRUST_DIRECTORY,
		  TRUST_NOT_DIRECTORY },
		{ "root's key file", { REG | 0644, 0 }, false, TRUST_FILE, TRUST_OK },
		{ "my key file", { REG | 0600, ME }, false, TRUST_FILE, TRUST_OK },
		{ "another user's key file", { REG | 0644, OTHER }, false, TRUST_FILE, TRUST_OWNER },
		{ "group-writable key file", { REG | 0664, 0 }, false, TRUST_FILE,
		  TRUST_GROUP_WRITABLE },
		{ "world-writable key file", { REG | 0646, 0 }, false, TRUST_FILE,
		  TRUST_OTHER_WRITABLE },
		{ "a directory for the key file", { DIR | 0755, 0 }, false, TRUST_FILE,
		  TRUST_NOT_REGULAR },
		{ "a FIFO for the key file", { S_IFIFO | 0644, 0 }, false, TRUST_FILE,
		  TRUST_NOT_REGULAR },
		{ "a sticky key file", { REG | 01646, 0 }, false, TRUST_FILE,
		  TRUST_OTHER_WRITABLE },
		{ "set-uid bits are no write", { REG | 06644, 0 }, false, TRUST_FILE, TRUST_OK },
	};
	for (const auto &c : cases)
		EXPECT_EQ(trust_of(&c.st, ME, c.ancestor, c.kind), c.want) << c.what;
}

TEST(Trust, Chain)
{
	const struct trust_stat root = { DIR | 0755, 0 }, tmp = { DIR | 01777, 0 },
				open_dir = { DIR | 0777, 0 }, mine = { DIR | 0700, ME },
				theirs = { DIR | 0755, OTHER }, key = { REG | 0644, 0 };
	const struct {
		const char *what;
		std::initializer_list<struct trust_stat> chain;
		// False when the target wasn't found, so that the last record is a directory above it and
		// gets the ancestor's rules. That is why { root, tmp } passes here although a sticky 01777
		// target would be refused.
		bool exists;
		enum trust_kind kind;
		enum trust_verdict want;
		// Index in chain of the first step that fails, or -1 when the chain is trusted. In { root,
		// theirs, open_dir, open_dir } steps 1 to 3 are all bad, and 1 is expected with the
		// verdict for its owner.
		int bad;
	} cases[] = {
		{ "/etc/fwinstall/keys", { root, root, root, root }, true, TRUST_DIRECTORY,
		  TRUST_OK, -1 },
		{ "keys mode 777", { root, root, root, open_dir }, true, TRUST_DIRECTORY,
		  TRUST_GROUP_WRITABLE, 3 },
		{ "its parent mode 777", { root, root, open_dir, root }, true, TRUST_DIRECTORY,
		  TRUST_GROUP_WRITABLE, 2 },
		{ "keys owned by a user", { root, root, root, theirs }, true, TRUST_DIRECTORY,
		  TRUST_OWNER, 3 },
		{ "the first failure counts", { root, theirs, open_dir, open_dir }, true,
		  TRUST_DIRECTORY, TRUST_OWNER, 1 },
		{ "under /tmp", { root, tmp, mine }, true, TRUST_DIRECTORY, TRUST_OK, -1 },
		{ "absent under a parent mode 777", { root, root, open_dir }, false,
		  TRUST_DIRECTORY, TRUST_GROUP_WRITABLE, 2 },
		{ "absent under trusted parents", { root, root, root }, false, TRUST_DIRECTORY,
		  TRUST_OK, -1 },
		{ "absent: the last one found is a directory above", { root, tmp }, false,
		  TRUST_DIRECTORY, TRUST_OK, -1 },
		{ "a key file", { root, root, root, root, key }, true, TRUST_FILE, TRUST_OK, -1 },
		{ "a key file in a directory mode 777", { root, root, root, open_dir, key }, true,
		  TRUST_FILE, TRUST_GROUP_WRITABLE, 3 },
		{ "a directory for a key file", { root, root, root, root, root }, true, TRUST_FILE,
		  TRUST_NOT_REGULAR, 4 },
	};
	for (const auto &c : cases) {
		// Set afresh for each row, so an index from an earlier failure can't carry over into a
		// trusted chain.
		int bad = -1;

		EXPECT_EQ(chain_trust(std::data(c.chain), (int)c.chain.size(), c.exists, ME, c.kind,
				      &bad),
			  c.want)
			<< c.what;
		EXPECT_EQ(bad, c.bad) << c.what;
	}
}

// A directory of the test's own under /tmp (sticky, root's): trusted
// until a mode makes it not; the message names the step that fails.
TEST(Trust, OnTheSystem)
{
	// A writable array, because mkdtemp replaces the X's in place. The directory it makes has mode
	// 0700.
	char dir[] = "/tmp/fwinstall-trust-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string d = dir, keys = d + "/keys", key = keys + "/a.pub", link = keys + "/l.pub";
	ASSERT_EQ(mkdir(keys.c_str(), 0755), 0);
	std::ofstream(key) << "x";
	// The umask may have narrowed the mode at creation; chmod sets it exactly.
	ASSERT_EQ(chmod(key.c_str(), 0644), 0);
	ASSERT_EQ(symlink(key.c_str(), link.c_str()), 0);
	uid_t self = geteuid();
	struct trust_failure why;
	// Starts as true so that the EXPECT_FALSE below shows that the call stored its answer.
	bool absent = true;

	EXPECT_EQ(check_trust(keys.c_str(), TRUST_DIRECTORY, self, &absent, &why), TRUST_OK);
	EXPECT_FALSE(absent);
	// The link is followed to the key: the verdict rests on the file it leads to.
	EXPECT_EQ(check_trust(link.c_str(), TRUST_FILE, self, &absent, &why), TRUST_OK);
	EXPECT_EQ(check_trust((keys + "/none").c_str(), TRUST_DIRECTORY, self, &absent, &why),
		  TRUST_OK);
	EXPECT_TRUE(absent);

	ASSERT_EQ(chmod(key.c_str(), 0666), 0);
	EXPECT_EQ(check_trust(link.c_str(), TRUST_FILE, self, &absent, &why),
		  TRUST_GROUP_WRITABLE);
	// The step named is the link's target, not the path that was passed in.
	EXPECT_EQ(std::string(why.step), key);
	ASSERT_EQ(chmod(key.c_str(), 0644), 0);

	// Without the sticky bit this directory is no longer excused, and the refusal names it
	// although the path asked about is two levels further down and doesn't exist.
	ASSERT_EQ(chmod(dir, 0777), 0);
	EXPECT_EQ(check_trust((keys + "/none").c_str(), TRUST_DIRECTORY, self, &absent, &why),
		  TRUST_GROUP_WRITABLE);
	EXPECT_EQ(std::string(why.step), d);
	char text[2 * PATH_MAX];
	FILE *out = fmemopen(text, sizeof text, "w");
	ASSERT_NE(out, nullptr);
	print_trust_refusal(out, keys.c_str(), self, &why);
	// Closing flushes the stream into text, so the comparison has to come after it.
	fclose(out);
	EXPECT_EQ(std::string(text), "can't trust " + keys + ": " + d + " is writable by its group");
	EXPECT_EQ(system(("rm -rf '" + d + "'").c_str()), 0);
}

} // namespace
