// soundcheck: finds known sounds in a recording and measures its level,
// clipping and dropouts. See cli.cpp for the options.
#include <stdio.h>

#include "tools/soundcheck/cli.h"

int main(int argc, char** argv) { return sc_main(argc, argv, stdout, stderr); }
