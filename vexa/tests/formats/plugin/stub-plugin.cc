// A stub compiler plugin for the tests of the plugin format. Its onload
// takes the callbacks from the transfer vector and registers a claim-file
// hook; the hook claims files that begin with "STUBIR1\n" and reports the
// symbols listed there, one per line: kind, symbol type, name and, for
// variables, an optional "b" for uninitialised data.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <vexa/formats/plugin.h>

namespace {

vexa_plugin_register_claim_fn register_claim = nullptr;
vexa_plugin_add_symbols_fn add_symbols = nullptr;

// Names and records live in the plugin library, which the caller unloads
// after the claim: it must keep its own copies.
std::vector<std::string> names;
std::vector<vexa_plugin_symbol> records;

int claim(const vexa_plugin_input *file, int *claimed)
{
  std::string text(4096, '\0');
  ssize_t got = pread(file->fd, text.data(), text.size(), static_cast<off_t>(file->offset));
  if (got < 0)
    return 0;
  size_t length = static_cast<size_t>(got);
  if (length > file->filesize)
    length = static_cast<size_t>(file->filesize);
  text.resize(length);
  if (text.compare(0, 8, "STUBIR1\n") != 0)
    return 0;
  names.clear();
  records.clear();
  size_t at = 8;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < 5)
      continue;
    vexa_plugin_symbol sym{};
    sym.kind = static_cast<unsigned char>(line[0] - '0');
    sym.symbol_type = static_cast<unsigned char>(line[2] - '0');
    std::string name = line.substr(4);
    size_t space = name.find(' ');
    if (space != std::string::npos) {
      sym.section_kind = name.substr(space + 1) == "b" ? VEXA_PLUGIN_SECTION_BSS : 0;
      name.resize(space);
    }
    names.push_back(name);
    records.push_back(sym);
  }
  for (size_t i = 0; i < records.size(); i++)
    records[i].name = names[i].c_str();
  add_symbols(file->handle, static_cast<int>(records.size()), records.data());
  *claimed = 1;
  return 0;
}

}  // namespace

extern "C" int onload(vexa_plugin_tv_entry *tv)
{
  for (; tv->tag != VEXA_PLUGIN_TAG_END; tv++) {
    switch (tv->tag) {
    case VEXA_PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK:
      register_claim = reinterpret_cast<vexa_plugin_register_claim_fn>(tv->value.pointer);
      break;
    case VEXA_PLUGIN_TAG_ADD_SYMBOLS_V2:
      add_symbols = reinterpret_cast<vexa_plugin_add_symbols_fn>(tv->value.pointer);
      break;
    default:
      break;
    }
  }
  if (register_claim == nullptr || add_symbols == nullptr)
    return 1;
  return register_claim(claim);
}
