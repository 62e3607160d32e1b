/* A report library that records each call, one line each, in the file that
   BW_REPORT_STUB_LOG names; KOR_InstallSoft answers BW_REPORT_STUB_RESULT (default 1). */
#include <stdio.h>
#include <stdlib.h>

static void record(const char* line) {
  const char* path = getenv("BW_REPORT_STUB_LOG");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (!f) return;
  fputs(line, f);
  fputc('\n', f);
  fclose(f);
}

__attribute__((visibility("default"))) int KOR_Init(const char* service, const char* host, int port) {
  char buf[1024];
  snprintf(buf, sizeof buf, "init|%s|%s|%d", service, host, port);
  record(buf);
  return 1;
}

__attribute__((visibility("default"))) int KOR_InstallSoft(int product, const char* user, int channel, int reserved,
                                                           const char* version) {
  char buf[1024];
  snprintf(buf, sizeof buf, "install|%d|%s|%d|%d|%s", product, user, channel, reserved, version);
  record(buf);
  const char* result = getenv("BW_REPORT_STUB_RESULT");
  return result ? atoi(result) : 1;
}

__attribute__((visibility("default"))) void KOR_Free(void) { record("free"); }
