// SPDX-License-Identifier: MIT
#include "manifest.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "io.h"

// A byte with the high bit set and the line ends of both worlds: a
// transfer that strips the eighth bit or rewrites line ends breaks the
// magic, not the digests, and the tools say so.
const unsigned char manifest_magic[MANIFEST_MAGIC_SIZE] = {
	0x89, 'F', 'W', 'M', '\r', '\n', 0x1a, '\n',
};

// The result indexes len[] and digest[]. Rimage and Dimage share entry 1, so either one is checked
// against the same digest.
int manifest_entry(enum partition part)
{
	switch (part) {
	case KIMAGE:
		return 0;
	case RIMAGE:
	case DIMAGE:
		return 1;
	case CIMAGE:
		return 2;
	}
	abort();	// no caller asks for a partition that is none of the four
}

// The way back from manifest_entry() loses Dimage: entry 1 is named Rimage whichever of the two
// was asked for. e must be 0 to 2, as it is not checked.
const char *manifest_entry_name(int e)
{
	static constexpr enum partition named[MANIFEST_NR_COMPONENTS] = { KIMAGE, RIMAGE, CIMAGE };

	return partition_names[named[e]];
}

// With 2 signatures: 124 + 2 * 74 = 272 bytes.
int32_t manifest_size(int32_t nr_signatures)
{
	return MANIFEST_HEAD_SIZE + nr_signatures * MANIFEST_SLOT_SIZE;
}

// Needs body_size and a signature count already in range. The largest result is 740 + 4 + 16 * 74
// = 1928, which is MANIFEST_MAX_SIZE.
int32_t manifest_encoded_size(const struct manifest *m)
{
	return m->body_size + 4 + m->nr_signatures * MANIFEST_SLOT_SIZE;
}

bool manifest_has_release(const struct manifest *m)
{
	return m->version == MANIFEST_RELEASE_VERSION;
}

// The order must stay that of the manifest's entries, since parse_manifest() compares the two by
// index.
static int32_t table_len(const struct image_header *h, int e)
{
	return e == 0 ? h->kimage_len : e == 1 ? h->rimage_len : h->cimage_len;
}

// Reads the 120 fixed bytes without a check of its own: parse_manifest() calls it only once the
// area is known to be long enough.
static void parse_entries(const unsigned char *area, struct manifest *m)
{
	for (int e = 0; e < MANIFEST_NR_COMPONENTS; e++) {
		// Entry 2 starts at 12 + 2 * 36 = 84, so its length is at 84 and its digest at 88.
		const unsigned char *p = area + MANIFEST_ID_SIZE + (ptrdiff_t)e * MANIFEST_ENTRY_SIZE;

		m->len[e] = get_le32(p);
		memcpy(m->digest[e], p + 4, MANIFEST_DIGEST_SIZE);
	}
}

// Copies the slots as they are and judges neither alg nor the signature. The caller has checked
// the count against sig[] and the area's size.
static void parse_signatures(const unsigned char *area, struct manifest *m)
{
	for (int i = 0; i < m->nr_signatures; i++) {
		// In version 1, slot 1 starts at 120 + 4 + 74 = 198.
		const unsigned char *p = area + m->body_size + 4 + (ptrdiff_t)i * MANIFEST_SLOT_SIZE;
		struct manifest_signature *s = &m->sig[i];

		memcpy(s->alg, p, MANIFEST_ALG_SIZE);
		memcpy(s->key_id, p + MANIFEST_ALG_SIZE, MANIFEST_KEY_ID_SIZE);
		memcpy(s->sig, p + MANIFEST_ALG_SIZE + MANIFEST_KEY_ID_SIZE,
		       MANIFEST_SIGNATURE_SIZE);
	}
}

// A NUL byte fails too, so text that passes can be handled with strcmp() and printed with %s. An
// empty run passes; both callers rule out length 0 first.
static bool is_text(const unsigned char *p, int32_t n)
{
	for (int32_t i = 0; i < n; i++)
		if (p[i] < 0x20 || p[i] > 0x7e)
			return false;
	return true;
}

