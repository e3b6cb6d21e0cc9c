// Sizing .dynsym, .gnu.version, the SysV .hash and the .gnu.hash table, and laying out
// .dynstr, right after the dynamic sections were prepared and before section layout.
// What remains for the final link is writing the symbols, versions and .hash chains.

#include "elf-link-internal.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>

using namespace elf_link;

namespace {

// The arrays come from the vexa_heap functions and are released with free, so a unique_ptr must
// not fall back on its usual delete.
struct heap_free {
  void operator()(void *p) const { std::free(p); }
};

// The bucket counts tried without optimisation.
constexpr uint32_t kBucketSizes[] = {1, 3, 17, 37, 67, 97, 131, 197, 263, 521, 1031, 2053, 4099, 8209, 16411, 32771, 0};

// Prefers the back end of the input that holds the dynamic sections and falls back on the
// output's, so the result can still be null; users test it before calling a hook.
const elf_backend_data *owner_backend(vexa_link_info *info, const elf_link_table *table) {
  if (table->dynamic_owner != nullptr)
    if (const elf_backend_data *bed = elf_backend_of(table->dynamic_owner)) return bed;
  return elf_link_output_backend(info);
}

// Both passes of the .gnu.hash build ask this question. The answer for a symbol has to be the same
// each time, or the bucket counts of the first pass would not fit the placements of the second.
bool symbol_hashed(const elf_backend_data *bed, elf_link_entry *h) {
  return bed != nullptr && bed->symbol_hashed != nullptr ? bed->symbol_hashed(h) : _vexa_elf_symbol_goes_in_hash(h);
}

// The name a hash is computed on: the part before '@' of a versioned name.
const char *hash_name(const elf_link_entry *h, std::string &cut) {
  // The result points either into the entry's own name or into the caller's cut string, so cut has
  // to live as long as the hash is being computed. Both "foo@V1" and "foo@@V1" give "foo", as the
  // search stops at the first '@'.
  const char *name = h->base.root.key;
  if (h->version_state == ELF_VERSION_VERSIONED || h->version_state == ELF_VERSION_HIDDEN) {
    if (const char *at = std::strchr(name, '@')) {
      cut.assign(name, static_cast<size_t>(at - name));
      return cut.c_str();
    }
  }
  return name;
}

// Writes an unsigned value of `bits` width in the output's data order.
bool put_word(vexa *output, unsigned bits, uint64_t value, uint8_t *at) {
  switch (bits) {
    case 8:
      *at = static_cast<uint8_t>(value);
      return true;
    case 16:
      output->target->data_put_16(value, at);
      return true;
    case 32:
      output->target->data_put_32(value, at);
      return true;
    case 64:
      output->target->data_put_64(value, at);
      return true;
    default:
      // Reports a width it cannot write and leaves the bytes alone; the callers in this file treat
      // that as an internal error and abort.
      return false;
  }
}

// The work record of the .gnu.hash build.
struct bloom_state {
  // The collecting pass fills hashcodes, hashval, nsyms and min_dynindx; the sizing step derives
  // the bloom geometry and bucket runs from them; the placing pass then consumes counts, indx and
  // local_indx.
  vexa *output;
  const elf_backend_data *bed;
  uint32_t *hashcodes;  // one per collected symbol
  uint32_t *hashval;    // indexed by dynamic index
  // Size of .dynsym including the null entry, and the length of both hash arrays, so indices are
  // checked against it.
  uint64_t dynamic_count;
  uint64_t nsyms;
  // Lowest dynamic index among the hashed symbols, or -1 while none was found.
  int64_t min_dynindx;
  uint64_t bucketcount;
  unsigned shift1;
  unsigned shift2;
  uint64_t mask;
  uint64_t maskbits;
  // A power of two, so that maskwords - 1 can serve as a bit mask when a bloom word is picked.
  uint64_t maskwords;
  uint64_t *bitmask;
  // Symbols still to be placed in each bucket; the placing pass counts it down to find the end of
  // a chain.
  uint64_t *counts;
  // Next dynamic index to hand out in each bucket.
  uint64_t *indx;
  // Dynamic index of the first hashed symbol. The chain area starts with this symbol, so it is
  // subtracted from an index to get a chain slot.
  uint64_t symindx;
  // Next index for an unhashed symbol that has to move below symindx.
  int64_t local_indx;
  uint8_t *chains;  // the chain area
  bool error;
};

}  // namespace

