// The leak checker's settings of every test binary (the suppressions file of memory kept until
// exit on purpose), as its defaults, so that a test binary run by hand checks the way ctest runs
// it. LSAN_OPTIONS in the environment still goes over them.
extern "C" const char *__lsan_default_options() { return OBJTOOLS_TEST_LSAN_OPTIONS; }
