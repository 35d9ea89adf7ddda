/* A stand-in for the runtime's launcher library. It appends everything JLI_Launch receives to the
 * file named by FAKE_JLI_RECORD, with the values of DYLD_LIBRARY_PATH and of the variables named
 * in FAKE_JLI_RECORD_ENV (separated by ':') at the moment of the call, and returns FAKE_JLI_RC
 * (default 0). With FAKE_JLI_REENTER set, the first call enters the executable's main again, as
 * the macOS runtime does on its new thread, and records that entry's result. Tests load it at run
 * time and never link it, so that whether it is loaded stays observable. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int depth = 0;

static void recordStr(FILE* f, const char* label, const char* value) {
    fprintf(f, "%s=%s\n", label, value != NULL ? value : "(null)");
}

/* "env.NAME=value" for each name in the ':'-separated list. */
static void recordEnv(FILE* f, const char* names) {
    while (names != NULL && *names != '\0') {
        const char* end = strchr(names, ':');
        const size_t length = end != NULL ? (size_t)(end - names) : strlen(names);
        char name[256];
        if (length > 0 && length < sizeof(name)) {
            memcpy(name, names, length);
            name[length] = '\0';
            fprintf(f, "env.%s=%s\n", name, getenv(name) != NULL ? getenv(name) : "(null)");
        }
        names = end != NULL ? end + 1 : NULL;
    }
}

__attribute__((visibility("default"))) int JLI_Launch(
    int argc, char** argv, int jargc, const char** jargv, int appclassc, const char** appclassv,
    const char* fullversion, const char* dotversion, const char* pname, const char* lname,
    unsigned char javaargs, unsigned char cpwildcard, unsigned char javaw, int ergo) {
    ++depth;
    const char* path = getenv("FAKE_JLI_RECORD");
    FILE* f = path != NULL ? fopen(path, "a") : NULL;
    if (f != NULL) {
        fprintf(f, "call depth=%d\n", depth);
        fprintf(f, "argc=%d\n", argc);
        for (int i = 0; i < argc; ++i) {
            /* Indexed as the runtime does, so that the sanitizers see a misaligned array. */
            fprintf(f, "argv[%d]=%s\n", i, argv[i]);
        }
        fprintf(f, "argv[argc]=%s\n", argv[argc] == NULL ? "null" : "not null");
        fprintf(f, "jargc=%d jargv=%s appclassc=%d appclassv=%s\n", jargc,
                jargv == NULL ? "null" : "set", appclassc, appclassv == NULL ? "null" : "set");
        recordStr(f, "fullversion", fullversion);
        recordStr(f, "dotversion", dotversion);
        recordStr(f, "pname", pname);
        recordStr(f, "lname", lname);
        fprintf(f, "javaargs=%d cpwildcard=%d javaw=%d ergo=%d\n", javaargs, cpwildcard, javaw,
                ergo);
        recordStr(f, "env.DYLD_LIBRARY_PATH", getenv("DYLD_LIBRARY_PATH"));
        recordEnv(f, getenv("FAKE_JLI_RECORD_ENV"));
        fclose(f);
    }

    if (depth == 1 && getenv("FAKE_JLI_REENTER") != NULL) {
        int (*mainFn)(int, char**) = (int (*)(int, char**))dlsym(RTLD_DEFAULT, "main");
        char arg0[] = "second-entry";
        char arg1[] = "ignored-argument";
        char* args[] = {arg0, arg1, NULL};
        const int rc = mainFn != NULL ? mainFn(2, args) : -100;
        f = path != NULL ? fopen(path, "a") : NULL;
        if (f != NULL) {
            fprintf(f, "reentry rc=%d\n", rc);
            fclose(f);
        }
    }
    --depth;

    const char* rc = getenv("FAKE_JLI_RC");
    return rc != NULL ? atoi(rc) : 0;
}

/* A symbol that exists with the address 0, for the null-function path of DllFunction. */
__asm__(".globl tw_null_symbol\n\t.set tw_null_symbol, 0");
