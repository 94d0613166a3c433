// The words of a .COM program's command line.
//
// Stands in for main's argc and argv until the runtime passes them: DOS keeps
// the text typed after the program's name in the program segment prefix, and
// cmdtail_words splits it at blanks and tabs.  Replace the call with main's
// arguments (argv[1] on) once the runtime provides them.
#ifndef EXAMPLES_PLAY_CMDTAIL_H
#define EXAMPLES_PLAY_CMDTAIL_H

// Fills words with up to max_words pointers into a static copy of the
// command line and returns how many words it holds, which may be more than
// max_words (the rest are not stored).  Call it once, early: DOS uses the
// same bytes as its default disk transfer area.
int cmdtail_words(char** words, int max_words);

#endif
