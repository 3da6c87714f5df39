// SPDX-License-Identifier: MIT
#include "manifest.h"
#include "temp_file.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Builds manifests byte by byte and checks that the parser, the encoders and the string, digest
// and file-reading helpers agree on that layout. manifest_bytes() lays out version 1, and
// release_bytes() turns it into version 2 by putting the release's fields in at 120. The tables of
// cases then change one word or byte, or shorten the stated length, and compare the verdict and
// the index left in bad. Their offsets are fixed positions in the built bytes, so changing a
// builder or good_release means changing them too. put() does not grow the vector: b must already
// reach at + 4.
void put(bytes &b, size_t at, int32_t v)
{
	put_le32(b.data() + at, v);
}

// The three leading zeros are word0 and the two prefix lengths; a test that needs a prefix sets
// those fields afterwards.
struct image_header table(int32_t k, int32_t r, int32_t c)
{
	return { 0, 0, 0, k, r, c };
}

// A manifest of lengths 3, 5 and 0 with nr signatures, each byte of its
// digests and signatures telling where it is, followed by tail bytes of
// the user's prefix.
bytes manifest_bytes(int nr, size_t tail = 0)
{
	// Without a tail every 0xee is overwritten below, so that value is left only in the bytes
	// after the manifest.
	bytes b((size_t)manifest_size(nr) + tail, 0xee);

	memcpy(b.data(), manifest_magic, MANIFEST_MAGIC_SIZE);
	put(b, 8, 1);
	const int32_t lens[] = { 3, 5, 0 };
	for (int e = 0; e < 3; e++) {
		// An entry is 36 bytes, a 4-byte length and a 32-byte digest, so the lengths stand at 12,
		// 48 and 84 and the digests at 16, 52 and 88. Digest bytes run on from entry to entry:
		// entry 1 starts with 32 and entry 2 ends with 95.
		put(b, 12 + 36 * e, lens[e]);
		for (int i = 0; i < 32; i++)
			b[16 + 36 * e + i] = (unsigned char)(e * 32 + i);
	}
	put(b, 120, nr);
	for (int s = 0; s < nr; s++) {
		// A signature takes 74 bytes: 2 of algorithm, 8 of key id and 64 of signature proper. Byte
		// i holds s + i, so signature 1 has 3 as the first byte of its key id and 74 as its last
		// byte.
		unsigned char *p = b.data() + 124 + 74 * s;
		p[0] = 'E';
		p[1] = 'd';
		for (int i = 2; i < 74; i++)
			p[i] = (unsigned char)(s + i);
	}
	return b;
}

// Agrees with the lengths manifest_bytes() writes; if either changes alone, the good cases turn
// into MANIFEST_LENGTH_DIFFERS.
const struct image_header good_table = table(3, 5, 0);

TEST(Manifest, Layout)
{
	// Plain numbers on the right pin the format itself, as the offsets in the other tests are
	// written out too: 120 = 12 + 3 * 36, and two signatures give 124 + 2 * 74 = 272.
	EXPECT_EQ(MANIFEST_BODY_SIZE, 120);
	EXPECT_EQ(MANIFEST_HEAD_SIZE, 124);
	EXPECT_EQ(MANIFEST_SLOT_SIZE, 74);
	EXPECT_EQ(manifest_size(0), 124);
	EXPECT_EQ(manifest_size(2), 272);
	// The largest body is that of version 2: the index, a version string of 4 + 64 bytes, the
	// count, and eight compatible strings of 4 + 64 bytes each.
	EXPECT_EQ(MANIFEST_MAX_BODY_SIZE, 120 + 4 + 68 + 4 + 8 * 68);
	EXPECT_EQ(MANIFEST_MAX_SIZE, MANIFEST_MAX_BODY_SIZE + 4 + 16 * 74);
	EXPECT_EQ(manifest_entry(KIMAGE), 0);
	EXPECT_EQ(manifest_entry(RIMAGE), 1);
	// Rimage and Dimage share entry 1, which is why there are three entries for four component
	// names.
	EXPECT_EQ(manifest_entry(DIMAGE), 1);
	EXPECT_EQ(manifest_entry(CIMAGE), 2);
}

