// The command line of soundcheck.
#pragma once

#include <stdio.h>

// Prints "key value" lines to `out`, errors to `err`; returns 0 when every
// requested check passed, 1 when one failed, 2 on bad usage or unreadable
// input.
int sc_main(int argc, char** argv, FILE* out, FILE* err);
