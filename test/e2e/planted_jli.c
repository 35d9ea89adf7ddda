/* A library planted where the launcher must never look: it says so on standard error the moment
 * it is loaded, and its JLI_Launch fails, so no test can mistake it for the bundle's runtime. */
#include <stdio.h>

__attribute__((constructor)) static void announce(void) {
    fputs("planted library loaded\n", stderr);
}

__attribute__((visibility("default"))) int JLI_Launch(void) {
    fputs("planted JLI_Launch called\n", stderr);
    return 99;
}
