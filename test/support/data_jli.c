/* A library whose JLI_Launch is a variable: jumping into it would crash the process. */
__attribute__((visibility("default"))) int JLI_Launch[64] = {1};