TEST(Manifest, GoodOnesParseFieldByField)
{
	for (int nr : { 0, 1, 2, MANIFEST_MAX_SIGNATURES }) {
		// The 7 extra bytes are counted in the size passed on, so the parser has to find the
		// manifest's end from the signature count and accept what follows it.
		bytes b = manifest_bytes(nr, 7);
		struct manifest m;
		int bad = -1;

		// Fatal on failure, because the checks below read fields of m that only a successful parse
		// is expected to fill.
		ASSERT_EQ(parse_manifest(b.data(), (int64_t)b.size(), &good_table, &m, &bad),
			  MANIFEST_OK) << nr;
		EXPECT_EQ(m.version, 1);
		EXPECT_EQ(m.len[0], 3);
		EXPECT_EQ(m.len[1], 5);
		EXPECT_EQ(m.len[2], 0);
		EXPECT_EQ(m.digest[1][0], 32);
		EXPECT_EQ(m.digest[2][31], 95);
		EXPECT_EQ(memcmp(m.body, b.data(), MANIFEST_BODY_SIZE), 0);
		ASSERT_EQ(m.nr_signatures, nr);
		for (int s = 0; s < nr; s++) {
			EXPECT_EQ(m.sig[s].alg[0], 'E');
			EXPECT_EQ(m.sig[s].key_id[0], s + 2);
			EXPECT_EQ(m.sig[s].sig[63], s + 73);
		}
		// Encoding what was parsed gives the same bytes back.
		bytes out((size_t)manifest_size(nr));
		manifest_encode(&m, out.data());
		// Compares only as far as out reaches, which leaves the 7 tail bytes of b out of it.
		EXPECT_TRUE(std::equal(out.begin(), out.end(), b.begin())) << nr;
	}
}

// Each case changes one thing of a good manifest of one signature, or
// cuts it at n bytes (-1: not cut), against a table.
struct parse_case {
	const char *what;
	int at;			// -1: no byte changed
	int32_t value;		// the 32-bit word written at at
	int64_t n;
	// What the lengths are compared with; the bytes and this table can each be the side that is
	// off.
	struct image_header h;
	enum manifest_verdict want;
	int bad;		// for MANIFEST_LENGTH_DIFFERS
};

TEST(Manifest, EachFieldWrongAndCutShort)
{
	// 124 + 74 = 198 bytes, so whole - 1 lacks just the signature's last byte.
	const int64_t whole = manifest_size(1);
	// The cases also fix the order of checks. With 12 bytes and version 7 the verdict is the
	// version, not the cut, while 11 bytes are no manifest at all. When Kimage and Rimage both
	// differ, the first one is reported. A signature count of 2 needs 272 bytes and finds 198,
	// hence truncated; a count of 0 is fine, since the signature's bytes then simply follow the
	// manifest.
	const struct parse_case cases[] = {
		{ "good", -1, 0, -1, good_table, MANIFEST_OK, -1 },
		{ "magic's first byte", 0, 0x4d574688, -1, good_table, MANIFEST_NONE, -1 },
		{ "magic's last word", 4, 0x0a1a0a0d + 1, -1, good_table, MANIFEST_NONE, -1 },
		{ "version 0", 8, 0, -1, good_table, MANIFEST_BAD_VERSION, -1 },
		{ "version 3", 8, 3, -1, good_table, MANIFEST_BAD_VERSION, -1 },
		{ "version -1", 8, -1, -1, good_table, MANIFEST_BAD_VERSION, -1 },
		{ "Kimage length", 12, 4, -1, good_table, MANIFEST_LENGTH_DIFFERS, 0 },
		{ "Rimage length", 48, -5, -1, good_table, MANIFEST_LENGTH_DIFFERS, 1 },
		{ "Cimage length", 84, 1, -1, good_table, MANIFEST_LENGTH_DIFFERS, 2 },
		{ "table's Cimage", -1, 0, -1, table(3, 5, 9), MANIFEST_LENGTH_DIFFERS, 2 },
		{ "table's Kimage, Rimage", -1, 0, -1, table(0, 0, 0), MANIFEST_LENGTH_DIFFERS, 0 },
		{ "signature count -1", 120, -1, -1, good_table, MANIFEST_BAD_COUNT, -1 },
		{ "signature count 17", 120, 17, -1, good_table, MANIFEST_BAD_COUNT, -1 },
		{ "signature count 2", 120, 2, -1, good_table, MANIFEST_TRUNCATED, -1 },
		{ "signature count 0", 120, 0, -1, good_table, MANIFEST_OK, -1 },
		// Cut short: no whole magic and version is no manifest.
		{ "empty area", -1, 0, 0, good_table, MANIFEST_NONE, -1 },
		{ "7 bytes", -1, 0, 7, good_table, MANIFEST_NONE, -1 },
		{ "the magic alone", -1, 0, 8, good_table, MANIFEST_NONE, -1 },
		{ "11 bytes", -1, 0, 11, good_table, MANIFEST_NONE, -1 },
		{ "magic and version", -1, 0, 12, good_table, MANIFEST_TRUNCATED, -1 },
		{ "inside the entries", -1, 0, 60, good_table, MANIFEST_TRUNCATED, -1 },
		{ "inside the count", -1, 0, 123, good_table, MANIFEST_TRUNCATED, -1 },
		{ "inside the signature", -1, 0, whole - 1, good_table, MANIFEST_TRUNCATED, -1 },
		{ "unknown version, cut", 8, 7, 12, good_table, MANIFEST_BAD_VERSION, -1 },
	};
	for (const struct parse_case &c : cases) {
		bytes b = manifest_bytes(1);
		struct manifest m;
		int bad = -1;

		if (c.at >= 0)
			put(b, (size_t)c.at, c.value);
		// Only the stated length shrinks; the buffer keeps all its bytes, so a cut case fails if
		// the parser goes by what lies beyond n.
		int64_t n = c.n >= 0 ? c.n : (int64_t)b.size();
		EXPECT_EQ(parse_manifest(b.data(), n, &c.h, &m, &bad), c.want) << c.what;
		// As bad starts at -1, an expected -1 means that no entry was named.
		EXPECT_EQ(bad, c.bad) << c.what;
	}
}

