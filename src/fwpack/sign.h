// SPDX-License-Identifier: MIT
// The signing keys of create and sign: the secret key files of --sign,
// each opened with its passphrase, a line for each key in the order of
// the --sign options: of the --passphrase-file when there is one, else
// read from the terminal when standard input is one (not echoed) and else
// from standard input.
#pragma once

#include "secretkey.h"

// Opens the nr key files into keys; 0, or 1 after a message.
// passphrase_file: the file of the passphrases, or null; stdin_used:
// whether standard input is one of the command's inputs.
int open_signing_keys(const char *const paths[], int nr, const char *passphrase_file,
		      bool stdin_used, struct secret_key keys[]);
