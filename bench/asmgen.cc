/*
 * Produces a synthetic RISC-V assembly source of a requested size and reports how much it wrote.
 * write_source opens the file and emits a header, then calls function with rising numbers until
 * the text formatted so far reaches the size, and ends with a trailer. Every line passes through
 * one Out, which buffers text, counts bytes and lines and remembers a failed write. One Rng and
 * one label counter run through all the functions, so changing a draw or a label in one function
 * alters the text after it.
 */
#include "asmgen.h"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace asmgen {

namespace {

// Appends printf-style text to one growing chunk that is flushed to the file
// once it passes a size, so the writer makes few system calls.
class Out {
 public:
  // A line adds at most 512 bytes and a flush follows once kFlush is reached, so the spare 4096
  // keeps the buffer from reallocating.
  explicit Out(std::FILE *f) : file_(f) { buffer_.reserve(kFlush + 4096); }

  void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length it wanted, not what it stored: 600 wanted bytes leave 511 and a
    // terminator in text, so the copy is cut to 511.
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    buffer_.append(text, len);
    buffer_.push_back('\n');
    ++lines_;
    if (buffer_.size() >= kFlush) flush();
  }

  bool flush() {
    // ok_ never returns to true, so one failed write fails the whole run even if later ones
    // succeed.
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) ok_ = false;
    written_ += buffer_.size();
    buffer_.clear();
    return ok_;
  }

  // Pending text is counted too; otherwise write_source would see the size move only in steps of a
  // flush.
  uint64_t size() const { return written_ + buffer_.size(); }
  uint64_t lines() const { return lines_; }
  bool ok() const { return ok_; }

 private:
  static constexpr size_t kFlush = 1 << 16;
  std::FILE *file_;
  std::string buffer_;
  uint64_t written_ = 0;
  uint64_t lines_ = 0;
  bool ok_ = true;
};

