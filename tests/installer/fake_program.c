/* Stands in for the desktop program: appends its working folder and arguments to the file
   that BW_FAKE_PROGRAM_MARKER names, so a test sees that and how it was started. When
   BW_FAKE_PROGRAM_CONFIG names a config.ini, the line ends with " user:" and the
   TempUserName that file held the moment the program started. With BW_FAKE_PROGRAM_STAY set
   it then keeps running until it is ended, like a program the user has open. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void userAtStart(const char* config, FILE* out) {
  static const char key[] = "TempUserName=";
  char line[512];
  FILE* f = fopen(config, "r");
  fprintf(out, " user:");
  if (!f) return;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, key, sizeof key - 1) != 0) continue;
    line[strcspn(line, "\r\n")] = 0;
    fprintf(out, "%s", line + sizeof key - 1);
    break;
  }
  fclose(f);
}

int main(int argc, char** argv) {
  const char* marker = getenv("BW_FAKE_PROGRAM_MARKER");
  const char* config = getenv("BW_FAKE_PROGRAM_CONFIG");
  char cwd[4096];
  if (!marker || !getcwd(cwd, sizeof cwd)) return 1;
  FILE* f = fopen(marker, "a");
  if (!f) return 1;
  fprintf(f, "%s", cwd);
  for (int i = 1; i < argc; ++i) fprintf(f, " %s", argv[i]);
  if (config) userAtStart(config, f);
  fprintf(f, "\n");
  fclose(f);
  if (getenv("BW_FAKE_PROGRAM_STAY"))
    for (;;) pause();
  return 0;
}
