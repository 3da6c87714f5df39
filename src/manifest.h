// SPDX-License-Identifier: MIT
// The manifest: what an image says of its own components, at the start
// of its prefix area (which fwinstall's layout otherwise leaves unread).
// Every integer is 32-bit little-endian, signed, as in the rest of the
// image.
//
//   0     magic           89 46 57 4d 0d 0a 1a 0a  ("\x89FWM\r\n\x1a\n")
//   8     version         1 or 2
//   12    kimage_len, then the Kimage bytes' SHA-256 (32 bytes)
//   48    rimage_len, then its SHA-256
//   84    cimage_len, then its SHA-256
// version 2 only, what the release says of itself:
//   120   rollback_index  unsigned; grows between releases that close holes
//   124   version_len     1 to MANIFEST_STRING_MAX, then the version string
//   ...   nr_compatible   1 to MANIFEST_MAX_COMPATIBLE, then each compatible
//                         string as its length (1 to MANIFEST_STRING_MAX)
//                         and its bytes; no two alike
// then, for both:
//   B     nr_signatures   0 to MANIFEST_MAX_SIGNATURES (B: the body's size,
//                         120 in version 1)
//   B+4   the signatures, MANIFEST_SLOT_SIZE bytes each: "Ed", the
//         signing key's 8-byte id, the 64-byte Ed25519 signature of
//         bytes 0 to B - 1 (the body)
//
// Strings are printable ASCII (0x20 to 0x7e), without a terminator, so
// that every message that shows one stays one line. Whatever follows the
// last signature is the rest of the prefix area, not read. The SHA-256
// comes from sha256.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image.h"
#include "sha256.h"

constexpr int MANIFEST_MAGIC_SIZE = 8;
extern const unsigned char manifest_magic[MANIFEST_MAGIC_SIZE];
constexpr int32_t MANIFEST_VERSION = 1;		// lengths and digests
constexpr int32_t MANIFEST_RELEASE_VERSION = 2;	// and the release's fields
// The magic and the version: the bytes that make a prefix area a
// manifest, or not.
constexpr int MANIFEST_ID_SIZE = MANIFEST_MAGIC_SIZE + 4;

constexpr int MANIFEST_NR_COMPONENTS = 3;	// Kimage, Rimage, Cimage
constexpr int MANIFEST_DIGEST_SIZE = 32;	// SHA-256
constexpr int MANIFEST_ENTRY_SIZE = 4 + MANIFEST_DIGEST_SIZE;
// What a signature of version 1 covers: magic, version and the three
// entries; version 2's body begins with the same bytes.
constexpr int MANIFEST_BODY_SIZE = MANIFEST_ID_SIZE +
				   MANIFEST_NR_COMPONENTS * MANIFEST_ENTRY_SIZE;
constexpr int MANIFEST_HEAD_SIZE = MANIFEST_BODY_SIZE + 4;	// + nr_signatures

// The release's fields, in version 2.
constexpr int MANIFEST_STRING_MAX = 64;
constexpr int MANIFEST_MAX_COMPATIBLE = 8;
constexpr int MANIFEST_MAX_BODY_SIZE = MANIFEST_BODY_SIZE + 4 + 4 + MANIFEST_STRING_MAX + 4 +
				       MANIFEST_MAX_COMPATIBLE * (4 + MANIFEST_STRING_MAX);

constexpr int MANIFEST_ALG_SIZE = 2;
constexpr int MANIFEST_KEY_ID_SIZE = 8;
constexpr int MANIFEST_SIGNATURE_SIZE = 64;
constexpr int MANIFEST_SLOT_SIZE = MANIFEST_ALG_SIZE + MANIFEST_KEY_ID_SIZE +
				   MANIFEST_SIGNATURE_SIZE;
constexpr int MANIFEST_MAX_SIGNATURES = 16;
constexpr int MANIFEST_MAX_SIZE = MANIFEST_MAX_BODY_SIZE + 4 +
				  MANIFEST_MAX_SIGNATURES * MANIFEST_SLOT_SIZE;

// One signature slot as it is stored.
struct manifest_signature {
	unsigned char alg[MANIFEST_ALG_SIZE];
	unsigned char key_id[MANIFEST_KEY_ID_SIZE];
	unsigned char sig[MANIFEST_SIGNATURE_SIZE];
};

// A string of the release, NUL-terminated here (never in the manifest).
struct manifest_string {
	int32_t len;	// as stored, also when it is refused
	char text[MANIFEST_STRING_MAX + 1];
};

struct manifest {
	unsigned char body[MANIFEST_MAX_BODY_SIZE];	// the signed bytes, as stored
	int32_t body_size;
	int32_t version;
	int32_t len[MANIFEST_NR_COMPONENTS];
	unsigned char digest[MANIFEST_NR_COMPONENTS][MANIFEST_DIGEST_SIZE];
	// Version 2's release fields; nr_compatible 0 in version 1.
	uint32_t rollback_index;
	struct manifest_string version_string;
	int32_t nr_compatible;	// as stored, also when it is refused
	struct manifest_string compatible[MANIFEST_MAX_COMPATIBLE];
	int32_t nr_signatures;
	struct manifest_signature sig[MANIFEST_MAX_SIGNATURES];
};

