/* KoFunction.so: the program checks at start that this library and its five entry points are
 * present; it never calls them. They do nothing and report success. */
#define KO_EXPORT __attribute__((visibility("default")))

KO_EXPORT int KO_StartTask(void) { return 0; }
KO_EXPORT int KO_StopTask(void) { return 0; }
KO_EXPORT int KO_SuspendTask(void) { return 0; }
KO_EXPORT int KO_ResumeTask(void) { return 0; }
KO_EXPORT int KO_GetDelteTaskInfo(void) { return 0; }
