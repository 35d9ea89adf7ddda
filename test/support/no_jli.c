/* A library that loads fine but has no JLI_Launch. */
__attribute__((visibility("default"))) int notTheLaunchFunction(void) { return 0; }
