/* The least that an in-process launcher of the Java runtime does, as the baseline of the startup
 * benchmark: load the runtime's launcher library and hand the command line to JLI_Launch.
 *
 *   min_launcher LIBRARY [JVM-ARGUMENT]...
 *
 * For example `min_launcher runtime/lib/libjli.so -cp hello.jar bench.Hello` runs bench.Hello with
 * argument 0 being min_launcher's own name, as a launcher passes its own path. */
#include <dlfcn.h>
#include <stdio.h>

typedef int (*JliLaunchFn)(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                           const char** appclassv, const char* fullversion, const char* dotversion,
                           const char* pname, const char* lname, unsigned char javaargs,
                           unsigned char cpwildcard, unsigned char javaw, int ergo);

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: min_launcher LIBRARY [JVM-ARGUMENT]...\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_LAZY);
    if (lib == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    JliLaunchFn launch = (JliLaunchFn)dlsym(lib, "JLI_Launch");
    if (launch == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* The library gets our argv without the library path, still ending in NULL. */
    argv[1] = argv[0];
    return launch(argc - 1, argv + 1, 0, NULL, 0, NULL, "", "", "java", "java", 0, 0, 0, 0) == 0
               ? 0
               : 1;
}
