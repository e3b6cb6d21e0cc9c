// Writes examples/hello.o, the small RISC-V object that scripts/example.sh
// shows with quirnel. The object is checked in; rebuild it after changing this
// description with:
//   c++ -std=c++20 -I tests/support examples/make_hello.cc -o /tmp/make_hello && /tmp/make_hello examples/hello.o
#include <cstdio>

#include "elf_fixture.h"

using namespace elf_fixture;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  ElfBuilder b(32);
  // main: addi sp,sp,-16; sw ra,12(sp); call puts; lw ra,12(sp); addi sp,sp,16; ret
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                                words({0xff010113, 0x00112623, 0x00000097, 0x000080e7, 0x00c12083,
                                       0x01010113, 0x00008067}),
                                0, 4);
  unsigned rodata = b.add_section(".rodata", SHT_PROGBITS, SHF_ALLOC, text_bytes(std::string("Hello, world!\0", 14)), 0, 4);
  b.add_symbol({"hello.c", 0, 0, STB_LOCAL, STT_FILE, SHN_ABS});
  b.add_symbol({".LC0", 0, 0, STB_LOCAL, STT_NOTYPE, static_cast<std::uint16_t>(rodata)});
  b.add_symbol({"main", 0, 28, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"puts", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  b.add_relocs(text, {{8, 4, R_RISCV_CALL, 0}});
  Bytes image = b.build();
  std::FILE *f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
