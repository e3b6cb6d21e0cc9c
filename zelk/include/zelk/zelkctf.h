// CTF linking of the inputs' ".ctf" sections and the memory-region usage report.
#pragma once

#include <cstdint>

struct staged_symbol;
struct elf_strtab;

void zelk_open_ctf();   // opens every loaded input's CTF and makes the output dict
void zelk_merge_ctf();  // links the inputs' CTF into the output dict
void zelk_write_ctf();  // serialises the output dict into the output's ".ctf" and closes it
// Link callbacks 16 and 15: the late write, and the final string table handed to the
// emulation's string-sharing hook.
void zelk_ctf_write_late();
void zelk_ctf_symbols_final(staged_symbol *symbols, uint64_t count, elf_strtab *strtab);
void zelk_print_memory_usage();