// A small deterministic generator, so the same size gives the same source.
struct Rng {
  // The seed must not be zero: shifts and exclusive-ors of zero give zero for ever.
  uint64_t state = 0x9e3779b97f4a7c15u;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// The draws use below(9), so that bound must change with this list.
const char *const kTemps[] = {"a0", "a1", "a2", "a3", "a4", "a5", "t0", "t1", "t2"};

void function(Out &o, const SourceSpec &spec, Rng &rng, uint64_t n, uint64_t &local) {
  const char *ld = spec.rv64 ? "ld" : "lw";
  const char *sd = spec.rv64 ? "sd" : "sw";
  int word = spec.rv64 ? 8 : 4;
  int frame = 4 * word;
  bool dbg = spec.debug_directives;
  // Four labels per function from the shared counter keep the .L names unique in the file: the
  // first function takes .L2 to .L5, the next starts at .L6.
  uint64_t l_loop = local++, l_out = local++, l_str = local++, l_table = local++;

  o.line("\t.text");
  o.line("\t.p2align\t2");
  o.line("\t.globl\tfn_%" PRIu64, n);
  o.line("\t.type\tfn_%" PRIu64 ", @function", n);
  o.line("fn_%" PRIu64 ":", n);
  if (dbg) o.line("\t.loc 1 %" PRIu64 " 1", n * 10 + 1);
  if (dbg) o.line("\t.cfi_startproc");
  o.line("\taddi\tsp,sp,-%d", frame);
  if (dbg) o.line("\t.cfi_def_cfa_offset %d", frame);
  o.line("\t%s\tra,%d(sp)", sd, frame - word);
  o.line("\t%s\ts0,%d(sp)", sd, frame - 2 * word);
  if (dbg) {
    o.line("\t.cfi_offset 1, -%d", word);
    o.line("\t.cfi_offset 8, -%d", 2 * word);
  }
  o.line("\taddi\ts0,sp,%d", frame);
  if (dbg) o.line("\t.cfi_def_cfa 8, 0");
  o.line("\tli\ta5,%u", rng.below(4096));
  o.line("\tbeq\ta0,zero,.L%" PRIu64, l_out);
  o.line(".L%" PRIu64 ":", l_loop);
  if (dbg) o.line("\t.loc 1 %" PRIu64 " 5", n * 10 + 3);
  uint32_t body = 3 + rng.below(6);
  for (uint32_t i = 0; i < body; ++i) {
    const char *rd = kTemps[rng.below(9)];
    const char *rs = kTemps[rng.below(9)];
    switch (rng.below(5)) {
      // The range -1024 to 1023 fits the signed 12-bit immediate of addi.
      case 0: o.line("\taddi\t%s,%s,%d", rd, rs, static_cast<int>(rng.below(2048)) - 1024); break;
      case 1: o.line("\tlw\t%s,-%u(s0)", rd, 4 * (1 + rng.below(4))); break;
      case 2: o.line("\tsw\t%s,-%u(s0)", rs, 4 * (1 + rng.below(4))); break;
      case 3: o.line("\tadd\t%s,%s,%s", rd, rs, kTemps[rng.below(9)]); break;
      default: o.line("\tslli\t%s,%s,%u", rd, rs, rng.below(spec.rv64 ? 64 : 32)); break;
    }
  }
  o.line("\taddi\ta5,a5,-1");
  o.line("\tbne\ta5,zero,.L%" PRIu64, l_loop);
  o.line("1:");
  o.line("\tlui\ta4,%%hi(.L%" PRIu64 ")", l_table);
  o.line("\taddi\ta4,a4,%%lo(.L%" PRIu64 ")", l_table);
  o.line("\tbgez\ta0,1b");
  o.line("\tj\t2f");
  o.line("2:");
  o.line(".L%" PRIu64 ":", l_out);
  // The first function has nothing to call, and below(0) would divide by zero; later ones call a
  // function already defined.
  if (n > 0) o.line("\tcall\tfn_%u", rng.below(static_cast<uint32_t>(n)));
  o.line("\tlla\ta0,.L%" PRIu64, l_str);
  o.line("\t%s\tra,%d(sp)", ld, frame - word);
  if (dbg) o.line("\t.cfi_restore 1");
  o.line("\t%s\ts0,%d(sp)", ld, frame - 2 * word);
  if (dbg) o.line("\t.cfi_restore 8");
  o.line("\taddi\tsp,sp,%d", frame);
  if (dbg) o.line("\t.cfi_def_cfa_offset 0");
  o.line("\tjr\tra");
  if (dbg) o.line("\t.cfi_endproc");
  o.line("\t.size\tfn_%" PRIu64 ", .-fn_%" PRIu64, n, n);

  o.line("\t.section\t.rodata");
  o.line("\t.p2align\t%d", spec.rv64 ? 3 : 2);
  o.line(".L%" PRIu64 ":", l_table);
  // The targets lie in .text and the table in .rodata, so the assembler has to leave these
  // differences to relocations.
  o.line("\t.word\t.L%" PRIu64 "-.L%" PRIu64, l_loop, l_table);
  o.line("\t.word\t.L%" PRIu64 "-.L%" PRIu64, l_out, l_table);
  o.line(".L%" PRIu64 ":", l_str);
  o.line("\t.string\t\"function %" PRIu64 " says \\\"hello\\\"\\n\"", n);

  if (n % 4 == 0) {
    o.line("\t.data");
    o.line("\t.p2align\t%d", spec.rv64 ? 3 : 2);
    o.line("\t.type\tvar_%" PRIu64 ", @object", n);
    // Two words, two halves and four bytes: 2 * 8 + 8 = 24 on RV64, 16 on RV32.
    o.line("\t.size\tvar_%" PRIu64 ", %d", n, 2 * word + 8);
    o.line("var_%" PRIu64 ":", n);
    o.line(spec.rv64 ? "\t.dword\t%u, fn_%" PRIu64 : "\t.word\t%u, fn_%" PRIu64, rng.next(), n);
    o.line("\t.half\t%u, %u", rng.below(65536), rng.below(65536));
    o.line("\t.byte\t%u, %u, 0, 0", rng.below(256), rng.below(256));
  }
}

}  // namespace

bool write_source(const std::string &path, const SourceSpec &spec, Written *out, std::string *error) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  Out o(f);
  Rng rng;
  o.line("\t.file\t\"generated.c\"");
  o.line("\t.option nopic");
  o.line("\t.attribute arch, \"%s\"", spec.rv64 ? "rv64i2p1_m2p0_a2p1_c2p0" : "rv32i2p1_m2p0_a2p1_c2p0");
  if (spec.debug_directives) o.line("\t.file 1 \"generated.c\"");
  uint64_t n = 0, local = 2;
  while (o.size() < spec.bytes && o.ok()) function(o, spec, rng, n++, local);
  o.line("\t.ident\t\"generated\"");
  o.line("\t.section\t.note.GNU-stack,\"\",@progbits");
  bool ok = o.flush();
  // stdio may still hold data, so a full disk can show up only at the close.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    *error = path + ": write failed";
    return false;
  }
  if (out != nullptr) {
    out->file_bytes = o.size();
    out->functions = n;
    out->lines = o.lines();
  }
  return true;
}

}  // namespace asmgen