// Version 2: the release's fields between the entries and the count.
struct release {
	// Written as a 32-bit word with the same bits, so 0xffffffff goes through put() as -1 and has
	// to come back unsigned.
	uint32_t index;
	std::string version;
	std::vector<std::string> compatible;
};

void put_string(bytes &b, const std::string &s)
{
	// Taken before the resize, as this is where the length word goes. The string's bytes follow it
	// with neither a NUL nor padding: "1.2.3" takes 9 bytes.
	size_t at = b.size();

	b.resize(at + 4);
	put(b, at, (int32_t)s.size());
	b.insert(b.end(), s.begin(), s.end());
}

// manifest_bytes(nr) of version 2 with r's fields.
bytes release_bytes(const struct release &r, int nr = 1)
{
	bytes v1 = manifest_bytes(nr);
	// Keeps the magic, the version and the three entries; the count and the signatures are put
	// back from v1 at the end.
	bytes b(v1.begin(), v1.begin() + 120);

	put(b, 8, 2);
	// Makes room for the index, which put() would otherwise write past the end of b.
	b.resize(124);
	put(b, 120, (int32_t)r.index);
	put_string(b, r.version);
	b.resize(b.size() + 4);
	put(b, b.size() - 4, (int32_t)r.compatible.size());
	for (const std::string &c : r.compatible)
		put_string(b, c);
	// From 120 on, version 1 holds the signature count and the signatures; they move behind the
	// release unchanged.
	b.insert(b.end(), v1.begin() + 120, v1.end());
	return b;
}

// Index 7, "1.2.3", "acme,board-a" and "acme,board-b": the version
// string at 124, the count at 133, the strings at 137 and 153, the
// signature count at 169.
const struct release good_release = { 7, "1.2.3", { "acme,board-a", "acme,board-b" } };

