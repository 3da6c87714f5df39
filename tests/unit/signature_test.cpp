// SPDX-License-Identifier: MIT
#include "fwpack/secretkey.h"
#include "fwinstall/vouch.h"
#include "keyfile.h"
#include "signature.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

// The command-line tests' keys (tests/cli/make-keys).
std::string key_file(const char *name)
{
	// A file that can't be opened gives an empty string, not an error here; the parse in the
	// caller then fails and names the key.
	std::ifstream f(std::string(FWINSTALL_TEST_KEYS) + "/" + name);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

struct public_key public_of(const char *name)
{
	// Zeroed so that a failed parse still returns a defined value: EXPECT goes on after a failure,
	// and ASSERT can't be used in a function that returns a value.
	struct public_key k = {};
	std::string text = key_file(name);
	EXPECT_EQ(parse_public_key(text.data(), text.size(), &k), 0) << name;
	return k;
}

struct secret_key secret_of(const char *name, const char *passphrase)
{
	struct secret_key_file f;
	struct secret_key k = {};
	std::string text = key_file(name);
	EXPECT_EQ(parse_secret_key(text.data(), text.size(), &f), SECRET_KEY_OK) << name;
	// The length goes without the terminating NUL. If the parse above failed, this still runs on
	// f, so the first failure reported is the one to look at.
	EXPECT_EQ(open_secret_key(&f, passphrase, strlen(passphrase), &k), SECRET_KEY_OK) << name;
	return k;
}

struct manifest body_of(int32_t klen)
{
	struct manifest m = {};
	m.version = MANIFEST_VERSION;
	m.len[0] = klen;
	memset(m.digest[0], 0x5a, MANIFEST_DIGEST_SIZE);
	// Encoding comes last: the signature tests sign and check the encoded body, so a field set
	// after this would not be covered until the body is encoded again.
	manifest_encode_body(&m);
	return m;
}

TEST(PublicKey, MinisignFormatOnly)
{
	std::string good = key_file("a.pub");
	// The comment keeps its line feed, so comment + b64 is the whole file again and each case can
	// spoil one of the two lines alone.
	std::string comment = good.substr(0, good.find('\n') + 1);
	std::string b64 = good.substr(comment.size());
	// The damaged base64 cases each fail for one reason. 40 characters are a multiple of four and
	// decode cleanly to 30 bytes, so only the length is wrong; 56 asterisks have the length of a
	// real key line (42 bytes encoded), so only the alphabet is wrong.
	const struct { const char *what; std::string text; int want; } cases[] = {
		{ "good", good, 0 },
		{ "no final line feed", good.substr(0, good.size() - 1), 0 },
		{ "CR LF", comment.substr(0, comment.size() - 1) + "\r\n" + b64.substr(0, b64.size() - 1) + "\r\n", 0 },
		{ "no comment line", b64, -1 },
		{ "comment alone", comment, -1 },
		{ "a third line", good + "more\n", -1 },
		{ "base64 cut", comment + b64.substr(0, 40) + "\n", -1 },
		{ "not base64", comment + std::string(56, '*') + "\n", -1 },
		// "RWQ" is "Ed" base64-encoded; "RUQ" is "ED".
		{ "another algorithm", comment + "RUQ" + b64.substr(3), -1 },
		{ "empty", "", -1 },
	};
	for (const auto &c : cases) {
		struct public_key k;
		EXPECT_EQ(parse_public_key(c.text.data(), c.text.size(), &k), c.want) << c.what;
	}
}

TEST(SecretKey, OpensWithItsPassphraseOnly)
{
	std::string text = key_file("a.key");
	struct secret_key_file f;
	struct secret_key k;
	ASSERT_EQ(parse_secret_key(text.data(), text.size(), &f), SECRET_KEY_OK);
	// 16 * 1024 * 1024, read from the file itself: the parse alone must give it, before any
	// passphrase is tried.
	EXPECT_EQ(f.memlimit, 16777216u);
	// One parsed f serves all three attempts, so a refused passphrase must leave it fit for the
	// next one.
	EXPECT_EQ(open_secret_key(&f, "passphrase of test key b", 24, &k),
		  SECRET_KEY_WRONG_PASSPHRASE);
	// The right text but a length of 23, which drops the final "a": the length argument must
	// decide, not the string's terminator.
	EXPECT_EQ(open_secret_key(&f, "passphrase of test key a", 23, &k),
		  SECRET_KEY_WRONG_PASSPHRASE);
	ASSERT_EQ(open_secret_key(&f, "passphrase of test key a", 24, &k), SECRET_KEY_OK);
	struct public_key pub = public_of("a.pub");
	// The key id comes out of the opened secret key and has to match the one in the public file,
	// since signatures are matched to keys by it.
	EXPECT_EQ(memcmp(k.key_id, pub.key_id, MANIFEST_KEY_ID_SIZE), 0);
	// Its public half is the public key's.
	EXPECT_EQ(memcmp(k.sk + 32, pub.pk, PUBLIC_KEY_SIZE), 0);
}

TEST(SecretKey, RefusesWhatIsNoEncryptedKey)
{
	std::string text = key_file("a.key");
	std::string comment = text.substr(0, text.find('\n') + 1);
	std::string b64 = text.substr(comment.size());
	// base64 of "EdScB2" is "RWRTY0Iy"; of "Ed\0\0B2", "RWQAAEIy".
	std::string clear = comment + "RWQAAEIy" + b64.substr(8);
	// Eight base64 characters carry exactly six bytes, so the swap in clear touches only the three
	// two-byte algorithm fields and leaves the rest aligned. The cut at 100 characters also falls
	// on a group of four (75 bytes), so it is refused for being short, not for bad base64.
	const struct { const char *what; std::string text; enum secret_key_verdict want; } cases[] = {
		{ "a public key", key_file("a.pub"), SECRET_KEY_NOT_A_KEY },
		{ "in the clear", clear, SECRET_KEY_IN_THE_CLEAR },
		{ "cut", comment + b64.substr(0, 100) + "\n", SECRET_KEY_NOT_A_KEY },
		{ "no comment", b64, SECRET_KEY_NOT_A_KEY },
		{ "a third line", text + "x\n", SECRET_KEY_NOT_A_KEY },
	};
	for (const auto &c : cases) {
		struct secret_key_file f;
		EXPECT_EQ(parse_secret_key(c.text.data(), c.text.size(), &f), c.want) << c.what;
	}
}

// A signature made with the secret key verifies with the public one, and
// a changed byte of the body or the signature does not.
// Both kinds of key file are held to the one size limit: a comment long
// enough to make the file KEY_FILE_MAX bytes still gives the key, a byte
// more gives none.
TEST(KeyFile, OneSizeLimitForBoth)
{
	for (const char *name : { "a.pub", "a.key" }) {
		std::string good = key_file(name);
		size_t nl = good.find('\n');
		for (size_t n : { KEY_FILE_MAX, KEY_FILE_MAX + 1 }) {
			// The padding goes in before the first line feed, so only the comment grows and the
			// key line stays intact. It is n less the file's own size, which makes the text
			// exactly n bytes; the key file must therefore be smaller than KEY_FILE_MAX, or the
			// unsigned subtraction wraps.
			std::string text = good.substr(0, nl) + std::string(n - good.size(), 'x') +
					   good.substr(nl);
			struct public_key k;
			struct secret_key_file f;
			// One parser returns 0 for success and the other a verdict; both are reduced to a bool
			// so that one expectation serves both kinds.
			bool parsed = strcmp(name, "a.pub") == 0 ? parse_public_key(text.data(), n, &k) == 0
						     : parse_secret_key(text.data(), n, &f) == SECRET_KEY_OK;
			EXPECT_EQ(parsed, n == KEY_FILE_MAX) << name << " of " << n << " bytes";
		}
	}
}

TEST(Signature, MadeAndChecked)
{
	struct secret_key a = secret_of("a.key", "passphrase of test key a");
	struct public_key pa = public_of("a.pub");
	struct manifest m = body_of(3);

	m.nr_signatures = 1;
	sign_manifest(&m, &a, &m.sig[0]);
	EXPECT_TRUE(signature_verifies(&m, 0, &pa));
	// Steps of 7 sample the body: with 120 bytes they hit 0, 7 and so on up to 119, so the first
	// and last bytes are both tried. Each round changes a fresh copy, so flips never add up.
	for (size_t i = 0; i < MANIFEST_BODY_SIZE; i += 7) {
		struct manifest changed = m;
		changed.body[i] ^= 0x10;
		EXPECT_FALSE(signature_verifies(&changed, 0, &pa)) << "body byte " << i;
	}
	for (size_t i = 0; i < MANIFEST_SIGNATURE_SIZE; i++) {
		struct manifest changed = m;
		changed.sig[0].sig[i] ^= 0x01;
		EXPECT_FALSE(signature_verifies(&changed, 0, &pa)) << "signature byte " << i;
	}
	// Body, key id and signature bytes all still match here, so the refusal can only come from the
	// algorithm field.
	struct manifest other_alg = m;
	other_alg.sig[0].alg[1] = 'D';
	EXPECT_FALSE(signature_verifies(&other_alg, 0, &pa));
}

// Version 2: the release's fields are in the body, every byte of them
// signed; a signature over the first 120 bytes alone would not hold.
TEST(Signature, CoversTheRelease)
{
	struct secret_key a = secret_of("a.key", "passphrase of test key a");
	struct public_key pa = public_of("a.pub");
	struct manifest m = {};

	m.version = MANIFEST_RELEASE_VERSION;
	m.rollback_index = 3;
	// The length stands before the text, here and in the compatible entries, and must agree with
	// it: 3 for "2.0", 6 for "acme,a".
	m.version_string = { 3, "2.0" };
	m.nr_compatible = 2;
	m.compatible[0] = { 6, "acme,a" };
	m.compatible[1] = { 6, "acme,b" };
	manifest_encode_body(&m);
	// 155 in all: the fixed 120, 4 for the rollback index, 4 + 3 for the version string with its
	// length, 4 for the count of compatibles and 4 + 6 for each of the two. The loop below relies
	// on this to cover all 35 added bytes.
	ASSERT_EQ(m.body_size, 120 + 4 + 4 + 3 + 4 + 2 * (4 + 6));
	m.nr_signatures = 1;
	sign_manifest(&m, &a, &m.sig[0]);
	EXPECT_TRUE(signature_verifies(&m, 0, &pa));
	for (int i = MANIFEST_BODY_SIZE; i < m.body_size; i++) {
		struct manifest changed = m;
		changed.body[i] ^= 0x01;
		EXPECT_FALSE(signature_verifies(&changed, 0, &pa)) << "body byte " << i;
	}
	// The release bytes stay in the body and only the size shrinks, so this shows that the check
	// hashes or reads as far as body_size says.
	struct manifest v1_part = m;
	v1_part.body_size = MANIFEST_BODY_SIZE;
	EXPECT_FALSE(signature_verifies(&v1_part, 0, &pa));
}

TEST(Signature, VerdictsAgainstTheDevicesKeys)
{
	struct secret_key a = secret_of("a.key", "passphrase of test key a");
	struct secret_key b = secret_of("b.key", "passphrase of test key b");
	struct public_key pa = public_of("a.pub"), pb = public_of("b.pub"), pc = public_of("c.pub");
	struct manifest m = body_of(3);

	m.nr_signatures = 2;
	sign_manifest(&m, &a, &m.sig[0]);
	sign_manifest(&m, &b, &m.sig[1]);
	struct manifest bad_a = m;
	bad_a.sig[0].sig[5] ^= 1;
	// Both signatures are still in their slots; the count alone must make the manifest unsigned.
	struct manifest unsigned_m = m;
	unsigned_m.nr_signatures = 0;
	// b's key id on a's signature: a known key whose signature fails.
	struct manifest posing = m;
	// The count drops to one so that b's own good signature in the second slot can't be found and
	// turn the verdict into SIGNATURE_OK.
	posing.nr_signatures = 1;
	memcpy(posing.sig[0].key_id, pb.key_id, MANIFEST_KEY_ID_SIZE);

	const struct public_key only_a[] = { pa }, only_b[] = { pb }, only_c[] = { pc },
				both[] = { pc, pb };
	const struct {
		const char *what;
		const struct manifest *m;
		const struct public_key *keys;
		int nr;
		enum signature_verdict want;
		int slot;
	} cases[] = {
		{ "a's key", &m, only_a, 1, SIGNATURE_OK, 0 },
		{ "b's key: the second slot", &m, only_b, 1, SIGNATURE_OK, 1 },
		{ "c and b", &m, both, 2, SIGNATURE_OK, 1 },
		{ "unknown key", &m, only_c, 1, SIGNATURE_UNKNOWN_KEY, 0 },
		{ "unsigned", &unsigned_m, only_a, 1, SIGNATURE_NONE, 0 },
		{ "a's broken", &bad_a, only_a, 1, SIGNATURE_BAD, 0 },
		{ "a's broken, b's good", &bad_a, both, 2, SIGNATURE_OK, 1 },
		{ "a's signature under b's id", &posing, only_b, 1, SIGNATURE_BAD, 0 },
	};
	for (const auto &c : cases) {
		// Each case expects slot 0 or 1, so starting at -1 shows that the slot is set for failures
		// too, even when there is no signature.
		int slot = -1;
		EXPECT_EQ(check_signatures(c.m, c.keys, c.nr, &slot), c.want) << c.what;
		EXPECT_EQ(slot, c.slot) << c.what;
	}
}

} // namespace