// One string of the release at *at, which moves past it. n is the
// area's size; every position stays below MANIFEST_MAX_SIZE, so none
// overflows.
static enum manifest_verdict parse_string(const unsigned char *area, int64_t n, int64_t *at,
					  struct manifest_string *s)
{
	if (n < *at + 4)
		return MANIFEST_TRUNCATED;
	// Stored before the range check because manifest_reason() prints the refused length.
	s->len = get_le32(area + *at);
	*at += 4;
	// This has to come before the size test below: a negative length would pass that one and turn
	// into a huge size in memcpy().
	if (s->len < 1 || s->len > MANIFEST_STRING_MAX)
		return MANIFEST_BAD_STRING_LENGTH;
	if (n < *at + s->len)
		return MANIFEST_TRUNCATED;
	if (!is_text(area + *at, s->len))
		return MANIFEST_NOT_TEXT;
	memcpy(s->text, area + *at, (size_t)s->len);
	// text has one byte more than MANIFEST_STRING_MAX, so the terminator fits after a string of 64
	// bytes.
	s->text[s->len] = '\0';
	*at += s->len;
	return MANIFEST_OK;
}

// Version 2's fields after the entries, front to back; *at ends at the
// signature count.
static enum manifest_verdict parse_release(const unsigned char *area, int64_t n, int64_t *at,
					   struct manifest *m, int *bad)
{
	if (n < *at + 4)
		return MANIFEST_TRUNCATED;
	// Every bit pattern is a valid index: stored ff ff ff ff reads as 4294967295, not -1.
	m->rollback_index = (uint32_t)get_le32(area + *at);
	*at += 4;
	*bad = 0;
	// *bad is set before the call, so that a refusal in parse_string() already names the version
	// string.
	enum manifest_verdict v = parse_string(area, n, at, &m->version_string);
	if (v != MANIFEST_OK)
		return v;
	*bad = -1;
	if (n < *at + 4)
		return MANIFEST_TRUNCATED;
	m->nr_compatible = get_le32(area + *at);
	*at += 4;
	// Keeps the loop below inside compatible[], and must stay ahead of it.
	if (m->nr_compatible < 1 || m->nr_compatible > MANIFEST_MAX_COMPATIBLE)
		return MANIFEST_COMPATIBLE_COUNT;
	for (int i = 0; i < m->nr_compatible; i++) {
		*bad = i + 1;
		v = parse_string(area, n, at, &m->compatible[i]);
		if (v != MANIFEST_OK)
			return v;
		// Compares only with the strings before i, so the later one of a pair is reported: with
		// "a", "b", "a" the match is found at i = 2 and *bad is 3.
		for (int j = 0; j < i; j++)
			if (strcmp(m->compatible[j].text, m->compatible[i].text) == 0)
				return MANIFEST_COMPATIBLE_TWICE;
	}
	*bad = -1;
	return MANIFEST_OK;
}

// The checks go from the front of the manifest to its back, so that a
// manifest cut short is told from one whose fields are wrong.
enum manifest_verdict parse_manifest(const unsigned char *area, int64_t n,
				     const struct image_header *h, struct manifest *m,
				     int *bad)
{
	// Where the signature count is expected. Version 1 leaves it at 120; parse_release() moves it
	// past the release's fields.
	int64_t at = MANIFEST_BODY_SIZE;

	*m = {};
	// The length test comes first so that memcmp() stays within the n bytes; an empty area is no
	// manifest, not a truncated one.
	if (n < MANIFEST_ID_SIZE || memcmp(area, manifest_magic, MANIFEST_MAGIC_SIZE) != 0)
		return MANIFEST_NONE;
	m->version = get_le32(area + MANIFEST_MAGIC_SIZE);
	// Tested before the size of the body, so an unknown version is reported as such even when the
	// area is short.
	if (m->version != MANIFEST_VERSION && m->version != MANIFEST_RELEASE_VERSION)
		return MANIFEST_BAD_VERSION;
	if (n < MANIFEST_BODY_SIZE)
		return MANIFEST_TRUNCATED;
	if (manifest_has_release(m)) {
		enum manifest_verdict v = parse_release(area, n, &at, m, bad);
		if (v != MANIFEST_OK)
			return v;
	}
	// Set before manifest_encoded_size() and parse_signatures(), which both work from it.
	m->body_size = (int32_t)at;
	if (n < at + 4)
		return MANIFEST_TRUNCATED;
	m->nr_signatures = get_le32(area + at);
	// Must precede the size computation: it bounds the multiplication there and the index into
	// sig[].
	if (m->nr_signatures < 0 || m->nr_signatures > MANIFEST_MAX_SIGNATURES)
		return MANIFEST_BAD_COUNT;
	// Version 1 with 2 signatures needs 272 bytes; an area of 271 is truncated.
	if (n < manifest_encoded_size(m))
		return MANIFEST_TRUNCATED;
	// The signatures cover these exact bytes, so they are kept as read and not rebuilt from the
	// parsed fields.
	memcpy(m->body, area, (size_t)m->body_size);
	parse_entries(area, m);
	parse_signatures(area, m);
	// Comes last, so m is completely filled even when a length differs. Only the first difference
	// is reported.
	for (int e = 0; e < MANIFEST_NR_COMPONENTS; e++)
		if (m->len[e] != table_len(h, e)) {
			*bad = e;
			return MANIFEST_LENGTH_DIFFERS;
		}
	return MANIFEST_OK;
}