TEST(ManifestRelease, GoodOnesParseAndEncodeBack)
{
	// Besides the usual release these sit at the limits: index 0 and the largest index, strings of
	// 1 and 64 characters, the first and last printable characters (blank and tilde), and eight
	// compatible strings.
	const struct release cases[] = {
		good_release,
		{ 0, "v", { "b" } },
		{ 0xffffffffu, std::string(64, '~'), { std::string(64, ' ') } },
		{ 1, "2027.01 \"final\"", { "a", "b", "c", "d", "e", "f", "g", "h" } },
	};
	for (const struct release &r : cases)
		for (int nr : { 0, 2 }) {
			bytes b = release_bytes(r, nr);
			struct manifest m;
			int bad = -1;

			b.insert(b.end(), 9, 0xee);	// the user's prefix
			ASSERT_EQ(parse_manifest(b.data(), (int64_t)b.size(), &good_table, &m, &bad),
				  MANIFEST_OK) << r.version;
			EXPECT_TRUE(manifest_has_release(&m));
			EXPECT_EQ(m.rollback_index, r.index);
			EXPECT_EQ(m.version_string.text, r.version);
			// Has to hold before the loop, which indexes m.compatible by the expected count.
			ASSERT_EQ(m.nr_compatible, (int32_t)r.compatible.size());
			for (size_t i = 0; i < r.compatible.size(); i++) {
				EXPECT_EQ(m.compatible[i].text, r.compatible[i]);
				EXPECT_TRUE(manifest_lists_compatible(&m, r.compatible[i].c_str()));
			}
			// A leading part of both strings of good_release must not match: the comparison is of
			// whole strings.
			EXPECT_FALSE(manifest_lists_compatible(&m, "acme,board"));
			// Takes off the 9 prefix bytes, the count and the signatures. For good_release with
			// two signatures that is 330 - 9 - 4 - 148 = 169, where its signature count stands.
			EXPECT_EQ(m.body_size, (int32_t)b.size() - 9 - 4 - 74 * nr);
			EXPECT_EQ(m.nr_signatures, nr);
			if (nr) {
				EXPECT_EQ(m.sig[1].key_id[0], 3);
			}
			// The body is every byte before the count, the release's too.
			EXPECT_EQ(memcmp(m.body, b.data(), (size_t)m.body_size), 0);
			// The size depends on the strings here, so it is asked of the parsed manifest;
			// manifest_size() counts only the fixed body of version 1.
			bytes out((size_t)manifest_encoded_size(&m));
			manifest_encode(&m, out.data());
			EXPECT_TRUE(std::equal(out.begin(), out.end(), b.begin())) << r.version;

			// Encoding the fields gives the same body.
			struct manifest again = m;
			// Clearing the copied body makes the comparison below prove that its bytes were
			// written anew from the fields.
			memset(again.body, 0, sizeof again.body);
			manifest_encode_body(&again);
			EXPECT_EQ(again.body_size, m.body_size);
			EXPECT_EQ(memcmp(again.body, m.body, (size_t)m.body_size), 0);
		}
}

// Version 1 has none of it.
TEST(ManifestRelease, VersionOneHasNoRelease)
{
	bytes b = manifest_bytes(0);
	// Not initialized, so the count of 0 expected below has to be set by the parser even though
	// version 1 has no such field.
	struct manifest m;
	int bad = -1;

	ASSERT_EQ(parse_manifest(b.data(), (int64_t)b.size(), &good_table, &m, &bad), MANIFEST_OK);
	EXPECT_FALSE(manifest_has_release(&m));
	EXPECT_EQ(m.nr_compatible, 0);
	EXPECT_EQ(m.body_size, 120);
	EXPECT_FALSE(manifest_lists_compatible(&m, ""));
}

// Each field of the release cut, too long, repeated, absent or wrong:
// a word (or a byte) of good_release's manifest changed, or a release of
// its own, or the manifest cut at n bytes.
struct release_case {
	const char *what;
	const struct release *r;	// nullptr: good_release
	int at;				// -1: nothing changed
	int32_t word;			// written at at, unless byte_only
	bool byte_only;			// write the low byte alone
	int64_t n;			// -1: not cut
	enum manifest_verdict want;
	// For a string this is 0 for the version string and 1 upwards for the compatible strings; for
	// a length that differs it is the entry, and otherwise -1.
	int bad;
	// The text manifest_reason() should give; nullptr leaves it unchecked, while "" expects an
	// empty text.
	const char *reason;
};

// One character over the limit of 64, with all else valid, so that the length alone decides; the
// releases below likewise break one rule each.
const struct release too_long_version = { 7, std::string(65, 'v'), { "a" } };
const struct release too_long_compatible = { 7, "1", { "a", std::string(65, 'c') } };
// The repeat is not next to its first use, so comparing neighbours would miss it; the later of the
// two, string 3, is the one reported.
const struct release twice = { 7, "1", { "a", "b", "a" } };
const struct release twice_adjacent = { 7, "1", { "x", "x" } };
const struct release nine = { 7, "1", { "1", "2", "3", "4", "5", "6", "7", "8", "9" } };
const struct release no_compatible = { 7, "1", {} };
const struct release empty_version = { 7, "", { "a" } };
const struct release empty_compatible = { 7, "1", { "" } };

