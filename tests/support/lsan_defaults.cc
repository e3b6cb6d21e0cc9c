// The leak checker's settings of every test binary (the suppressions file of memory kept until
// exit on purpose), as its defaults: ctest's environment does not reach every discovered test
// whole. LSAN_OPTIONS in the environment still goes over them.
extern "C" const char *__lsan_default_options() { return OBJTOOLS_TEST_LSAN_OPTIONS; }
