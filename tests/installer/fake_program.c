/* Stands in for the desktop program: appends its working folder and arguments to the file
   that BW_FAKE_PROGRAM_MARKER names, so a test sees that and how it was started. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* marker = getenv("BW_FAKE_PROGRAM_MARKER");
  char cwd[4096];
  if (!marker || !getcwd(cwd, sizeof cwd)) return 1;
  FILE* f = fopen(marker, "a");
  if (!f) return 1;
  fprintf(f, "%s", cwd);
  for (int i = 1; i < argc; ++i) fprintf(f, " %s", argv[i]);
  fprintf(f, "\n");
  fclose(f);
  return 0;
}