TEST(ManifestRelease, EachFieldCutTooLongRepeatedAbsent)
{
	// 169 + 4 + 74 = 247 bytes.
	const int64_t whole = (int64_t)release_bytes(good_release).size();
	// A string's length is judged before the bytes left: 2^31 - 1 is out of range, not truncated.
	// The case with a count of 3 is also cut at 169, because without the cut the signature count
	// there would be taken as the length of a third string.
	const struct release_case cases[] = {
		{ "good", nullptr, -1, 0, false, -1, MANIFEST_OK, -1, "" },
		// cut
		{ "before the index", nullptr, -1, 0, false, 120, MANIFEST_TRUNCATED, -1,
		  "the prefix area ends inside the manifest" },
		{ "inside the index", nullptr, -1, 0, false, 123, MANIFEST_TRUNCATED, -1, nullptr },
		{ "inside the version's length", nullptr, -1, 0, false, 126, MANIFEST_TRUNCATED, 0, nullptr },
		{ "inside the version", nullptr, -1, 0, false, 132, MANIFEST_TRUNCATED, 0, nullptr },
		{ "before the count", nullptr, -1, 0, false, 133, MANIFEST_TRUNCATED, -1, nullptr },
		{ "inside the count", nullptr, -1, 0, false, 136, MANIFEST_TRUNCATED, -1, nullptr },
		{ "inside a compatible's length", nullptr, -1, 0, false, 140, MANIFEST_TRUNCATED, 1, nullptr },
		{ "inside the first compatible", nullptr, -1, 0, false, 152, MANIFEST_TRUNCATED, 1, nullptr },
		{ "inside the second compatible", nullptr, -1, 0, false, 168, MANIFEST_TRUNCATED, 2, nullptr },
		{ "before the signature count", nullptr, -1, 0, false, 169, MANIFEST_TRUNCATED, -1, nullptr },
		{ "inside the signature", nullptr, -1, 0, false, whole - 1, MANIFEST_TRUNCATED, -1, nullptr },
		{ "a compatible count past the strings", nullptr, 133, 3, false, 169, MANIFEST_TRUNCATED, 3,
		  nullptr },
		// too long
		{ "version string of 65", &too_long_version, -1, 0, false, -1,
		  MANIFEST_BAD_STRING_LENGTH, 0,
		  "the manifest's version string length is out of range (65)" },
		{ "compatible string of 65", &too_long_compatible, -1, 0, false, -1,
		  MANIFEST_BAD_STRING_LENGTH, 2,
		  "the manifest's compatible string 2 length is out of range (65)" },
		{ "version length -1", nullptr, 124, -1, false, -1, MANIFEST_BAD_STRING_LENGTH, 0,
		  "the manifest's version string length is out of range (-1)" },
		{ "compatible length 2^31 - 1", nullptr, 153, 0x7fffffff, false, -1,
		  MANIFEST_BAD_STRING_LENGTH, 2,
		  "the manifest's compatible string 2 length is out of range (2147483647)" },
		{ "nine compatible strings", &nine, -1, 0, false, -1, MANIFEST_COMPATIBLE_COUNT, -1,
		  "the manifest's compatible count is out of range (9)" },
		{ "compatible count -1", nullptr, 133, -1, false, -1, MANIFEST_COMPATIBLE_COUNT, -1,
		  "the manifest's compatible count is out of range (-1)" },
		// repeated
		{ "a compatible string twice", &twice, -1, 0, false, -1, MANIFEST_COMPATIBLE_TWICE, 3,
		  "the manifest's compatible string 3 repeats an earlier one" },
		{ "the same string after itself", &twice_adjacent, -1, 0, false, -1,
		  MANIFEST_COMPATIBLE_TWICE, 2, nullptr },
		// absent
		{ "no compatible string", &no_compatible, -1, 0, false, -1, MANIFEST_COMPATIBLE_COUNT, -1,
		  "the manifest's compatible count is out of range (0)" },
		{ "empty version string", &empty_version, -1, 0, false, -1, MANIFEST_BAD_STRING_LENGTH, 0,
		  "the manifest's version string length is out of range (0)" },
		{ "empty compatible string", &empty_compatible, -1, 0, false, -1,
		  MANIFEST_BAD_STRING_LENGTH, 1,
		  "the manifest's compatible string 1 length is out of range (0)" },
		// not text
		{ "a line feed in the version", nullptr, 129, '\n', true, -1, MANIFEST_NOT_TEXT, 0,
		  "the manifest's version string is not printable ASCII" },
		{ "DEL in a compatible", nullptr, 164, 0x7f, true, -1, MANIFEST_NOT_TEXT, 2,
		  "the manifest's compatible string 2 is not printable ASCII" },
		{ "a high byte in a compatible", nullptr, 141, 0xe9, true, -1, MANIFEST_NOT_TEXT, 1, nullptr },
		{ "a NUL in a compatible", nullptr, 145, 0, true, -1, MANIFEST_NOT_TEXT, 1, nullptr },
		// the rest as in version 1, at their new places
		{ "signature count 17", nullptr, 169, 17, false, -1, MANIFEST_BAD_COUNT, -1,
		  "the manifest's signature count is out of range (17)" },
		{ "signature count 0", nullptr, 169, 0, false, -1, MANIFEST_OK, -1, "" },
		{ "Rimage length", nullptr, 48, 6, false, -1, MANIFEST_LENGTH_DIFFERS, 1,
		  "Rimage length in the manifest differs from the length table" },
		{ "an index with the high bit", nullptr, 120, -2, false, -1, MANIFEST_OK, -1, "" },
	};
	for (const struct release_case &c : cases) {
		bytes b = release_bytes(c.r ? *c.r : good_release);
		struct manifest m;
		int bad = -1;
		char why[128];

		// Changes one character and leaves its neighbours; a whole word would also put zero bytes
		// into the three after it.
		if (c.at >= 0 && c.byte_only)
			b[(size_t)c.at] = (unsigned char)c.word;
		else if (c.at >= 0)
			put(b, (size_t)c.at, c.word);
		int64_t n = c.n >= 0 ? c.n : (int64_t)b.size();
		// Fatal, since the reason below is asked for with c.want and makes sense only if that was
		// the verdict.
		ASSERT_EQ(parse_manifest(b.data(), n, &good_table, &m, &bad), c.want) << c.what;
		EXPECT_EQ(bad, c.bad) << c.what;
		if (!c.reason)
			continue;
		// The number in a reason such as "(65)" is passed in neither argument by itself, so the
		// parser must leave the offending value in m even when it refuses the manifest.
		manifest_reason(why, sizeof why, c.want, &m, bad);
		EXPECT_STREQ(why, c.reason) << c.what;
	}
}

