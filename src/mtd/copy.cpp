// SPDX-License-Identifier: MIT
// The component's way from the image to the device and back: read once
// before the erase (into memory, or into the digests of its pieces),
// copied in chunks with one dot per erase block begun and one for the
// tail, then read back and compared. A write the flash did not take, or
// an image that changed under the run, must not pass for success: the
// read-back holds the flash to what the image held before the erase, so
// bytes the copy read from an image changed since fail it too.
#include "copy.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The assertion on the piece buffers stays in release builds too.
#undef NDEBUG
#include <cassert>

#include "../fwinstall/fatal.h"
#include "../image.h"
#include "../io.h"
#include "../manifest.h"
#include "../memroom.h"
#include "digest.h"
#include "mtdbase.h"
#include "progress.h"

bool copy_dot_before(int32_t chunk, uint32_t erasesize)
{
	return erasesize != 0 &&
	       (uint64_t)chunk * MTD_CHUNK % erasesize == 0;
}

struct chunk_plan plan_chunks(int32_t len)
{
	int32_t chunks = len / MTD_CHUNK;

	return { chunks, len - chunks * MTD_CHUNK };
}

// One digest per VERIFY_PIECE of the component; a component is below
// 2 GiB. Static: only the pieces a component has are ever touched.
enum { MAX_PIECES = (INT32_MAX / VERIFY_PIECE) + 1 };
static uint64_t piece_digest[MAX_PIECES];

// With a manifest and no room to hold the component: a keyed digest of
// each piece, 128 bits, under a key made for this run and never shown, so
// that nobody who changes the image can match it.
enum { TAG_SIZE = 16 };
static unsigned char piece_tag[MAX_PIECES][TAG_SIZE];
static unsigned char tag_key[crypto_generichash_KEYBYTES];

static void tag_of(const unsigned char *p, int32_t n, unsigned char tag[TAG_SIZE])
{
	crypto_generichash(tag, TAG_SIZE, p, (size_t)n, tag_key, sizeof tag_key);
}

// Whether the n bytes at p have the digest piece i had before the erase.
static bool same_digest(const struct image_source *src, int64_t i, const unsigned char *p,
			int32_t n)
{
	unsigned char tag[TAG_SIZE];

	if (!src->keyed)
		return digest_of(p, (size_t)n) == piece_digest[i];
	tag_of(p, n, tag);
	return sodium_memcmp(tag, piece_tag[i], TAG_SIZE) == 0;
}

static int32_t piece_len(int32_t len, int64_t done)
{
	return len - done < VERIFY_PIECE ? (int32_t)(len - done) : VERIFY_PIECE;
}

// A failed read's error text; a short one sets no errno.
static const char *read_error(ssize_t got)
{
	return got < 0 ? strerror(errno) : "unexpected end of file";
}

int read_image_at(const struct image_source *src, unsigned char *buf,
		  int32_t n, int64_t at)
{
	ssize_t got = pread_full(src->fd, buf, (size_t)n, (off_t)(src->offset + at));

	if (got == n)
		return 0;
	print_read_error(stderr, src->path, read_error(got));
	fputc('\n', stderr);
	return -1;
}

// The copy's and the read-back's pieces.
static unsigned char *piece_buffer(void)
{
	unsigned char *p = (unsigned char *)malloc(VERIFY_PIECE);

	assert(p);
	return p;
}

// The component's SHA-256, fed as it is read when the manifest gives
// one (wanted), against the manifest's.
static void hash_piece(struct manifest_hash *hash, const unsigned char *wanted,
		       const unsigned char *p, int32_t n)
{
	if (wanted)
		manifest_hash_update(hash, p, (size_t)n);
}

static void check_sha256_or_exit(struct manifest_hash *hash, const unsigned char *wanted,
				 const struct image_source *src)
{
	unsigned char got[MANIFEST_DIGEST_SIZE];

	if (!wanted)
		return;
	manifest_hash_final(hash, got);
	if (memcmp(got, wanted, MANIFEST_DIGEST_SIZE) == 0)
		return;
	print_mismatch(stderr, src->path, src->part);
	end_refusal_exit();
}

static bool room_holds_component(int32_t len)
{
	struct memory_room r = read_memory_room();

	return room_holds(&r, len);
}

