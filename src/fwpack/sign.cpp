// SPDX-License-Identifier: MIT
#include "sign.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <unistd.h>

#include "../keyfile.h"
#include "echo.h"
#include "fail.h"
#include "files.h"


// One line, without its line end, read a byte at a time so that nothing
// after it is taken: its length, -1 at once at the end of input, -2 when
// it is longer than PASSPHRASE_MAX, -3 with errno for a read error.
static int read_line(int fd, char *buf)
{
	int n = 0;

	for (;;) {
		char c;
		ssize_t got = read(fd, &c, 1);

		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return -3;
		if (got == 0)
			return n == 0 ? -1 : n;
		if (c == '\n')
			break;
		if (n == PASSPHRASE_MAX)
			return -2;
		buf[n++] = c;
	}
	if (n > 0 && buf[n - 1] == '\r')
		n--;
	return n;
}

// The passphrase from the terminal on standard input, not echoed.
static int read_from_terminal(const char *name, char *buf)
{
	// Echo goes off before the prompt asks: nothing typed after it shows.
	(void)echo_off(STDIN_FILENO);
	fprintf(stderr, "Passphrase for %s: ", name);
	int n = read_line(STDIN_FILENO, buf);
	int e = errno;
	echo_restore();
	fputc('\n', stderr);
	errno = e;
	return n;
}

// The passphrase for key file name: a line of the passphrase file
// (pass_fd, named pass_name) when there is one, else from the terminal
// or a line of standard input.
static int read_passphrase(const char *name, int pass_fd, const char *pass_name,
			   bool stdin_used, char *buf, int *len)
{
	bool terminal = pass_fd < 0 && isatty(STDIN_FILENO);

	if (pass_fd < 0 && !terminal && stdin_used)
		return fail("standard input is an input: the passphrase for %s can't come from it",
			    name);
	int n = pass_fd >= 0 ? read_line(pass_fd, buf)
		: terminal ? read_from_terminal(name, buf) : read_line(STDIN_FILENO, buf);
	if (n == -1 && pass_fd >= 0)
		return fail("no passphrase for %s in %s", name, pass_name);
	if (n == -1)
		return fail("no passphrase for %s", name);
	if (n == -2)
		return fail("the passphrase for %s is longer than %d bytes", name, PASSPHRASE_MAX);
	if (n == -3)
		return fail_read(pass_fd >= 0 ? pass_name : "standard input", strerror(errno));
	*len = n;
	return 0;
}

static int read_key_file(const char *path, struct secret_key_file *f)
{
	char text[KEY_FILE_MAX + 1];
	int fd = open_input(path);

	if (fd < 0)
		return fail("can't open %s: %s", path, strerror(errno));
	ssize_t n = read_key_text(fd, text);
	if (n < 0)
		return fail_read(path, strerror(errno));
	enum secret_key_verdict v = parse_secret_key(text, (size_t)n, f);
	sodium_memzero(text, sizeof text);
	return v == SECRET_KEY_OK ? 0 : fail("%s: %s", path, secret_key_verdict_text(v));
}

static int open_signing_key(const char *path, int pass_fd, const char *pass_name,
			    bool stdin_used, struct secret_key *k)
{
	struct secret_key_file f;
	char passphrase[PASSPHRASE_MAX];
	int len = 0;

	if (read_key_file(path, &f) ||
	    read_passphrase(path, pass_fd, pass_name, stdin_used, passphrase, &len))
		return 1;
	enum secret_key_verdict v = open_secret_key(&f, passphrase, (size_t)len, k);
	sodium_memzero(passphrase, sizeof passphrase);
	sodium_memzero(&f, sizeof f);
	return v == SECRET_KEY_OK ? 0 : fail("%s: %s", path, secret_key_verdict_text(v));
}

int open_signing_keys(const char *const paths[], int nr, const char *passphrase_file,
		      bool stdin_used, struct secret_key keys[])
{
	int pass_fd = -1, r = 0;

	if (passphrase_file && nr > 0) {
		pass_fd = open_input(passphrase_file);
		if (pass_fd < 0)
			return fail("can't open %s: %s", input_name(passphrase_file), strerror(errno));
	}
	for (int i = 0; i < nr && r == 0; i++)
		r = open_signing_key(paths[i], pass_fd,
				     passphrase_file ? input_name(passphrase_file) : nullptr,
				     stdin_used, &keys[i]);
	if (pass_fd >= 0)
		close(pass_fd);
	return r;
}