TEST(ManifestRelease, StringsAMakerMayGive)
{
	// The same rules as the parser's, applied to a C string: 1 to 64 characters, each printable
	// ASCII. The tab is below that range and the two bytes of the accented letter are above it.
	EXPECT_TRUE(manifest_string_ok("acme,board-a"));
	EXPECT_TRUE(manifest_string_ok(" "));
	EXPECT_TRUE(manifest_string_ok(std::string(64, 'x').c_str()));
	EXPECT_FALSE(manifest_string_ok(std::string(65, 'x').c_str()));
	EXPECT_FALSE(manifest_string_ok(""));
	EXPECT_FALSE(manifest_string_ok("tab\there"));
	EXPECT_FALSE(manifest_string_ok("caf\xc3\xa9"));
}

// A user's prefix that merely starts like the magic is no manifest.
TEST(Manifest, TextPrefixIsNone)
{
	// Differs from the magic only in its eighth byte, a carriage return instead of a line feed.
	// The literal is split after \x89 because the F would otherwise be read as another hex digit.
	const char text[] = "\x89" "FWM\r\n\x1a\r version 1";
	struct manifest m;
	int bad = -1;

	// The size leaves out the closing NUL; the 18 bytes are more than a magic and version need, so
	// it is the content that decides.
	EXPECT_EQ(parse_manifest((const unsigned char *)text, sizeof text - 1, &good_table,
				 &m, &bad), MANIFEST_NONE);
}

TEST(Manifest, EncodeBodyIsWhatParses)
{
	// Zeroed, so Kimage's length and digest are 0 and there are no signatures.
	struct manifest m = {};
	struct image_header h = table(0, 7, 2147483647);

	m.version = MANIFEST_VERSION;
	m.len[1] = 7;
	// The largest 32-bit length goes through unchanged; no component data is needed, as the parser
	// sees only the manifest and the table.
	m.len[2] = 2147483647;
	memset(m.digest[1], 0xab, MANIFEST_DIGEST_SIZE);
	// Fills m.body from the fields set above, so it comes after the last of them and before the
	// manifest is encoded into b.
	manifest_encode_body(&m);
	bytes b((size_t)manifest_size(0));
	manifest_encode(&m, b.data());

	struct manifest back;
	int bad = -1;
	ASSERT_EQ(parse_manifest(b.data(), (int64_t)b.size(), &h, &back, &bad), MANIFEST_OK);
	EXPECT_EQ(back.len[2], 2147483647);
	EXPECT_TRUE(manifest_digest_matches(&back, 1, m.digest[1]));
	// Entry 0 kept its zero digest, so the 0xab bytes of entry 1 must not match it.
	EXPECT_FALSE(manifest_digest_matches(&back, 0, m.digest[1]));
}

