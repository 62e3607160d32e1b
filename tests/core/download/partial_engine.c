/* An engine library that exports only some of the names, so loading it shows which entries
   stay empty. Its XL_Init counts calls, so a test can tell whether a reload happened. */
static int initCalls;
__attribute__((visibility("default"))) int XL_Init(void) { return ++initCalls; }
__attribute__((visibility("default"))) int XL_StartTask(int task) { return task > 0; }