namespace {

// A key directory made of (name, contents) files; a name ending in / is
// a directory.
std::string key_dir(std::initializer_list<std::pair<const char *, std::string>> files)
{
	// mkdtemp writes the chosen name over the X's, so this must be a writable array; the return
	// copies it into a string before it goes out of scope.
	char dir[] = "/tmp/fwinstall-keys-XXXXXX";
	EXPECT_NE(mkdtemp(dir), nullptr);
	for (const auto &f : files) {
		std::string path = std::string(dir) + "/" + f.first;
		if (path.back() == '/') {
			EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
			continue;
		}
		// The temporary stream closes at the end of the statement, so the contents are on file
		// before load_keys reads them.
		std::ofstream(path) << f.second;
	}
	return dir;
}

TEST(KeyDir, WhatCountsAsAKey)
{
	std::string a = key_file("a.pub"), b = key_file("b.pub");
	// The key_dir calls run while the table is built, so all the directories exist before the
	// first case; each round of the loop removes its own.
	const struct {
		const char *what;
		std::string dir;
		enum keydir_verdict want;
		int nr;			// keys loaded; -1 for a refusal
		const char *bad;	// the file named, after the directory
	} cases[] = {
		{ "no directory", "/nonexistent/keys", KEYDIR_OK, 0, "" },
		{ "empty", key_dir({}), KEYDIR_OK, 0, "" },
		{ "two keys", key_dir({ { "a.pub", a }, { "b.pub", b } }), KEYDIR_OK, 2, "" },
		{ "other files", key_dir({ { "README", "x" }, { "a.key", "x" }, { ".b.pub", b },
					   { "c.pub/", "" }, { "a.pub", a } }), KEYDIR_OK, 1, "" },
		{ "a broken key", key_dir({ { "a.pub", a }, { "x.pub", "x" } }),
		  KEYDIR_NOT_A_KEY, -1, "/x.pub" },
		{ "an empty key file", key_dir({ { "e.pub", "" } }), KEYDIR_NOT_A_KEY, -1, "/e.pub" },
		{ "only a directory named *.pub", key_dir({ { "c.pub/", "" } }), KEYDIR_NO_KEY, 0,
		  "" },
	};
	for (const auto &c : cases) {
		struct public_key keys[MAX_KEYS];
		// Left unset on purpose of the check below: load_keys has to make it an empty string when
		// it names no file.
		char bad[PATH_MAX];
		int nr = -1;

		struct trust_failure why;
		EXPECT_EQ(load_keys(c.dir.c_str(), keys, &nr, bad, &why), c.want) << c.what;
		// A refusal stops at the bad file, and how many keys came
		// before it is the directory's order (tmpfs lists the newest
		// first, ext4 by hash): only a whole directory's count is
		// worth comparing.
		if (c.nr >= 0) {
			EXPECT_EQ(nr, c.nr) << c.what;
		}
		if (c.bad[0])
			EXPECT_EQ(std::string(bad), c.dir + c.bad) << c.what;
		else
			EXPECT_STREQ(bad, "") << c.what;
		std::string rm = "rm -rf '" + c.dir + "'";
		// Only directories made by key_dir are removed; the nonexistent path of the first case
		// never reaches rm.
		if (c.dir.rfind("/tmp/", 0) == 0) {
			EXPECT_EQ(system(rm.c_str()), 0);
		}
	}
}

TEST(KeyDir, TooMany)
{
	std::string a = key_file("a.pub");
	std::string dir = key_dir({});
	// The <= writes MAX_KEYS + 1 files, one more than keys can hold, so load_keys must stop before
	// it stores the last. They all contain the same key, so repeated keys are counted one by one.
	for (int i = 0; i <= MAX_KEYS; i++)
		std::ofstream(dir + "/k" + std::to_string(i) + ".pub") << a;
	struct public_key keys[MAX_KEYS];
	char bad[PATH_MAX];
	int nr;
	struct trust_failure why;
	EXPECT_EQ(load_keys(dir.c_str(), keys, &nr, bad, &why), KEYDIR_TOO_MANY);
	EXPECT_EQ(nr, MAX_KEYS);
	EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace

namespace {

// Keys another user could have changed are none: the directory, the
// directories above it and each key file, a symbolic link by its target.
TEST(KeyDir, Trust)
{
	std::string a = key_file("a.pub");
	// bad is the key file refused, step the path that caused it. They differ for a link: with t at
	// mode 777, bad ends in /a.pub but step in /t.
	const struct {
		const char *what;
		const char *setup;	// run in the directory
		enum keydir_verdict want;
		int nr;
		const char *bad, *step;	// after the directory
	} cases[] = {
		{ "a key", "", KEYDIR_OK, 1, "", "" },
		{ "the directory mode 777", "chmod 777 .", KEYDIR_UNTRUSTED, -1, "", "" },
		{ "the directory group-writable", "chmod 775 .", KEYDIR_UNTRUSTED, -1, "", "" },
		{ "the key file writable by others", "chmod 646 a.pub", KEYDIR_UNTRUSTED, -1,
		  "/a.pub", "/a.pub" },
		{ "a link to a good key", "mkdir t && mv a.pub t/ && ln -s t/a.pub a.pub",
		  KEYDIR_OK, 1, "", "" },
		{ "a link to a key in a directory mode 777",
		  "mkdir t && mv a.pub t/ && ln -s t/a.pub a.pub && chmod 777 t", KEYDIR_UNTRUSTED,
		  -1, "/a.pub", "/t" },
		{ "a FIFO and no key", "rm a.pub && mkfifo f.pub", KEYDIR_NO_KEY, 0, "", "" },
	};
	for (const auto &c : cases) {
		std::string dir = key_dir({ { "a.pub", a } });
		// mkdtemp makes the directory mode 0700; 755 gives every case the same start before its
		// setup changes it. An empty setup becomes "true" because the shell needs a command after
		// &&.
		std::string cmd = "cd '" + dir + "' && chmod 755 . && " + (c.setup[0] ? c.setup : "true");
		ASSERT_EQ(system(cmd.c_str()), 0) << c.what;
		struct public_key keys[MAX_KEYS];
		char bad[PATH_MAX];
		struct trust_failure why = {};
		int nr = -1;

		// In the FIFO case this must return without a writer at the other end, where a plain
		// blocking open for reading would wait forever.
		EXPECT_EQ(load_keys(dir.c_str(), keys, &nr, bad, &why), c.want) << c.what;
		if (c.nr >= 0) {
			EXPECT_EQ(nr, c.nr) << c.what;
		}
		if (c.want == KEYDIR_UNTRUSTED) {
			EXPECT_EQ(std::string(bad), dir + c.bad) << c.what;
			EXPECT_EQ(std::string(why.step), dir + c.step) << c.what;
		}
		EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
	}
}

} // namespace
