// SPDX-License-Identifier: MIT
#include "release.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fatal.h"
#include "../io.h"
#include "trust.h"

// The line without its line feed: its length, or -1 when there is more
// than one line.
static ssize_t one_line(const char *text, size_t n)
{
	const char *nl = (const char *)memchr(text, '\n', n);

	if (!nl)
		return (ssize_t)n;
	return nl + 1 == text + n ? nl - text : -1;
}

int parse_compatible_file(const char *text, size_t n, char out[MANIFEST_STRING_MAX + 1])
{
	ssize_t len = one_line(text, n);

	if (len < 1 || len > MANIFEST_STRING_MAX)
		return -1;
	for (ssize_t i = 0; i < len; i++)
		if (text[i] < 0x20 || text[i] > 0x7e)	// a NUL too
			return -1;
	memcpy(out, text, (size_t)len);
	out[len] = '\0';
	return 0;
}

int parse_index_file(const char *text, size_t n, uint32_t *index)
{
	ssize_t len = one_line(text, n);
	uint64_t v = 0;

	// Digits only: strtoul would also take blanks, a sign and 0x.
	if (len < 1 || len > 10)
		return -1;
	for (ssize_t i = 0; i < len; i++) {
		if (text[i] < '0' || text[i] > '9')
			return -1;
		v = v * 10 + (uint64_t)(text[i] - '0');
	}
	if (v > UINT32_MAX)
		return -1;
	*index = (uint32_t)v;
	return 0;
}

// Without keys the fields are the manifest's own: an honest mistake is
// caught; with keys they are what the signature covers.
enum release_verdict check_release(enum manifest_verdict mv, const struct manifest *m,
				   const struct device_release *d)
{
	bool has = mv == MANIFEST_OK && manifest_has_release(m);

	if (d->has_compatible && !has)
		return RELEASE_NO_COMPATIBLE;
	if (d->has_compatible && !manifest_lists_compatible(m, d->compatible))
		return RELEASE_NOT_COMPATIBLE;
	if (d->has_index && !has)
		return RELEASE_NO_INDEX;
	if (d->has_index && m->rollback_index < d->index)
		return RELEASE_INDEX_LOWER;
	return RELEASE_OK;
}

static void print_compatible(FILE *out, const struct manifest *m)
{
	for (int i = 0; i < m->nr_compatible; i++)
		fprintf(out, "%s\"%s\"", i ? ", " : "", m->compatible[i].text);
}

// Why an image has no release fields: "(no manifest)", "(manifest
// version 1)".
static void print_why_none(FILE *out, enum manifest_verdict mv, const struct manifest *m)
{
	if (mv == MANIFEST_NONE)
		fputs("(no manifest)", out);
	else
		fprintf(out, "(manifest version %d)", m->version);
}

void print_release_refusal(FILE *out, enum release_verdict verdict, const char *image_path,
			   enum manifest_verdict mv, const struct manifest *m,
			   const struct device_release *d)
{
	fprintf(out, "bad image %s: ", image_path);
	switch (verdict) {
	case RELEASE_OK:
		break;
	case RELEASE_NO_COMPATIBLE:
		fputs("no compatible ", out);
		print_why_none(out, mv, m);
		fprintf(out, ", and %s says \"%s\"", d->compatible_path, d->compatible);
		break;
	case RELEASE_NOT_COMPATIBLE:
		fputs("made for ", out);
		print_compatible(out, m);
		fprintf(out, ", not for \"%s\" (%s)", d->compatible, d->compatible_path);
		break;
	case RELEASE_NO_INDEX:
		fputs("no rollback index ", out);
		print_why_none(out, mv, m);
		fprintf(out, ", and %s says %" PRIu32, d->index_path, d->index);
		break;
	case RELEASE_INDEX_LOWER:
		fprintf(out, "rollback index %" PRIu32 " is lower than %" PRIu32 " (%s)",
			m->rollback_index, d->index, d->index_path);
		break;
	}
}

bool has_release_line(enum manifest_verdict mv, const struct manifest *m,
		      const struct device_release *d)
{
	return (mv == MANIFEST_OK && manifest_has_release(m)) || d->has_compatible || d->has_index;
}

// Only called for an image that passed: with a file on the device, it
// has a release.
void print_release_line(FILE *out, const char *name, const char *image_path,
			const struct manifest *m, const struct device_release *d)
{
	fprintf(out, "%s: %s: compatible ", name, image_path);
	print_compatible(out, m);
	fprintf(out, ", version \"%s\", rollback index %" PRIu32 "; this device: ",
		m->version_string.text, m->rollback_index);
	if (d->has_compatible)
		fprintf(out, "compatible \"%s\", ", d->compatible);
	else
		fprintf(out, "no %s, ", d->compatible_path);
	if (d->has_index)
		fprintf(out, "rollback index %" PRIu32 "\n", d->index);
	else
		fprintf(out, "no %s\n", d->index_path);
}

// A device file's bytes: its length, or -1 when it is absent; ends the
// run when it can't be trusted or read.
static ssize_t read_device_file_or_exit(const char *path, char *text)
{
	struct trust_failure why;
	bool absent = false;

	if (check_trust(path, TRUST_FILE, geteuid(), &absent, &why) != TRUST_OK) {
		fprintf(stderr, "%s: ", progname);
		print_trust_refusal(stderr, path, geteuid(), &why);
		end_refusal_exit();
	}
	if (absent)
		return -1;
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	ssize_t n = fd < 0 ? -1 : read_full(fd, text, DEVICE_FILE_MAX + 1);
	int e = errno;
	if (fd >= 0)
		close(fd);
	if (n < 0) {
		fprintf(stderr, "%s: can't read %s: %s", progname, path, strerror(e));
		end_refusal_exit();
	}
	return n;
}

void load_device_release_or_exit(struct device_release *d)
{
	char text[DEVICE_FILE_MAX + 1];
	ssize_t n = read_device_file_or_exit(d->compatible_path, text);

	d->has_compatible = n >= 0;
	if (n >= 0 && (n > DEVICE_FILE_MAX ||
		       parse_compatible_file(text, (size_t)n, d->compatible) < 0)) {
		fprintf(stderr, "%s: %s is not one line of 1 to %d printable ASCII characters",
			progname, d->compatible_path, MANIFEST_STRING_MAX);
		end_refusal_exit();
	}
	n = read_device_file_or_exit(d->index_path, text);
	d->has_index = n >= 0;
	if (n >= 0 && (n > DEVICE_FILE_MAX || parse_index_file(text, (size_t)n, &d->index) < 0)) {
		fprintf(stderr, "%s: %s is not one line of a decimal number up to 4294967295",
			progname, d->index_path);
		end_refusal_exit();
	}
}
