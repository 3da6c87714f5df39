// SPDX-License-Identifier: MIT
// The terminal's echo while a passphrase is typed: off, then on again,
// also when a stop signal ends fwpack at the prompt (output.cpp's handler
// calls echo_restore), so that the shell is not left without echo.
#pragma once

// Turns echo off on the terminal fd, keeping its settings: true when it
// did, and echo_restore() will put them back.
bool echo_off(int fd);

// Puts back the settings echo_off() kept, if it kept any. Safe to call
// from a signal handler.
void echo_restore(void);
