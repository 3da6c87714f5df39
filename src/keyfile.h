// SPDX-License-Identifier: MIT
// minisign's key files, public and secret, as both tools read them: a
// line "untrusted comment: ...", then one line of base64 and nothing
// after it but its line end (CRLF too). What the base64 holds is
// signature.h's (public) and fwpack/secretkey.h's (secret).
#pragma once

#include <cstddef>
#include <sys/types.h>

// The most bytes a key file may hold; a longer file is no key file.
constexpr size_t KEY_FILE_MAX = 4096;

// Reads the key file open on fd into text (one byte more than
// KEY_FILE_MAX at most, so that a longer file shows), then closes fd:
// the bytes read, or -1 with errno set.
ssize_t read_key_text(int fd, char text[KEY_FILE_MAX + 1]);

// Decodes the base64 line of a key file's n bytes into blob, which it
// must fill exactly (size bytes): 0, or -1 when the text is no key file
// or its line is no such blob.
int decode_key_file(const char *text, size_t n, unsigned char *blob, size_t size);