void begin_component_read(struct image_source *src, const char *device_path,
			  const unsigned char *sha256, struct component_read *r)
{
	r->sha256 = sha256;
	manifest_hash_init(&r->hash);
	src->piece = piece_buffer();
	src->back = piece_buffer();
	struct stat st;

	bool is_file = fstat(src->fd, &st) == 0 && S_ISREG(st.st_mode);

	// A vouched-for component is held when the memory allows: then the
	// file is read only once. A failed allocation takes the keyed way.
	// A copy held already is taken as it is. A memory file sealed
	// against writes (standard input, held) can't change: it needs
	// neither.
	int seals = is_file ? fcntl(src->fd, F_GET_SEALS) : -1;
	bool sealed = seals >= 0 && (seals & F_SEAL_WRITE);
	if (!src->held) {
		if (is_file && sha256 && !sealed && room_holds_component(src->len))
			src->held = (unsigned char *)malloc(src->len > 0 ? (size_t)src->len : 1);
		if (!is_file && !(src->held = (unsigned char *)malloc(src->len > 0 ? (size_t)src->len : 1)))
			device_exit(device_path, "can't hold the image %s in memory: %s\n", src->path,
				    strerror(ENOMEM));
		if (src->held && read_image_at(src, src->held, src->len, 0))
			exit(1);
	}
	if (src->held) {
		hash_piece(&r->hash, sha256, src->held, src->len);
		return;
	}
	src->keyed = sha256 != nullptr && !sealed;
	// The key comes from the kernel's random source; sodium_init()
	// fails only without one, and then no key is safe.
	if (src->keyed && sodium_init() < 0)
		abort();
	if (src->keyed)
		crypto_generichash_keygen(tag_key);
}

const unsigned char *component_piece_or_exit(const struct image_source *src,
					     struct component_read *r, int64_t at, int32_t n)
{
	if (src->held)
		return src->held + at;
	if (read_image_at(src, src->piece, n, at))
		exit(1);
	if (src->keyed)
		tag_of(src->piece, n, piece_tag[at / VERIFY_PIECE]);
	else
		piece_digest[at / VERIFY_PIECE] = digest_of(src->piece, (size_t)n);
	hash_piece(&r->hash, r->sha256, src->piece, n);
	return src->piece;
}

void end_component_read_or_exit(const struct image_source *src, struct component_read *r)
{
	check_sha256_or_exit(&r->hash, r->sha256, src);
	if (!component_still_at(src->fd, src->part, { src->offset, src->len })) {
		print_image_changed(src->path);
		exit(1);
	}
}

void read_component_or_exit(struct image_source *src, const char *device_path,
			    const unsigned char *sha256)
{
	struct component_read r;

	begin_component_read(src, device_path, sha256, &r);
	for (int64_t done = 0; done < src->len; done += VERIFY_PIECE)
		component_piece_or_exit(src, &r, done, piece_len(src->len, done));
	end_component_read_or_exit(src, &r);
}

void release_component(struct image_source *src)
{
	free(src->held);
	free(src->piece);
	free(src->back);
	src->held = src->piece = src->back = nullptr;
}

static int seek_image(int image_fd, int64_t at, const char *image_path)
{
	if (lseek(image_fd, (off_t)at, SEEK_SET) == -1) {
		fprintf(stderr, "seek error on %s: %s\n", image_path,
			strerror(errno));
		return -1;
	}
	return 0;
}

// The n bytes at byte at of the component: in the held copy, or read
// from the image's current position into the piece buffer.
static const unsigned char *fetch_chunk(const struct image_source *src,
					int64_t at, int32_t n)
{
	if (src->held)
		return src->held + at;
	ssize_t got = read_full(src->fd, src->piece, (size_t)n);
	if (got != n) {
		print_read_error(stderr, src->path, read_error(got));
		fputc('\n', stderr);
		return nullptr;
	}
	return src->piece;
}

int write_piece(int dev, const unsigned char *p, int32_t n, const char *device_path)
{
	ssize_t put = write(dev, p, (size_t)n);

	if (put == n)
		return 0;
	fprintf(stderr, "CRC write error on %s: %s\n", device_path,
		put < 0 ? strerror(errno) : "short write");
	return -1;
}

// Moves the chunk at byte at of the component to the device's current
// position, in one write.
static int copy_chunk(int dev, const struct image_source *src, int64_t at,
		      int32_t n, const char *device_path)
{
	const unsigned char *p = fetch_chunk(src, at, n);

	return !p || write_piece(dev, p, n, device_path) ? -1 : 0;
}

