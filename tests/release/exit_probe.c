/* Preloaded into the plug-in by Tuning.ServingEndsWithoutExitHandlers (tests/e2e/tuning_test.cpp):
   writes "loaded" to the file $VANTORA_EXIT_PROBE as the program starts, and "exit handlers ran"
   when exit() runs the destructors of the loaded objects, as it runs the program's own static
   destructors and atexit handlers. A process ended by _exit writes only the first line. Built
   without the sanitizers (the plug-in it is preloaded into is a Release build). */
#include <stdio.h>
#include <stdlib.h>

static void note(const char* what) {
  const char* path = getenv("VANTORA_EXIT_PROBE");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (!f) return;
  fprintf(f, "%s\n", what);
  fclose(f);
}

__attribute__((constructor)) static void loaded(void) {
  note("loaded");
}
__attribute__((destructor)) static void ended(void) {
  note("exit handlers ran");
}