// The test vectors of FIPS 180-2, fed whole and a byte at a time.
TEST(ManifestHash, Sha256KnownAnswers)
{
	// The third message is 56 bytes long, which leaves no room in its 64-byte block for the
	// padding and the length, so finishing it takes a second block.
	const struct { std::string in; const char *hex; } vectors[] = {
		{ "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
		{ "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
		{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
	};
	for (const auto &v : vectors) {
		// For "abc" the steps are 4 and 1: one update of three bytes, then three updates of one.
		// The empty message gets no update at all and goes straight from init to final.
		for (size_t step : { v.in.size() + 1, (size_t)1 }) {
			struct manifest_hash s;
			unsigned char out[MANIFEST_DIGEST_SIZE];
			// Two digits a byte and the closing NUL, 65 in all.
			char hex[2 * MANIFEST_DIGEST_SIZE + 1];

			manifest_hash_init(&s);
			for (size_t at = 0; at < v.in.size(); at += step)
				manifest_hash_update(&s, (const unsigned char *)v.in.data() + at,
						     std::min(step, v.in.size() - at));
			manifest_hash_final(&s, out);
			manifest_hex(out, MANIFEST_DIGEST_SIZE, hex);
			EXPECT_STREQ(hex, v.hex) << v.in << " step " << step;
		}
	}
}

// From an image file: the prefix area's first bytes, however long it is.
TEST(Manifest, ReadFromTheImage)
{
	// 124 bytes of manifest and 5 of the user's prefix, 129 together.
	bytes m = manifest_bytes(0, 5);
	// The prefix area is p1 + p2 bytes long, and 100 + 29 puts the border between the two inside
	// the third entry, where it must not matter.
	const struct { int32_t p1, p2; enum manifest_verdict want; } cases[] = {
		{ (int32_t)m.size(), 0, MANIFEST_OK },
		{ 100, (int32_t)m.size() - 100, MANIFEST_OK },
		{ 0, 0, MANIFEST_NONE },
		{ 123, 0, MANIFEST_TRUNCATED },
		{ -12, 0, MANIFEST_NONE },	// the table lies on word0
	};
	for (const auto &c : cases) {
		std::string image(12, '\0');
		put_le32((unsigned char *)image.data() + 4, c.p1);
		put_le32((unsigned char *)image.data() + 8, c.p2);
		// All 129 bytes are in the file in each case, so with p1 = 123 it is the area's length
		// that cuts the manifest, one byte short of 124.
		image += std::string((const char *)m.data(), m.size());
		temp_file t;
		make_temp(&t, image);
		// The lengths are handed over in h; the file made here has no length table of its own.
		struct image_header h = table(3, 5, 0);
		h.prefix_len1 = c.p1;
		h.prefix_len2 = c.p2;
		struct manifest got;
		int bad = -1;
		EXPECT_EQ(read_manifest(t.fd, &h, &got, &bad), c.want) << c.p1 << " " << c.p2;
		drop_temp(&t);
	}
}

TEST(Manifest, ReadError)
{
	struct image_header h = table(3, 5, 0);
	struct manifest m;
	int bad = -1;

	// Gives the area some length, so that there is something to read and the bad descriptor comes
	// into play; an empty area is simply MANIFEST_NONE.
	h.prefix_len1 = 200;
	EXPECT_EQ(read_manifest(-1, &h, &m, &bad), MANIFEST_READ_ERROR);
	// With nullptr this passes only for a null pointer, not for an empty text: these two verdicts
	// have nothing to report.
	EXPECT_STREQ(manifest_verdict_text(MANIFEST_OK), nullptr);
	EXPECT_STREQ(manifest_verdict_text(MANIFEST_NONE), nullptr);
	EXPECT_NE(manifest_verdict_text(MANIFEST_TRUNCATED), nullptr);
}

} // namespace