enum manifest_verdict read_manifest(int fd, const struct image_header *h,
				    struct manifest *m, int *bad)
{
	unsigned char area[MANIFEST_MAX_SIZE];
	// Added in 64 bits, since the sum of two 32-bit lengths can overflow.
	int64_t p = (int64_t)h->prefix_len1 + h->prefix_len2;
	// A sum of zero or less reads nothing, which parses as MANIFEST_NONE. One of 5000 reads 1928
	// bytes, enough for the largest manifest.
	size_t want = p <= 0 ? 0 : p < MANIFEST_MAX_SIZE ? (size_t)p : MANIFEST_MAX_SIZE;
	ssize_t got = pread_full(fd, area, want, IMAGE_PREFIX_AREA_AT);

	if (got < 0)
		return MANIFEST_READ_ERROR;
	// A file that ends inside its prefix area has no length table
	// either: the header's reader has refused it before.
	return parse_manifest(area, got, h, m, bad);
}

const char *manifest_verdict_text(enum manifest_verdict verdict)
{
	switch (verdict) {
	case MANIFEST_OK:
	case MANIFEST_NONE:
		return nullptr;
	case MANIFEST_READ_ERROR:
		return "read error";
	case MANIFEST_BAD_VERSION:
		return "manifest of unknown version";
	case MANIFEST_TRUNCATED:
		return "the prefix area ends inside the manifest";
	case MANIFEST_BAD_COUNT:
		return "the manifest's signature count is out of range";
	case MANIFEST_LENGTH_DIFFERS:
		return "length in the manifest differs from the length table";
	case MANIFEST_BAD_STRING_LENGTH:
		return "length is out of range";
	case MANIFEST_NOT_TEXT:
		return "is not printable ASCII";
	case MANIFEST_COMPATIBLE_COUNT:
		return "the manifest's compatible count is out of range";
	case MANIFEST_COMPATIBLE_TWICE:
		return "repeats an earlier one";
	}
	abort();	// every verdict has its words above
}

// "the manifest's version string", "the manifest's compatible string 2".
static void string_name(char *out, size_t size, int bad)
{
	if (bad == 0)
		snprintf(out, size, "the manifest's version string");
	else
		snprintf(out, size, "the manifest's compatible string %d", bad);
}

static const struct manifest_string *string_at(const struct manifest *m, int bad)
{
	// Only for a bad of 0 or more: with -1 the index would fall before compatible[].
	// manifest_reason() calls it just for a bad string length, where parse_release() has set bad
	// to the string.
	return bad == 0 ? &m->version_string : &m->compatible[bad - 1];
}

