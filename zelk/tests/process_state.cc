// The linker keeps its search directories, link tables, version heads and retained-symbol
// tables for the whole process, as a link runs once per process. Its unit tests run many links'
// pieces in one process and reset that state between tests instead of tearing it down, so what
// the leak checker would find here is the tests' resets, not the linker's. The program itself is
// checked for leaks wherever its program tests and the end-to-end tests run it.
extern "C" int __lsan_is_turned_off() { return 1; }