// First pass: stores the hash of a symbol twice, packed in hashcodes for choosing the bucket
// count, and by dynamic index in hashval so that the placing pass need not compute it again.
bool _vexa_elf_collect_bloom_hash(vexa_link_hash_entry *base, void *data) {
  auto *s = static_cast<bloom_state *>(data);
  elf_link_entry *h = as_elf(base);
  if (h->dynamic_index == -1) return true;
  if (!symbol_hashed(s->bed, h)) return true;
  // Both arrays have dynamic_count elements, so an index or a count beyond that would write past
  // them. The pass stops and the caller sees the error flag.
  if (h->dynamic_index < 0 || static_cast<uint64_t>(h->dynamic_index) >= s->dynamic_count ||
      s->nsyms >= s->dynamic_count) {
    VEXA_ASSERT(false);
    s->error = true;
    return false;
  }
  std::string cut;
  const uint32_t hash = vexa_elf_hash_times33(hash_name(h, cut));
  s->hashcodes[s->nsyms++] = hash;
  s->hashval[h->dynamic_index] = hash;
  if (s->min_dynindx < 0 || s->min_dynindx > h->dynamic_index) s->min_dynindx = h->dynamic_index;
  return true;
}

// Second pass: renumbers symbols so that the hashed ones sit at the end of .dynsym, grouped by
// bucket. With 6 entries, hashed symbols at 1, 3 and 5 and unhashed ones at 2 and 4, symindx is 3:
// the unhashed move to 1 and 2, the hashed share 3 to 5.
bool _vexa_elf_place_bloom_hash_symbol(vexa_link_hash_entry *base, void *data) {
  auto *s = static_cast<bloom_state *>(data);
  elf_link_entry *h = as_elf(base);
  if (h->dynamic_index == -1) return true;
  if (!symbol_hashed(s->bed, h)) {
    // An unhashed symbol below the lowest hashed one is already in front of the hashed block and
    // keeps its number.
    if (h->dynamic_index >= s->min_dynindx) h->dynamic_index = static_cast<int32_t>(s->local_indx++);
    return true;
  }
  if (h->dynamic_index < 0 || static_cast<uint64_t>(h->dynamic_index) >= s->dynamic_count) {
    s->error = true;
    return false;
  }
  // hashval is indexed by the number from before the renumbering, so it must be read before
  // dynamic_index is replaced below.
  const uint32_t hash = s->hashval[h->dynamic_index];
  const uint64_t bucket = hash % s->bucketcount;
  // The filter sets two bits in one word: the word comes from the hash shifted by shift1, the bits
  // from the hash itself and from the hash shifted by shift2. A lookup that finds either bit clear
  // can skip the buckets.
  const uint64_t word = (hash >> s->shift1) & (s->maskwords - 1);
  s->bitmask[word] |= uint64_t{1} << (hash & s->mask);
  s->bitmask[word] |= uint64_t{1} << ((hash >> s->shift2) & s->mask);
  // Bit 0 of a chain word marks the end of the chain, so the stored hash loses its own lowest bit.
  // A remaining count of 1 means this is the last symbol of its bucket.
  const uint32_t value = s->counts[bucket] == 1 ? (hash | 1u) : (hash & ~1u);
  const uint64_t slot = s->indx[bucket] - s->symindx;
  if (s->counts[bucket] == 0 || slot >= s->nsyms) {
    VEXA_ASSERT(false);
    s->error = true;
    return false;
  }
  s->output->target->data_put_32(value, s->chains + slot * 4);
  // The count and the index advance together, so chain slot and .dynsym position stay in step for
  // the next symbol of this bucket.
  --s->counts[bucket];
  h->dynamic_index = static_cast<int32_t>(s->indx[bucket]++);
  return true;
}

// Replaces the string-table index kept in the entry with the byte offset in .dynstr. It needs the
// string table to be laid out first.
bool _vexa_elf_finish_dynstr_offset(vexa_link_hash_entry *base, void *data) {
  auto *strings = static_cast<elf_strtab *>(data);
  elf_link_entry *h = as_elf(base);
  if (h->dynamic_index != -1) h->dynstr_offset = static_cast<uint32_t>(_vexa_elf_strtab_final_offset(strings, h->dynstr_offset));
  return true;
}

