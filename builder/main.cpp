// veldar, the sound resource library builder.
#include "builder/commands.h"

int main(int argc, char** argv) { return veldar_main(argc, argv); }