// What the prefix area holds. MANIFEST_NONE: no manifest (the area is
// too short for a whole magic and version, or does not begin with the
// magic); an image made by another packer. Every other verdict but
// MANIFEST_OK refuses the image: its magic and version are whole.
enum manifest_verdict {
	MANIFEST_OK,
	MANIFEST_NONE,
	MANIFEST_READ_ERROR,	// errno tells why
	MANIFEST_BAD_VERSION,	// a version this reader does not know
	MANIFEST_TRUNCATED,	// the prefix area ends inside the manifest
	MANIFEST_BAD_COUNT,	// nr_signatures negative or too large
	MANIFEST_LENGTH_DIFFERS,	// a length is not the length table's
	// Version 2's strings; *bad is the string: 0 the version string, i
	// compatible string i (from 1).
	MANIFEST_BAD_STRING_LENGTH,	// 0, negative or over MANIFEST_STRING_MAX
	MANIFEST_NOT_TEXT,		// a byte that is not printable ASCII
	MANIFEST_COMPATIBLE_COUNT,	// nr_compatible 0, negative or too large
	MANIFEST_COMPATIBLE_TWICE,	// a compatible string equal to an earlier one
};

// Whether m carries the release's fields (version 2).
bool manifest_has_release(const struct manifest *m);

// The manifest's entry for partition part's component (Dimage: Rimage's).
int manifest_entry(enum partition part);
// The name of entry e's component, the partition it is named for
// (partition_names): Kimage, Rimage or Cimage.
const char *manifest_entry_name(int e);

// The size of a manifest of version 1 that carries nr_signatures
// signatures.
int32_t manifest_size(int32_t nr_signatures);

// The size of m as manifest_encode() writes it (its body set).
int32_t manifest_encoded_size(const struct manifest *m);

// Parses the first n bytes of a prefix area (n: its length P, or
// MANIFEST_MAX_SIZE when P is larger, or 0 when P is negative) of the
// image whose header h is. For MANIFEST_LENGTH_DIFFERS, *bad is the
// first entry whose length differs from h's length table; for the
// verdicts of the strings, the string (see above).
enum manifest_verdict parse_manifest(const unsigned char *area, int64_t n,
				     const struct image_header *h, struct manifest *m,
				     int *bad);

// Reads and parses the prefix area of the image open on fd.
enum manifest_verdict read_manifest(int fd, const struct image_header *h,
				    struct manifest *m, int *bad);

// The words for a refusing verdict ("manifest of unknown version", ...),
// or nullptr for MANIFEST_OK and MANIFEST_NONE.
const char *manifest_verdict_text(enum manifest_verdict verdict);

// Why the image is refused, for a refusing verdict of parse_manifest()
// on m (bad as it set), in out without a line feed: "manifest of unknown
// version 2", "Rimage length in the manifest differs from the length
// table", ...; "read error" for MANIFEST_READ_ERROR.
void manifest_reason(char *out, size_t size, enum manifest_verdict verdict,
		     const struct manifest *m, int bad);

// The words for a component that does not match its entry.
extern const char manifest_mismatch_text[];

// The refusal both tools print, without a line feed: "read error on
// IMAGE: ERROR" (err is the read's errno), "bad image IMAGE: REASON".
void print_manifest_refusal(FILE *out, enum manifest_verdict verdict, const char *image_path,
			    const struct manifest *m, int bad, int err);

// "bad image IMAGE: NAME does not match its SHA-256 in the manifest",
// without a line feed; part is the partition asked for.
void print_mismatch(FILE *out, const char *image_path, enum partition part);

// Sets m's body and body_size from its version, lengths and digests, and
// in version 2 its release fields (their strings set and valid).
void manifest_encode_body(struct manifest *m);

// Writes the whole manifest, manifest_encoded_size(m) bytes.
void manifest_encode(const struct manifest *m, unsigned char *out);

// The SHA-256 of a component, fed piece by piece.
struct manifest_hash {
	struct sha256 state;
};
void manifest_hash_init(struct manifest_hash *s);
void manifest_hash_update(struct manifest_hash *s, const unsigned char *p, size_t n);
void manifest_hash_final(struct manifest_hash *s, unsigned char out[MANIFEST_DIGEST_SIZE]);

// Whether a component's SHA-256 is the manifest's for entry e.
bool manifest_digest_matches(const struct manifest *m, int e,
			     const unsigned char digest[MANIFEST_DIGEST_SIZE]);

// The SHA-256 of the len bytes at offset of fd: 0, or -1 with errno
// (0 when the file ends first).
int manifest_hash_file(int fd, int64_t offset, int32_t len,
		       unsigned char out[MANIFEST_DIGEST_SIZE]);

// n bytes in lower-case hex, as sha256sum prints a digest: 2n + 1 bytes.
void manifest_hex(const unsigned char *p, int n, char *out);

// Whether s (NUL-terminated) can be a string of the release: 1 to
// MANIFEST_STRING_MAX bytes of printable ASCII.
bool manifest_string_ok(const char *s);

// Whether the manifest lists compatible string s.
bool manifest_lists_compatible(const struct manifest *m, const char *s);

// A key id as minisign shows it: the 8 bytes as a little-endian number
// in upper-case hex, 17 bytes.
void manifest_key_id_text(const unsigned char id[MANIFEST_KEY_ID_SIZE], char out[17]);
