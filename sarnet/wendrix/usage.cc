// The usage texts of strip and wendrix.
#include <cstdio>

#include <ostrum/alloc.h>
#include <sarnet/tool_helpers.h>

#include "wendrix_driver.h"

namespace {

constexpr char kBugReportAddress[] = "<bugs@tolmer.invalid>";

constexpr const char *kStripLines[] = {
    "  -I --input-target=<vexaname>      Assume input file is in format <vexaname>",
    "  -O --output-target=<vexaname>     Create an output file in format <vexaname>",
    "  -F --target=<vexaname>            Set both input and output format to <vexaname>",
    "  -p --preserve-dates              Copy modified/access timestamps to the output",
    "  -D --enable-deterministic-archives\n"
    "                                   Produce deterministic output when stripping archives",
    "  -U --disable-deterministic-archives\n"
    "                                   Disable -D behavior (default)",
    "  -R --remove-section=<name>       Also remove section <name> from the output",
    "     --remove-relocations <name>   Remove relocations from section <name>",
    "     --keep-section=<name>         Keep section <name> whatever else is removed",
    "  -s --strip-all                   Remove all symbol and relocation information",
    "  -g -S -d --strip-debug           Remove all debugging symbols & sections",
    "     --strip-dwo                   Remove all DWO sections",
    "     --strip-unneeded              Remove all symbols not needed by relocations",
    "     --only-keep-debug             Strip everything but the debug information",
    "  -M --merge-notes                 Remove redundant entries in note sections (default)",
    "      --no-merge-notes             Do not attempt to remove redundant notes",
    "  -N --strip-symbol=<name>         Do not copy symbol <name>",
    "  -K --keep-symbol=<name>          Do not strip symbol <name>",
    "     --keep-file-symbols           Do not strip file symbol(s)",
    "  -w --wildcard                    Permit wildcard in symbol comparison",
    "  -x --discard-all                 Remove all non-global symbols",
    "  -X --discard-locals              Remove any compiler-generated symbols",
    "  -v --verbose                     List all object files modified",
    "  -V --version                     Display this program's version number",
    "  -h --help                        Display this information",
    "     --info                        List object formats & architectures supported",
    "  -o <file>                        Place stripped output into <file>",
};

constexpr const char *kCopyLines[] = {
    "  -I --input-target <vexaname>      Assume input file is in format <vexaname>",
    "  -O --output-target <vexaname>     Create an output file in format <vexaname>",
    "  -B --binary-architecture <arch>  Set output arch, when input is arch-less",
    "  -F --target <vexaname>            Set both input and output format to <vexaname>",
    "     --debugging                   Convert debugging information, if possible",
    "  -p --preserve-dates              Copy modified/access timestamps to the output",
    "  -D --enable-deterministic-archives\n"
    "                                   Produce deterministic output when stripping archives",
    "  -U --disable-deterministic-archives\n"
    "                                   Disable -D behavior (default)",
    "  -j --only-section <name>         Only copy section <name> into the output",
    "     --add-gnu-debuglink=<file>    Add section .gnu_debuglink linking to <file>",
    "  -R --remove-section <name>       Remove section <name> from the output",
    "     --remove-relocations <name>   Remove relocations from section <name>",
    "     --keep-section <name>         Keep section <name> whatever else is removed",
    "  -S --strip-all                   Remove all symbol and relocation information",
    "  -g --strip-debug                 Remove all debugging symbols & sections",
    "     --strip-dwo                   Remove all DWO sections",
    "     --strip-unneeded              Remove all symbols not needed by relocations",
    "  -N --strip-symbol <name>         Do not copy symbol <name>",
    "     --strip-unneeded-symbol <name>\n"
    "                                   Do not copy symbol <name> unless needed by\n"
    "                                     relocations",
    "     --only-keep-debug             Strip everything but the debug information",
    "     --extract-dwo                 Copy only DWO sections",
    "     --extract-symbol              Remove section contents but keep symbols",
    "  -K --keep-symbol <name>          Do not strip symbol <name>",
    "     --keep-file-symbols           Do not strip file symbol(s)",
    "     --localize-hidden             Turn all ELF hidden symbols into locals",
    "  -L --localize-symbol <name>      Force symbol <name> to be marked as a local",
    "     --globalize-symbol <name>     Force symbol <name> to be marked as a global",
    "  -G --keep-global-symbol <name>   Localize all symbols except <name>",
    "  -W --weaken-symbol <name>        Force symbol <name> to be marked as a weak",
    "     --weaken                      Force all global symbols to be marked as weak",
    "  -w --wildcard                    Permit wildcard in symbol comparison",
    "  -x --discard-all                 Remove all non-global symbols",
    "  -X --discard-locals              Remove any compiler-generated symbols",
    "  -i --interleave[=<number>]       Only copy one out of every <number> bytes",
    "     --interleave-width <number>   Set N for --interleave",
    "  -b --byte <num>                  Select byte <num> in every interleaved block",
    "     --gap-fill <val>              Fill gaps between sections with <val>",
    "     --pad-to <addr>               Pad the last section up to address <addr>",
    "     --set-start <addr>            Set the start address to <addr>",
    "    {--change-start|--adjust-start} <incr>\n"
    "                                   Add <incr> to the start address",
    "    {--change-addresses|--adjust-vma} <incr>\n"
    "                                   Add <incr> to LMA, VMA and start addresses",
    "    {--change-section-address|--adjust-section-vma} <name>{=|+|-}<val>\n"
    "                                   Change LMA and VMA of section <name> by <val>",
    "     --change-section-lma <name>{=|+|-}<val>\n"
    "                                   Change the LMA of section <name> by <val>",
    "     --change-section-vma <name>{=|+|-}<val>\n"
    "                                   Change the VMA of section <name> by <val>",
    "    {--[no-]change-warnings|--[no-]adjust-warnings}\n"
    "                                   Warn if a named section does not exist",
    "     --set-section-flags <name>=<flags>\n"
    "                                   Set section <name>'s properties to <flags>",
    "     --set-section-alignment <name>=<align>\n"
    "                                   Set section <name>'s alignment to <align> bytes",
    "     --add-section <name>=<file>   Add section <name> found in <file> to output",
    "     --update-section <name>=<file>\n"
    "                                   Update contents of section <name> with\n"
    "                                   contents found in <file>",
    "     --dump-section <name>=<file> Dump the contents of section <name> into <file>",
    "     --rename-section <old>=<new>[,<flags>] Rename section <old> to <new>",
    "     --long-section-names {enable|disable|keep}\n"
    "                                   Handle long section names in Coff objects.",
    "     --change-leading-char         Force output format's leading character style",
    "     --remove-leading-char         Remove leading character from global symbols",
    "     --reverse-bytes=<num>         Reverse <num> bytes at a time, in output sections with content",
    "     --redefine-sym <old>=<new>    Redefine symbol name <old> to <new>",
    "     --redefine-syms <file>       --redefine-sym for all symbol pairs\n"
    "                                     listed in <file>",
    "     --srec-len <number>           Restrict the length of generated Srecords",
    "     --srec-forceS3                Restrict the type of generated Srecords to S3",
    "     --strip-symbols <file>        -N for all symbols listed in <file>",
    "     --strip-unneeded-symbols <file>\n"
    "                                   --strip-unneeded-symbol for all symbols listed\n"
    "                                     in <file>",
    "     --keep-symbols <file>         -K for all symbols listed in <file>",
    "     --localize-symbols <file>     -L for all symbols listed in <file>",
    "     --globalize-symbols <file>    --globalize-symbol for all in <file>",
    "     --keep-global-symbols <file> -G for all symbols listed in <file>",
    "     --weaken-symbols <file>       -W for all symbols listed in <file>",
    "     --add-symbol <name>=[<section>:]<value>[,<flags>]\n"
    "                                   Add a symbol",
    "     --alt-machine-code <index>    Use the target's <index>'th alternative machine",
    "     --writable-text               Mark the output text as writable",
    "     --readonly-text               Make the output text write protected",
    "     --pure                        Mark the output file as demand paged",
    "     --impure                      Mark the output file as impure",
    "     --prefix-symbols <prefix>     Add <prefix> to start of every symbol name",
    "     --prefix-sections <prefix>    Add <prefix> to start of every section name",
    "     --prefix-alloc-sections <prefix>\n"
    "                                   Add <prefix> to start of every allocatable\n"
    "                                     section name",
    "     --file-alignment <num>        Set PE file alignment to <num>",
    "     --heap <reserve>[.<commit>]   Set PE reserve/commit heap to <reserve>/\n"
    "                                   <commit>",
    "     --image-base <address>        Set PE image base to <address>",
    "     --section-alignment <num>     Set PE section alignment to <num>",
    "     --stack <reserve>[.<commit>]  Set PE reserve/commit stack to <reserve>/\n"
    "                                   <commit>",
    "     --subsystem <name>[:<version>]\n"
    "                                   Set PE subsystem to <name> [& <version>]",
    "     --compress-debug-sections[={none|zlib|zlib-gnu|zlib-gabi}]\n"
    "                                   Compress DWARF debug sections using zlib",
    "     --decompress-debug-sections   Decompress DWARF debug sections using zlib",
    "     --elf-stt-common=[yes|no]     Generate ELF common symbols with STT_COMMON\n"
    "                                     type",
    "     --verilog-data-width <number>\n"
    "                                   Specifies data width, in bytes, for verilog output",
    "  -M --merge-notes                 Remove redundant entries in note sections",
    "      --no-merge-notes             Do not attempt to remove redundant notes (default)",
    "  -v --verbose                     List all object files modified",
    "  @<file>                          Read options from <file>",
    "  -V --version                     Display this program's version number",
    "  -h --help                        Display this information",
    "     --info                        List object formats & architectures supported",
};

template <size_t N>
void print_lines(FILE *stream, const char *const (&lines)[N]) {
  for (const char *line : lines) fprintf(stream, "%s\n", line);
}

}  // namespace

void strip_usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s <option(s)> in-file(s)\n", tool_program_name());
  fprintf(stream, " Removes symbols and sections from files\n");
  fprintf(stream, " The options are:\n");
  print_lines(stream, kStripLines);
  print_supported_targets(tool_program_name(), stream);
  if (status == 0) fprintf(stream, "Report bugs to %s\n", kBugReportAddress);
  ostrum_exit(status);
}

void copy_usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s [option(s)] in-file [out-file]\n", tool_program_name());
  fprintf(stream, " Copies a binary file, possibly transforming it in the process\n");
  fprintf(stream, " The options are:\n");
  print_lines(stream, kCopyLines);
  print_supported_targets(tool_program_name(), stream);
  if (status == 0) fprintf(stream, "Report bugs to %s\n", kBugReportAddress);
  ostrum_exit(status);
}
