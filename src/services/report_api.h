/* The report library (VaDuvedu.so): the C interface through which the desktop program and
 * the installer send their usage reports. Load it with dlopen() from the program folder and
 * resolve the names below; nothing else is exported.
 *
 * Texts are UTF-8 and may be NULL (read as ""). Every call is safe from any thread; reports
 * are sent synchronously with bounded time-outs, so call them off the user-interface thread.
 * Flags: 1 means the report server accepted the report, 0 that it did not (not initialised,
 * no answer, refused). */
#ifndef BLOCKWRIGHT_REPORT_API_H
#define BLOCKWRIGHT_REPORT_API_H

#ifdef __cplusplus
extern "C" {
#endif

#define KOR_EXPORT __attribute__((visibility("default")))

/* The product number of the desktop program and of its installer. */
#define KOR_PRODUCT_BLOCKWRIGHT 105
/* The service name the callers pass to KOR_Init. */
#define KOR_SERVICE_NAME "KO_USERIFSV"
/* The report server's port when the deployment names none. */
#define KOR_DEFAULT_PORT 18895

/* Remembers where reports go: service name, report server host name (or address) and port.
 * Returns 0 when the values were taken, -1 for a missing host or a port outside 1..65535
 * (reports then fail until a good KOR_Init). May be called again to change the server. */
KOR_EXPORT int KOR_Init(const char* service, const char* host, int port);

/* Forgets the server; later reports fail until the next KOR_Init. */
KOR_EXPORT void KOR_Free(void);

/* The run report, once per start of the desktop program. isNewUser is 1 or 0; channel is the
 * area (channel) number; reserved is 0; version is the program's "%d.%d.%d.%d". */
KOR_EXPORT int KOR_RunSoft(int product, const char* user, int isNewUser, int channel, int reserved,
                           const char* version);

/* The install report, sent by the installer after a first installation. */
KOR_EXPORT int KOR_InstallSoft(int product, const char* user, int channel, int reserved, const char* version);

/* A report that a function of the program was used (name and an optional detail text). */
KOR_EXPORT int KOR_FuncReport(int product, const char* user, const char* function, const char* detail);

/* Pointer types for callers that resolve the names with dlsym(). */
typedef int (*KOR_Init_fn)(const char*, const char*, int);
typedef void (*KOR_Free_fn)(void);
typedef int (*KOR_RunSoft_fn)(int, const char*, int, int, int, const char*);
typedef int (*KOR_InstallSoft_fn)(int, const char*, int, int, const char*);
typedef int (*KOR_FuncReport_fn)(int, const char*, const char*, const char*);

#ifdef __cplusplus
}
#endif

#endif /* BLOCKWRIGHT_REPORT_API_H */
