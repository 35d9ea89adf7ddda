/* The plain C boundary between the launcher and the Java runtime's launcher library: one flat
 * launch-data block, the table that fills it, and the four functions exported by the launcher
 * executable under these exact names.
 *
 * Rules for every function here:
 * - Nothing throws; failures come back as a null pointer or -1 and are written, if at all, to the
 *   debug log of jvmLauncherLog.
 * - A JvmlLauncherHandle is owned by whoever holds it and is released with the table's
 *   closeHandle; jvmLauncherCreateJvmlLauncherData takes it over and always closes it. A null
 *   handle is accepted everywhere: closing it does nothing, asking it for data fails.
 * - A JvmlLauncherData block returned by jvmLauncherCreateJvmlLauncherData was allocated with
 *   malloc, is owned by the caller and is released with one free: every pointer in it points
 *   into the block itself.
 * - Strings are NUL-terminated byte strings; nothing is converted.
 */
#ifndef SHARE_NATIVE_APPLAUNCHER_JVMLAUNCHERLIB_H_
#define SHARE_NATIVE_APPLAUNCHER_JVMLAUNCHERLIB_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The launch data in one block, header first. The payload follows the 40-byte header, in this
 * order: the library path, the jliArgv array (jliArgc + 1 entries, the last null), the
 * arguments, the envVarNames array, the names, the envVarValues array, the values. Each array
 * starts at the next multiple of the pointer size from the block's start, after zeroed padding;
 * the strings follow without any. */
typedef struct JvmlLauncherData {
    char* jliLibPath;    /* offset 0 */
    int32_t jliArgc;     /* offset 8 */
    int32_t envVarCount; /* offset 12 */
    char** jliArgv;      /* offset 16 */
    char** envVarNames;  /* offset 24, envVarCount entries */
    char** envVarValues; /* offset 32, envVarCount entries */
} JvmlLauncherData;

typedef void* JvmlLauncherHandle;

/* The three functions through which a handle's data is packed into a block. */
typedef struct JvmlLauncherApiTable {
    void (*closeHandle)(JvmlLauncherHandle handle);
    /* The block's byte count, or -1 when it cannot be told or exceeds INT32_MAX. */
    int32_t (*getJvmlLauncherDataSize)(JvmlLauncherHandle handle);
    /* Fills `buffer` and returns it as the block, or returns null and writes nothing when the
     * block does not fit in `bufferSize` bytes. */
    JvmlLauncherData* (*initJvmlLauncherData)(JvmlLauncherHandle handle, void* buffer,
                                              int32_t bufferSize);
} JvmlLauncherApiTable;

/* JLI_Launch of the runtime's launcher library. */
typedef int32_t (*JvmlLauncherStartFunction)(int32_t argc, char** argv, int32_t jargc,
                                             const char** jargv, int32_t appclassc,
                                             const char** appclassv, const char* fullversion,
                                             const char* dotversion, const char* pname,
                                             const char* lname, unsigned char javaargs,
                                             unsigned char cpwildcard, unsigned char javaw,
                                             int32_t ergo);

/* The launcher's own table, whose handles are exported `Jvm`s; defined beside `Jvm` in
 * JvmLauncher.cpp, the other functions here in JvmLauncherLib.cpp. */
const JvmlLauncherApiTable* jvmLauncherGetAPI(void);

/* Measures, allocates and fills the block of `handle` through `table`, then closes `handle`.
 * Returns the block, or null for a null handle or any failure. `sizeOut`, when not null,
 * receives the block's size on success only. */
JvmlLauncherData* jvmLauncherCreateJvmlLauncherData(const JvmlLauncherApiTable* table,
                                                    JvmlLauncherHandle handle, int32_t* sizeOut);

/* Sets the block's environment variables in this process, then calls `startFunction`
 * (JLI_Launch, not null) with the block's argument vector and returns its result. `record`
 * is neither kept nor released. */
int32_t jvmLauncherStartJvm(const JvmlLauncherData* record, void* startFunction);

/* When TARNWICK_DEBUG is exactly "true", writes "<file name>:<line>: <formatted>\n" to
 * standard error, with no level, the file name cut after its last '/' or '\\', and control
 * characters in <formatted> escaped as in every trace line:
 * jvmLauncherLog("a/b/c", 7, "n=%d", 1) writes "c:7: n=1"; a "%s" of "x\ny" gives "x\\x0ay". */
void jvmLauncherLog(const char* file, int32_t line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* SHARE_NATIVE_APPLAUNCHER_JVMLAUNCHERLIB_H_ */
