// SPDX-License-Identifier: MIT
#include "sha256.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "temp_file.h"

namespace {

std::string hex_of(const unsigned char *p, size_t n)
{
	std::string s;
	char two[3];

	for (size_t i = 0; i < n; i++) {
		snprintf(two, sizeof two, "%02x", p[i]);
		s += two;
	}
	return s;
}

// The digest of bytes fed in pieces of at most piece bytes each.
std::string sha256_hex(const std::string &bytes, size_t piece)
{
	struct sha256 s;
	unsigned char out[SHA256_BYTES];

	sha256_init(&s);
	for (size_t at = 0; at < bytes.size(); at += piece)
		sha256_update(&s, (const unsigned char *)bytes.data() + at,
			      std::min(piece, bytes.size() - at));
	sha256_final(&s, out);
	return hex_of(out, sizeof out);
}

// The examples of FIPS 180-2 (appendix B) and NIST's empty message.
TEST(Sha256, StandardVectors)
{
	const struct {
		std::string message;
		const char *digest;
	} vectors[] = {
		{ "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
		{ "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
		{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
		{ std::string(1000000, 'a'),
		  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
	};
	for (const auto &v : vectors) {
		EXPECT_EQ(sha256_hex(v.message, 1 << 20), v.digest) << v.message.size() << " bytes";
		// Fed a byte at a time, across every block boundary.
		EXPECT_EQ(sha256_hex(v.message, 1), v.digest) << v.message.size() << " bytes";
	}
}

// A file of 1 MiB and 37 bytes: what sha256sum prints for it, fed in the
// copy's 64 KiB pieces and in pieces of 1000 that meet no block edge.
TEST(Sha256, AsSha256sumSaysOfAFile)
{
	std::string bytes(1048576 + 37, '\0');
	uint32_t x = 2463534242u;
	for (auto &c : bytes) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		c = (char)(x >> 24);
	}
	temp_file t;
	ASSERT_NO_FATAL_FAILURE(make_temp(&t, bytes));
	std::string command = std::string("sha256sum ") + t.path + " 2>/dev/null";
	FILE *p = popen(command.c_str(), "r");
	ASSERT_TRUE(p);
	char line[128] = "";
	bool got = fgets(line, sizeof line, p) != nullptr;
	int status = pclose(p);
	drop_temp(&t);
	if (!got || status != 0)
		GTEST_SKIP() << "sha256sum (coreutils) did not run";
	std::string want(line, 64);

	EXPECT_EQ(sha256_hex(bytes, 65536), want);
	EXPECT_EQ(sha256_hex(bytes, 1000), want);
}

}