void manifest_reason(char *out, size_t size, enum manifest_verdict verdict,
		     const struct manifest *m, int bad)
{
	const char *text = manifest_verdict_text(verdict);
	char name[48];

	if (verdict == MANIFEST_BAD_STRING_LENGTH || verdict == MANIFEST_NOT_TEXT ||
	    verdict == MANIFEST_COMPATIBLE_TWICE)
		string_name(name, sizeof name, bad);
	// A second compatible string of length 65 gives "the manifest's compatible string 2 length is
	// out of range (65)".
	if (verdict == MANIFEST_BAD_STRING_LENGTH)
		snprintf(out, size, "%s %s (%d)", name, text, string_at(m, bad)->len);
	else if (verdict == MANIFEST_NOT_TEXT || verdict == MANIFEST_COMPATIBLE_TWICE)
		snprintf(out, size, "%s %s", name, text);
	else if (verdict == MANIFEST_COMPATIBLE_COUNT)
		snprintf(out, size, "%s (%d)", text, m->nr_compatible);
	else if (verdict == MANIFEST_BAD_VERSION)
		snprintf(out, size, "%s %d", text, m->version);
	else if (verdict == MANIFEST_BAD_COUNT)
		snprintf(out, size, "%s (%d)", text, m->nr_signatures);
	else if (verdict == MANIFEST_LENGTH_DIFFERS)
		snprintf(out, size, "%s %s", manifest_entry_name(bad), text);
	else
		snprintf(out, size, "%s", text ? text : "");
}

const char manifest_mismatch_text[] = "does not match its SHA-256 in the manifest";

void print_manifest_refusal(FILE *out, enum manifest_verdict verdict, const char *image_path,
			    const struct manifest *m, int bad, int err)
{
	char why[128];

	// A failed read says nothing about the image's content, so it gets the read error's wording
	// and not "bad image".
	if (verdict == MANIFEST_READ_ERROR) {
		print_read_error(out, image_path, strerror(err));
		return;
	}
	manifest_reason(why, sizeof why, verdict, m, bad);
	fprintf(out, "bad image %s: %s", image_path, why);
}

void print_mismatch(FILE *out, const char *image_path, enum partition part)
{
	// Uses the partition's own name, so a Dimage mismatch says Dimage although the digest is in
	// Rimage's entry.
	fprintf(out, "bad image %s: %s %s", image_path, partition_names[part],
		manifest_mismatch_text);
}

// A string of the release at p: the bytes after it.
static unsigned char *encode_string(unsigned char *p, const struct manifest_string *s)
{
	// Writes 4 + len bytes with no check, so len must be within MANIFEST_STRING_MAX for the body
	// to hold it.
	put_le32(p, s->len);
	memcpy(p + 4, s->text, (size_t)s->len);
	return p + 4 + s->len;
}

void manifest_encode_body(struct manifest *m)
{
	unsigned char *p = m->body;

	memcpy(p, manifest_magic, MANIFEST_MAGIC_SIZE);
	put_le32(p + MANIFEST_MAGIC_SIZE, m->version);
	for (int e = 0; e < MANIFEST_NR_COMPONENTS; e++) {
		unsigned char *q = p + MANIFEST_ID_SIZE + (ptrdiff_t)e * MANIFEST_ENTRY_SIZE;

		put_le32(q, m->len[e]);
		memcpy(q + 4, m->digest[e], MANIFEST_DIGEST_SIZE);
	}
	// Version 1 ends here, with a body of 120 bytes.
	p += MANIFEST_BODY_SIZE;
	if (manifest_has_release(m)) {
		// The cast keeps the bits, so parse_release() reads the same unsigned index back.
		put_le32(p, (int32_t)m->rollback_index);
		p = encode_string(p + 4, &m->version_string);
		put_le32(p, m->nr_compatible);
		p += 4;
		for (int i = 0; i < m->nr_compatible; i++)
			p = encode_string(p, &m->compatible[i]);
	}
	// In version 2 with version string "1.2" and one compatible string "ab": 120 + 4 + (4 + 3) + 4
	// + (4 + 2) = 141.
	m->body_size = (int32_t)(p - m->body);
}