// Picks a size from the fixed list, or with optimisation searches for the cheapest one. The result
// is 0 only when the work array could not be allocated; an empty set of hashes still gives at
// least 1.
uint64_t _vexa_elf_choose_bucket_count(vexa_link_info *info, const uint32_t *hashes, uint64_t count,
                                       bool bloom_table) {
  if (!info->optimize) {
    uint64_t best = 1;
    for (size_t i = 0; kBucketSizes[i] != 0; ++i) {
      best = kBucketSizes[i];
      // Takes the largest listed size that does not exceed the count: 100 symbols pass 67, stop at
      // 97 because 100 < 131, and get 97 buckets. A count beyond the last size runs into the
      // closing 0 and keeps 32771.
      if (count < kBucketSizes[i + 1]) break;
    }
    if (bloom_table && best < 2) best = 2;
    return best;
  }
  elf_link_table *table = elf_link_table_of(info);
  const elf_backend_data *bed = elf_link_output_backend(info);
  const uint64_t hash_word = bed != nullptr && bed->s != nullptr ? bed->s->sizeof_hash_word : 4;
  const uint64_t dynamic_count = table != nullptr ? table->dynamic_symbol_count : count + 1;
  // The search covers a quarter of the symbol count up to, but not including, twice the count: 100
  // symbols try 25 to 199.
  uint64_t minsize = count / 4;
  if (minsize == 0) minsize = 1;
  const uint64_t maxsize = count * 2;
  uint64_t best = maxsize;
  if (bloom_table) {
    if (minsize < 2) minsize = 2;
    // For a multiple of 32 the bucket number would fix the low five bits of the hash, which also
    // pick the bloom bit, so such sizes are avoided. With 16 symbols the starting value 32 becomes
    // 33.
    if ((best & 31) == 0) ++best;
  }
  if (maxsize > 0) {
    std::unique_ptr<uint32_t, heap_free> counts(static_cast<uint32_t *>(vexa_heap_alloc(maxsize * sizeof(uint32_t))));
    if (counts == nullptr) return 0;
    uint64_t best_cost = ~uint64_t{0};
    // After 100 sizes in a row without a better cost the search gives up, which bounds the work
    // for big symbol tables.
    unsigned no_improvement = 0;
    for (uint64_t i = minsize; i < maxsize; ++i) {
      if (bloom_table && (i & 31) == 0) continue;
      std::memset(counts.get(), 0, i * sizeof(uint32_t));
      for (uint64_t j = 0; j < count; ++j) ++counts.get()[hashes[j] % i];
      uint64_t cost = hash_word * (dynamic_count + 2);
      // The sum of squares punishes long chains: four symbols in one bucket add 16, spread over
      // four buckets they add 4.
      for (uint64_t j = 0; j < i; ++j) cost += static_cast<uint32_t>(counts.get()[j] * counts.get()[j]);
      // Weighs the size of the bucket array in steps of 4096 bytes. With 4-byte words a step is
      // 1024 buckets, so 1500 buckets give a factor of 2 and four times the cost.
      const uint64_t factor = i / (4096 / hash_word) + 1;
      cost *= factor * factor;
      // The comparison is strict, so of two equally cheap sizes the smaller one is kept.
      if (cost < best_cost) {
        best_cost = cost;
        best = i;
        no_improvement = 0;
      } else if (++no_improvement == 100) {
        break;
      }
    }
  }
  // Nothing hashed still needs one bucket: a table of none stops loaders.
  if (best == 0) best = 1;
  return best;
}