// An image file is positioned before every full chunk, and once more
// before the tail, however short; a held copy needs no positioning.
static int seek_piece(const struct image_source *src, int64_t at)
{
	return src->held ? 0 : seek_image(src->fd, src->offset + at, src->path);
}

enum run_result copy_component(int dev, const struct image_source *src,
			       const char *device_path, uint32_t erasesize, int progress_fd)
{
	struct chunk_plan plan = plan_chunks(src->len);

	for (int32_t i = 0; i < plan.chunks; i++) {
		int64_t at = (int64_t)i * MTD_CHUNK;

		if (copy_dot_before(i, erasesize)) {
			putchar('.');
			report_progress(progress_fd, PROGRESS_WRITE, (uint64_t)at, (uint64_t)src->len);
		}
		fflush(stdout);
		if (seek_piece(src, at) ||
		    copy_chunk(dev, src, at, MTD_CHUNK, device_path))
			return RUN_FAILED;
		// MTD character devices have no fsync (EINVAL); kept, unexamined.
		(void)fsync(dev);
	}
	int64_t at = (int64_t)plan.chunks * MTD_CHUNK;
	if (seek_piece(src, at))
		return RUN_FAILED;
	if (plan.tail > 0) {
		putchar('.');
		fflush(stdout);
		report_progress(progress_fd, PROGRESS_WRITE, (uint64_t)at, (uint64_t)src->len);
		if (copy_chunk(dev, src, at, plan.tail, device_path))
			return RUN_FAILED;
	}
	report_progress(progress_fd, PROGRESS_WRITE, (uint64_t)src->len, (uint64_t)src->len);
	printf("\n");
	return RUN_OK;
}

static int64_t first_difference(const unsigned char *a, const unsigned char *b,
				int32_t n)
{
	// memcmp settles the usual case fast; the loop only places a mismatch.
	if (memcmp(a, b, (size_t)n) == 0)
		return -1;
	for (int32_t i = 0; i < n; i++)
		if (a[i] != b[i])
			return i;
	return -1;
}

// What the piece read back from the device into src->back is worth:
// equal to the held copy, or to the digest of the image's piece. A piece
// whose digest differs is read from the image again, into the piece
// buffer, to place the difference; if the image no longer holds what it
// held before the erase, that is the fault.
enum run_result judge_piece(const struct image_source *src, int64_t done,
			    int32_t n, const char *device_path)
{
	const unsigned char *back = src->back;
	const unsigned char *expect = src->held ? src->held + done : src->piece;

	if (!src->held) {
		if (same_digest(src, done / VERIFY_PIECE, back, n))
			return RUN_OK;
		if (read_image_at(src, src->piece, n, done))
			return RUN_FAILED;
		if (!same_digest(src, done / VERIFY_PIECE, src->piece, n))
			return RUN_IMAGE_CHANGED;
	}
	int64_t diff = first_difference(expect, back, n);
	if (diff < 0)
		return RUN_OK;
	print_verify_error(device_path, (uint64_t)(done + diff), "data differs");
	return RUN_FAILED;
}

void print_verify_error(const char *device_path, uint64_t at, const char *why)
{
	fprintf(stderr, "verify error on %s at offset %llu: %s\n", device_path,
		(unsigned long long)at, why);
}

// A write the flash did not take must not pass for success.
enum run_result verify_component(int dev, const struct image_source *src,
				 const char *device_path, int progress_fd)
{
	for (int64_t done = 0; done < src->len; done += VERIFY_PIECE) {
		int32_t n = piece_len(src->len, done);
		ssize_t got = pread_full(dev, src->back, (size_t)n, (off_t)done);

		if (got != n) {
			print_verify_error(device_path, (uint64_t)done,
					   got < 0 ? strerror(errno) : "short read");
			return RUN_FAILED;
		}
		enum run_result r = judge_piece(src, done, n, device_path);
		if (r != RUN_OK)
			return r;
		report_progress(progress_fd, PROGRESS_VERIFY, (uint64_t)(done + n), (uint64_t)src->len);
	}
	return RUN_OK;
}

struct image_source image_source_of(int image_fd, int32_t len,
				    const char *image_path, int32_t offset,
				    enum partition part)
{
	return { .fd = image_fd, .path = image_path, .offset = offset, .len = len,
		 .part = part, .held = nullptr, .keyed = false, .piece = nullptr, .back = nullptr };
}
