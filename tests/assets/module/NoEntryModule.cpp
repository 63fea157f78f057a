// A shared object that is no game module: it has no entry point.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 1; }