namespace {

// The dynamic entries of the table (those with a dynamic index), in the order
// of its walk, an entry met twice listed twice, as the numbering found them.
// Sizing the hash tables and .dynstr goes over them several times and over
// nothing else: every step passes over an entry without a dynamic index, and
// none gives or takes one, so each pass over the list makes the calls a walk
// of the whole table would.
using dynamic_entries = std::vector<vexa_link_hash_entry *>;

// Ends at the first callback that returns false, as a table walk does, but does not tell the
// caller. A callback that can fail therefore records the error in its data.
void for_each_dynamic(const dynamic_entries &entries, bool (*fn)(vexa_link_hash_entry *, void *), void *data) {
  for (vexa_link_hash_entry *e : entries)
    if (!fn(e, data)) return;
}

// Chooses the bucket count, allocates .hash and writes its two leading words. Buckets and chains
// stay zero until the symbols are written; the bucket count is kept in the table for that step.
bool size_sysv_hash(vexa *output, vexa_link_info *info, elf_link_table *table, uint64_t n,
                    const dynamic_entries &entries) {
  std::unique_ptr<uint32_t, heap_free> hashes(static_cast<uint32_t *>(vexa_heap_alloc(n * sizeof(uint32_t))));
  if (hashes == nullptr) return false;
  // Only entries with a dynamic index are collected, so at most n - 1 of them.
  elf_sysv_hash_state state{hashes.get(), false};
  for_each_dynamic(entries, _vexa_elf_collect_sysv_hash, &state);
  if (state.error) return false;
  const uint64_t count = static_cast<uint64_t>(state.cursor - hashes.get());
  const uint64_t buckets = _vexa_elf_choose_bucket_count(info, hashes.get(), count, false);
  hashes.reset();
  // With symbols present, 0 buckets means that the allocation inside the choice failed.
  if (buckets == 0 && count > 0) return false;
  table->hash_bucket_count = buckets;
  vexa_section *s = vexa_find_linker_created_section(table->dynamic_owner, ".hash");
  VEXA_ASSERT(s != nullptr);
  if (s == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  const elf_section_data *sd = elf_section_data_of(s);
  const elf_backend_data *bed = elf_backend_of(output);
  // The word size comes from the section header, then from the section, then from the back end, as
  // .hash words are not 4 bytes on each target.
  uint64_t entsize = sd != nullptr ? sd->this_hdr.sh_entsize : 0;
  if (entsize == 0) entsize = s->entry_size != 0 ? s->entry_size : bed->s->sizeof_hash_word;
  // Two leading words, the buckets, and one chain word per dynamic symbol including the null
  // entry. With n = 10, 3 buckets and 4-byte words that is 4 * (3 + 10 + 2) = 60 bytes.
  s->size = entsize * (buckets + n + 2);
  s->contents = static_cast<uint8_t *>(vexa_pool_zalloc(output, s->size));
  if (s->contents == nullptr) return false;
  if (!put_word(output, static_cast<unsigned>(entsize * 8), buckets, s->contents) ||
      !put_word(output, static_cast<unsigned>(entsize * 8), n, s->contents + entsize))
    _vexa_fatal_abort(__FILE__, __LINE__, "vexa_elf_size_dynsym_hash_dynstr");
  return true;
}

// Builds the whole .gnu.hash section here, renumbering the global dynamic symbols on the way. Code
// that stores a dynamic index elsewhere must therefore run after this function.
bool size_gnu_hash(vexa *output, vexa_link_info *info, elf_link_table *table, uint64_t n,
                   const dynamic_entries &entries) {
  const elf_backend_data *bed = owner_backend(info, table);
  const elf_backend_data *obed = elf_backend_of(output);
  const unsigned address_bits = obed->s->address_bits;
  // One zeroed block serves as two arrays of n words: hashcodes in the first half, hashval in the
  // second.
  std::unique_ptr<uint32_t, heap_free> array(static_cast<uint32_t *>(vexa_heap_zalloc(2 * n * sizeof(uint32_t))));
  if (array == nullptr) return false;
  bloom_state s{};
  s.output = output;
  s.bed = bed;
  s.hashcodes = array.get();
  s.hashval = array.get() + n;
  s.dynamic_count = n;
  s.min_dynindx = -1;
  for_each_dynamic(entries, _vexa_elf_collect_bloom_hash, &s);
  if (s.error) return false;
  const uint64_t buckets = _vexa_elf_choose_bucket_count(info, s.hashcodes, s.nsyms, true);
  if (buckets == 0) return false;
  vexa_section *sec = vexa_find_linker_created_section(table->dynamic_owner, ".gnu.hash");
  VEXA_ASSERT(sec != nullptr);
  if (sec == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (s.nsyms == 0) {
    // The empty table: one empty bucket, symindx past the null entry, one empty bloom word.
    VEXA_ASSERT(s.min_dynindx == -1);
    // Four header words, one bloom word and one 4-byte bucket: 28 bytes for 64-bit addresses, 24
    // for 32-bit ones. The bloom word and the bucket stay zero from the allocation.
    sec->size = 20 + address_bits / 8;
    sec->contents = static_cast<uint8_t *>(vexa_pool_zalloc(output, sec->size));
    if (sec->contents == nullptr) return false;
    output->target->data_put_32(1, sec->contents);
    output->target->data_put_32(1, sec->contents + 4);
    output->target->data_put_32(1, sec->contents + 8);
    output->target->data_put_32(0, sec->contents + 12);
    return true;
  }
  VEXA_ASSERT(s.min_dynindx != -1);
  // Becomes the number of bits needed to write nsyms, for instance 7 for 100 symbols.
  uint64_t maskbitslog2 = 1;
  for (uint64_t x = s.nsyms; (x >>= 1) != 0;) ++maskbitslog2;
  // Sizes the filter from the two top bits of nsyms. For 100 the bit worth 32 is set, so 7 + 3 =
  // 10 gives 1024 bits; for 70 it is clear, so 7 + 2 = 9 gives 512. One to three symbols get 32
  // bits.
  if (maskbitslog2 < 3)
    maskbitslog2 = 5;
  else if (((uint64_t{1} << (maskbitslog2 - 2)) & s.nsyms) != 0)
    maskbitslog2 += 3;
  else
    maskbitslog2 += 2;
  if (address_bits == 64) {
    // A filter smaller than one 64-bit word would make the shift that computes maskwords negative.
    if (maskbitslog2 == 5) maskbitslog2 = 6;
    s.shift1 = 6;
  } else {
    s.shift1 = 5;
  }
  s.mask = (uint64_t{1} << s.shift1) - 1;
  s.shift2 = static_cast<unsigned>(maskbitslog2);
  s.maskbits = uint64_t{1} << maskbitslog2;
  s.maskwords = uint64_t{1} << (maskbitslog2 - s.shift1);
  // One block holds the bloom words, the counts and the bucket indices. The raw pointers into it
  // stay valid because the vector is not resized, and it must outlive the placing pass.
  std::vector<uint64_t> block(s.maskwords + 2 * buckets, 0);
  s.bitmask = block.data();
  s.counts = s.bitmask + s.maskwords;
  s.indx = s.counts + buckets;
  s.symindx = n - s.nsyms;
  for (uint64_t i = 0; i < s.nsyms; ++i) ++s.counts[s.hashcodes[i] % buckets];
  // Gives each filled bucket a run of consecutive indices. With symindx 3 and counts 2, 0, 1 the
  // runs start at 3 and 5, and running ends at 6, which has to equal n.
  uint64_t running = s.symindx;
  for (uint64_t i = 0; i < buckets; ++i)
    if (s.counts[i] != 0) {
      s.indx[i] = running;
      running += s.counts[i];
    }
  VEXA_ASSERT(running == n);
  s.bucketcount = buckets;
  s.local_indx = s.min_dynindx;

  // Header, buckets, chains and filter. On a 64-bit target 100 symbols in 97 buckets with a
  // 1024-bit filter take 4 * (4 + 97 + 100) + 128 = 932 bytes.
  sec->size = 4 * (4 + buckets + s.nsyms) + s.maskbits / 8;
  // Such a back end keeps one more word for each hashed symbol behind the chains; here it gets
  // only the space.
  if (bed != nullptr && bed->record_alt_hash_symbol != nullptr) sec->size += 4 * s.nsyms;
  sec->contents = static_cast<uint8_t *>(vexa_pool_zalloc(output, sec->size));
  if (sec->contents == nullptr) return false;
  uint8_t *p = sec->contents;
  output->target->data_put_32(buckets, p);
  output->target->data_put_32(s.symindx, p + 4);
  output->target->data_put_32(s.maskwords, p + 8);
  output->target->data_put_32(s.shift2, p + 12);
  p += 16 + s.maskbits / 8;
  // The bucket words must be written before the placing pass, which moves indx past each symbol it
  // places. An empty bucket is stored as 0.
  for (uint64_t i = 0; i < buckets; ++i, p += 4) output->target->data_put_32(s.counts[i] == 0 ? 0 : s.indx[i], p);
  s.chains = p;
  for_each_dynamic(entries, _vexa_elf_place_bloom_hash_symbol, &s);
  if (s.error) return false;
  // The filter goes out last although it precedes the buckets in the section, because its bits are
  // collected during placement.
  p = sec->contents + 16;
  for (uint64_t i = 0; i < s.maskwords; ++i, p += address_bits / 8)
    if (!put_word(output, address_bits, s.bitmask[i], p))
      _vexa_fatal_abort(__FILE__, __LINE__, "vexa_elf_size_dynsym_hash_dynstr");
  return true;
}

// The dynamic tags whose values are .dynstr references.
bool string_tag(uint64_t tag) {
  // A string tag missing from this list would keep its string-table index in the output instead of
  // an offset into .dynstr.
  return tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH || tag == DT_FILTER ||
         tag == DT_AUXILIARY || tag == DT_AUDIT || tag == DT_DEPAUDIT;
}

// Fixes the layout of .dynstr and then replaces string indices with final offsets wherever they
// were stored: .dynamic, local and global dynamic symbols, and the version sections. Strings have
// to be interned before this runs, as the size is taken here.
bool finish_dynstr(vexa *output, elf_link_table *table, const dynamic_entries &entries) {
  vexa *owner = table->dynamic_owner;
  vexa_section *dynstr = vexa_find_linker_created_section(owner, ".dynstr");
  vexa_section *dynamic = vexa_find_linker_created_section(owner, ".dynamic");
  VEXA_ASSERT(dynstr != nullptr && dynamic != nullptr);
  elf_strtab *strings = table->dynamic_strings;
  if (dynstr == nullptr || dynamic == nullptr || strings == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  const elf_backend_data *bed = elf_backend_of(owner) != nullptr ? elf_backend_of(owner) : elf_backend_of(output);
  _vexa_elf_strtab_layout(strings);
  const uint64_t size = _vexa_elf_strtab_total_size(strings);
  const uint64_t record = bed->s->sizeof_dyn_entry;
  // Decodes .dynamic one record at a time and writes back just the records that change; an
  // incomplete record at the end is not read.
  if (dynamic->contents != nullptr)
    for (uint64_t at = 0; at + record <= dynamic->size; at += record) {
      elf_dyn_entry dyn;
      bed->s->dyn_from_external(owner, dynamic->contents + at, &dyn);
      if (dyn.d_tag == DT_STRSZ)
        dyn.d_val = size;
      else if (string_tag(dyn.d_tag))
        dyn.d_val = _vexa_elf_strtab_final_offset(strings, dyn.d_val);
      else
        continue;
      bed->s->dyn_to_external(owner, &dyn, dynamic->contents + at);
    }
  for (local_dynamic_entry *e = table->local_dynamic_list; e != nullptr; e = e->next)
    e->symbol.st_name = static_cast<uint32_t>(_vexa_elf_strtab_final_offset(strings, e->symbol.st_name));
  for_each_dynamic(entries, _vexa_elf_finish_dynstr_offset, strings);

  elf_file_data *fd = elf_tdata(output);
  auto get16 = [&](const uint8_t *p) { return static_cast<uint32_t>(output->target->header_get_u16(p)); };
  auto get32 = [&](const uint8_t *p) { return static_cast<uint32_t>(output->target->header_get_u32(p)); };
  // Reads an index and overwrites it with the offset in the same four bytes. Running it twice on a
  // field would look the offset up as if it were an index.
  auto rewrite = [&](uint8_t *p) {
    output->target->header_put_32(_vexa_elf_strtab_final_offset(strings, get32(p)), p);
  };
  if (fd->verdef_count != 0) {
    vexa_section *s = vexa_find_linker_created_section(owner, ".gnu.version_d");
    if (s != nullptr && s->contents != nullptr) {
      uint64_t p = 0;
      uint32_t next = 0;
      do {
        // The records lie back to back, so the position advances by record size and next merely
        // tells whether another one follows. A record that would reach past the section ends the
        // loop.
        if (p + 20 > s->size) break;
        const uint32_t count = get16(s->contents + p + 6);
        const uint32_t aux = get32(s->contents + p + 12);
        next = get32(s->contents + p + 16);
        p += 20;
        // Auxiliary entries directly behind their definition start at distance 20. With another
        // distance there are none at this place to rewrite, and the next definition follows at
        // once.
        if (aux != 20) continue;
        for (uint32_t i = 0; i < count && p + 8 <= s->size; ++i, p += 8) rewrite(s->contents + p);
      } while (next != 0);
    }
  }
  if (fd->verref_count != 0) {
    vexa_section *s = vexa_find_linker_created_section(owner, ".gnu.version_r");
    if (s != nullptr && s->contents != nullptr) {
      uint64_t p = 0;
      uint32_t next = 0;
      // The in-memory requirements are walked in step with the section records and receive the
      // same final offsets, so both have to be in the same order. If the list ends early, the
      // section is still rewritten.
      elf_version_requirement *t = fd->verrefs;
      do {
        if (p + 16 > s->size) break;
        const uint32_t count = get16(s->contents + p + 2);
        next = get32(s->contents + p + 12);
        rewrite(s->contents + p + 4);
        if (t != nullptr) t->vn_file = get32(s->contents + p + 4);
        p += 16;
        elf_version_requirement_version *a = t != nullptr ? t->versions : nullptr;
        for (uint32_t i = 0; i < count && p + 16 <= s->size; ++i, p += 16) {
          rewrite(s->contents + p + 8);
          if (a != nullptr) {
            a->vna_name = get32(s->contents + p + 8);
            a = a->next_version;
          }
        }
        if (t != nullptr) t = t->next_requirement;
      } while (next != 0);
    }
  }
  dynstr->size = size;
  return true;
}

}  // namespace

// Runs the sizing in a fixed order: number the symbols, size the per-symbol sections, build the
// hash tables, then finish the strings and close .dynamic. The number n from the first step fixes
// the sizes of the later ones.
bool vexa_elf_size_dynsym_hash_dynstr(vexa *output, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return true;
  const elf_backend_data *bed = elf_backend_of(output);
  if (bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  if (bed->pick_index_section != nullptr) bed->pick_index_section(output, info);
  // Some back ends want the dynamic indices renumbered even in a link without dynamic sections;
  // they go on to the numbering and leave right after it.
  if (!table->dynamic_sections_made && (bed->feature_bits & ELF_FEATURE_ALWAYS_RENUMBER_DYNSYMS) == 0) return true;
  uint64_t section_symbols = 0;
  dynamic_entries entries;
  const uint64_t n = number_dynamic_symbols(output, info, &section_symbols, &entries);
  if (!table->dynamic_sections_made) return true;
  vexa *owner = table->dynamic_owner;

  vexa_section *versym = vexa_find_linker_created_section(owner, ".gnu.version");
  VEXA_ASSERT(versym != nullptr);
  if (versym != nullptr && (versym->flags & EXCLUDE) == 0) {
    // One 2-byte version for each dynamic symbol, the null entry included: 10 entries take 20
    // bytes.
    versym->size = 2 * n;
    versym->contents = static_cast<uint8_t *>(vexa_pool_zalloc(output, versym->size));
    if (versym->contents == nullptr) return false;
    if (!_vexa_elf_add_dynamic_tag(info, DT_VERSYM, 0)) return false;
  }

  vexa_section *dynsym = table->dynsym_section;
  VEXA_ASSERT(dynsym != nullptr);
  if (dynsym == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  // Zero-filled: the null entry and the section symbols are ready as they are.
  dynsym->size = n * bed->s->sizeof_sym;
  dynsym->contents = static_cast<uint8_t *>(vexa_pool_zalloc(output, dynsym->size));
  if (dynsym->contents == nullptr) return false;

  // Reset first, so that a link without .hash does not keep an older bucket count.
  table->hash_bucket_count = 0;
  if (info->emit_hash && !size_sysv_hash(output, info, table, n, entries)) return false;
  // Comes after the SysV table, whose size depends on the number of symbols and not on their
  // order, and before anything that relies on the final dynamic indices.
  if (info->emit_gnu_hash && !size_gnu_hash(output, info, table, n, entries)) return false;
  if (!finish_dynstr(output, table, entries)) return false;
  // Adds one terminator more than the number of spare tags: 0 spares give one DT_NULL, 5 give six.
  // A loader stops reading at the first, so they follow the real tags.
  for (uint64_t i = 0; i <= info->spare_dynamic_tags; ++i)
    if (!_vexa_elf_add_dynamic_tag(info, DT_NULL, 0)) return false;
  return true;
}