void manifest_encode(const struct manifest *m, unsigned char *out)
{
	// Taken from the body, not from the fields: a parsed manifest comes out with its signed bytes
	// unchanged, and a changed field shows only after manifest_encode_body().
	memcpy(out, m->body, (size_t)m->body_size);
	put_le32(out + m->body_size, m->nr_signatures);
	for (int i = 0; i < m->nr_signatures; i++) {
		unsigned char *p = out + m->body_size + 4 + (ptrdiff_t)i * MANIFEST_SLOT_SIZE;
		const struct manifest_signature *s = &m->sig[i];

		memcpy(p, s->alg, MANIFEST_ALG_SIZE);
		memcpy(p + MANIFEST_ALG_SIZE, s->key_id, MANIFEST_KEY_ID_SIZE);
		memcpy(p + MANIFEST_ALG_SIZE + MANIFEST_KEY_ID_SIZE, s->sig,
		       MANIFEST_SIGNATURE_SIZE);
	}
}

void manifest_hash_init(struct manifest_hash *s)
{
	sha256_init(&s->state);
}

void manifest_hash_update(struct manifest_hash *s, const unsigned char *p, size_t n)
{
	sha256_update(&s->state, p, n);
}

void manifest_hash_final(struct manifest_hash *s, unsigned char out[MANIFEST_DIGEST_SIZE])
{
	sha256_final(&s->state, out);
}

// Not secret: an ordinary comparison does.
bool manifest_digest_matches(const struct manifest *m, int e,
			     const unsigned char digest[MANIFEST_DIGEST_SIZE])
{
	return memcmp(m->digest[e], digest, MANIFEST_DIGEST_SIZE) == 0;
}

// Reads by position, so fd's own offset does not move. A len of 0 gives the digest of no bytes.
int manifest_hash_file(int fd, int64_t offset, int32_t len,
		       unsigned char out[MANIFEST_DIGEST_SIZE])
{
	unsigned char buf[65536];
	struct manifest_hash s;

	manifest_hash_init(&s);
	for (int64_t done = 0; done < len;) {
		// A len of 100000 is read as 65536 and then 34464 bytes.
		size_t n = len - done < (int64_t)sizeof buf ? (size_t)(len - done) : sizeof buf;
		ssize_t got = pread_full(fd, buf, n, (off_t)(offset + done));

		// pread_full() already goes on after partial reads, so a short count means the file ended.
		// errno is then cleared to tell that from a failed read.
		if (got != (ssize_t)n) {
			if (got >= 0)
				errno = 0;
			return -1;
		}
		manifest_hash_update(&s, buf, n);
		done += got;
	}
	manifest_hash_final(&s, out);
	return 0;
}

bool manifest_string_ok(const char *s)
{
	size_t n = strlen(s);

	// The upper bound is tested before the cast, so a very long s can't be cut to a wrong 32-bit
	// length.
	return n >= 1 && n <= MANIFEST_STRING_MAX && is_text((const unsigned char *)s, (int32_t)n);
}

bool manifest_lists_compatible(const struct manifest *m, const char *s)
{
	// The match is exact, case included. In version 1 the count is 0, so nothing is listed.
	for (int i = 0; i < m->nr_compatible; i++)
		if (strcmp(m->compatible[i].text, s) == 0)
			return true;
	return false;
}

void manifest_key_id_text(const unsigned char id[MANIFEST_KEY_ID_SIZE], char out[17])
{
	unsigned char reversed[MANIFEST_KEY_ID_SIZE];

	// Bytes 01 02 03 04 05 06 07 08 become "0807060504030201".
	for (int i = 0; i < MANIFEST_KEY_ID_SIZE; i++)
		reversed[i] = id[MANIFEST_KEY_ID_SIZE - 1 - i];
	manifest_hex(reversed, MANIFEST_KEY_ID_SIZE, out);
	// Digits sort below 'a' in ASCII, so only the letters a to f are changed.
	for (int i = 0; out[i]; i++)
		if (out[i] >= 'a')
			out[i] = (char)(out[i] - 'a' + 'A');
}

void manifest_hex(const unsigned char *p, int n, char *out)
{
	static const char hex[] = "0123456789abcdef";

	// Each byte gives its high half first: 0x89 becomes "89". With n = 0 only the terminator is
	// written.
	for (int i = 0; i < n; i++) {
		*out++ = hex[p[i] >> 4];
		*out++ = hex[p[i] & 0xf];
	}
	*out = '\0';
}
