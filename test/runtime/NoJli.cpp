// A library without JLI_Launch.
extern "C" int notJliLaunch() { return 0; }
