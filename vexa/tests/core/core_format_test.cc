// Format recognition over small test vectors whose probes follow a table:
// default-vector win, priority win, ambiguity with and without the candidate
// list, partial archive matches, named targets and the restored state.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_support.h"
#include "support/elf_builder.h"

namespace {

using core_test::plans;

// Checks which vector recognition picks for given bytes and what state it leaves in the handle. A
// CoreFormat test installs a list of vectors, gives their probes a magic through plans(), opens a
// scratch file and asks for a format; the probe and cleanup counts then show the path the search
// took. The vectors have to be installed before the file is opened, because the handle gets its
// starting vector at that point. The last test works without planned vectors and feeds an archive
// through a caller stream that is cut short after a chosen number of reads.
std::vector<std::string> names_of(const char **list) {
  std::vector<std::string> out;
  for (const char **n = list; n != nullptr && *n != nullptr; ++n) out.push_back(*n);
  return out;
}

// The number given to make_vector is the probe rank, and lower ranks win: b_ at 1 beats a_ and c_
// at 2, which tie with each other. d_ wins for another reason, as the default vector that install
// passes to the scope.
class CoreFormat : public testing::Test {
 protected:
  CoreFormat()
      : a_(core_test::make_vector("vec-a", 2)),
        b_(core_test::make_vector("vec-b", 1)),
        c_(core_test::make_vector("vec-c", 2)),
        d_(core_test::make_vector("vec-default", 1)),
        raw_(core_test::make_vector("raw", 255)),
        plug_(core_test::make_vector("plug", 255)) {}

  // Meant for one call per test: on a second call the new scope would be built before the old one
  // is destroyed.
  void install(std::vector<const vexa_target *> list, const vexa_target *binary = nullptr,
               const vexa_target *plugin = nullptr) {
    scope_ = std::make_unique<core_test::VectorScope>(std::move(list), &d_, binary, plugin);
  }
  // Ends the scope while the vectors its list points to still exist.
  void TearDown() override { scope_.reset(); }

  // files_ counts up, so the first file is in0 and the next in1, and a later open does not
  // overwrite what an earlier handle reads.
  vexa *open(const std::string &bytes, const char *target = nullptr) {
    std::string path = dir_.write("in" + std::to_string(files_++), bytes);
    return vexa_open_for_read(path.c_str(), target);
  }

  // plans() and the checks on h->target go by address, so a copy of one of these vectors would not
  // count as the same vector.
  vexa_target a_, b_, c_, d_, raw_, plug_;
  std::unique_ptr<core_test::VectorScope> scope_;
  core_test::ScratchDir dir_;
  int files_ = 0;
};

TEST_F(CoreFormat, DefaultVectorWinsAtOnce) {
  // The order matters: a_ is probed first and matches, then the default d_ matches and ends the
  // search, although b_ has the same rank as d_.
  install({&a_, &d_, &b_});
  plans()[&a_].magic = "MAGIC";
  plans()[&d_].magic = "MAGIC";
  plans()[&b_].magic = "MAGIC";
  vexa *h = open("MAGIC and more");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(h->target, &d_);
  EXPECT_EQ(h->format, VEXA_FORMAT_OBJECT);
  EXPECT_EQ(plans()[&b_].probes, 0);      // never reached
  EXPECT_EQ(plans()[&a_].cleanups, 1);    // the superseded match was undone
  EXPECT_EQ(plans()[&d_].cleanups, 0);
  // A test probe adds a section named after its vector, so a single section called vec-default
  // shows that nothing of a_'s match is left.
  ASSERT_EQ(h->num_sections, 1u);
  EXPECT_STREQ(h->first_section->name, "vec-default");
  EXPECT_EQ(vexa_find_section_named(h, "vec-a"), nullptr);
  EXPECT_TRUE(vexa_close_without_writing(h));
}

TEST_F(CoreFormat, LowestRankWins) {
  install({&a_, &b_, &c_});
  for (vexa_target *t : {&a_, &b_, &c_}) plans()[t].magic = "XX";
  vexa *h = open("XX");
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(h->target, &b_);
  // The first match was kept during the search; choosing b reran its probe.
  EXPECT_EQ(plans()[&b_].probes, 2);
  // a_ matched first and its state was kept; it is dropped once the better b_ is chosen.
  EXPECT_EQ(plans()[&a_].cleanups, 1);
  ASSERT_EQ(h->num_sections, 1u);
  EXPECT_STREQ(h->first_section->name, "vec-b");
  EXPECT_EQ(h->format_data, &b_);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, EqualBestRanksAreAmbiguous) {
  // b_ gets no magic and does not match. That leaves a_ and c_ tied at rank 2; a match by b_ would
  // have won with rank 1.
  install({&a_, &b_, &c_});
  plans()[&a_].magic = "YY";
  plans()[&c_].magic = "YY";
  vexa *h = open("YY");
  // Taken before the search, to check that a failed recognition gives back the section ids its
  // probes used.
  uint32_t id = _vexa_section_id_counter;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(vexa_last_error(), VEXA_E_AMBIGUOUS);
  EXPECT_EQ(h->format, VEXA_FORMAT_UNKNOWN);
  EXPECT_EQ(h->num_sections, 0u);
  EXPECT_EQ(_vexa_section_id_counter, id);
  // Starts as a bogus non-null pointer, so the check on the names can pass only if the call stores
  // a list of its own.
  const char **matching = reinterpret_cast<const char **>(1);
  EXPECT_FALSE(vexa_recognize_format_matching(h, VEXA_FORMAT_OBJECT, &matching));
  EXPECT_EQ(vexa_last_error(), VEXA_E_AMBIGUOUS);
  EXPECT_EQ(names_of(matching), (std::vector<std::string>{"vec-a", "vec-c"}));
  // The caller frees the list with one call, after names_of has copied the names out of it.
  std::free(matching);
  // Each time the first match is undone; the later match's state went with
  // the pool blocks its probe took.
  EXPECT_EQ(plans()[&a_].cleanups, 2);
  EXPECT_EQ(plans()[&c_].probes, 2);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, MixedRanksWithTheListTakeTheFirstBest) {
  vexa_target e = core_test::make_vector("vec-e", 1);
  // The ranks are 2, 1 and 1. The match at the worse rank matters: in EqualBestRanksAreAmbiguous,
  // where the matches share one rank, the call that asks for the list fails as well.
  install({&a_, &b_, &e});
  for (vexa_target *t : {&a_, &b_, &e}) plans()[t].magic = "ZZ";
  vexa *h = open("ZZ");
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));  // b and e tie
  EXPECT_EQ(vexa_last_error(), VEXA_E_AMBIGUOUS);
  const char **matching = nullptr;
  // Given a place for the list, the call settles the tie in favour of b_, which stands before e,
  // and leaves no list to free.
  ASSERT_TRUE(vexa_recognize_format_matching(h, VEXA_FORMAT_OBJECT, &matching));
  EXPECT_EQ(matching, nullptr);
  EXPECT_EQ(h->target, &b_);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, NothingMatches) {
  install({&a_, &b_});
  plans()[&a_].magic = "AA";
  vexa *h = open("BB");
  const char **matching = nullptr;
  EXPECT_FALSE(vexa_recognize_format_matching(h, VEXA_FORMAT_OBJECT, &matching));
  EXPECT_EQ(vexa_last_error(), VEXA_E_UNRECOGNIZED);
  EXPECT_STREQ(vexa_error_text(vexa_last_error()), "file format not recognized");
  // The list is filled for an ambiguous file; when nothing matched there is none to free.
  EXPECT_EQ(matching, nullptr);
  EXPECT_EQ(h->target, &d_);  // back to the vector it had
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, FailureRestoresSectionsAndIds) {
  install({&a_, &b_});
  plans()[&a_].magic = "M1";
  plans()[&b_].magic = "M1";
  vexa *h = open("M1");
  // From here on the handle is given state of its own, a section, format data and flags, which the
  // failed search has to put back.
  vexa_section *mine = vexa_add_new_section(h, ".mine");
  // Read after .mine is added, since adding a section uses up an id.
  uint32_t id = _vexa_section_id_counter;
  void *data = &id;
  h->format_data = data;
  h->file_flags = HAS_SYMS | FILE_DECOMPRESS_DEBUG;
  // The rank is raised from 1 after the vectors are installed. Left at 1, b_ would win and there
  // would be nothing to restore.
  b_.probe_rank = 2;  // a and b tie
  EXPECT_FALSE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(h->num_sections, 1u);
  EXPECT_EQ(h->first_section, mine);
  EXPECT_EQ(vexa_find_section_named(h, ".mine"), mine);
  EXPECT_EQ(vexa_find_section_named(h, "vec-a"), nullptr);
  EXPECT_EQ(_vexa_section_id_counter, id);
  EXPECT_EQ(h->format_data, data);
  EXPECT_EQ(h->file_flags, HAS_SYMS | FILE_DECOMPRESS_DEBUG);
  // The pointer refers to a local variable, so it is taken out before the handle is closed.
  h->format_data = nullptr;
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, ProbesSeeOnlyTheFlagsThatSurviveTheReset) {
  install({&a_});
  plans()[&a_].magic = "F";
  vexa *h = open("F");
  h->file_flags = HAS_SYMS | FILE_DECOMPRESS_DEBUG;
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  // HAS_SYMS is dropped before the probe and does not return on success, unlike after a failed
  // search, which restores both flags.
  EXPECT_EQ(h->file_flags, FILE_DECOMPRESS_DEBUG);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, NamedTargetThatDoesNotMatchLetsOthersTry) {
  install({&a_, &b_});
  plans()[&a_].magic = "AA";
  plans()[&b_].magic = "BB";
  // Naming vec-b makes b_ the handle's vector, so it is tried first. Its magic BB does not fit the
  // bytes AA, and the search moves on to the list.
  vexa *h = open("AA", "vec-b");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(h->target, &a_);
  EXPECT_EQ(plans()[&b_].probes, 1);  // not tried twice
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, NamedTargetThatMatchesIsTakenAlone) {
  install({&a_, &b_});
  plans()[&a_].magic = "SAME";
  plans()[&b_].magic = "SAME";
  vexa *h = open("SAME", "vec-b");
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(h->target, &b_);
  // b_ would also win a full search by rank, so it is the zero probes of a_ that prove there was
  // no search.
  EXPECT_EQ(plans()[&a_].probes, 0);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, KnownFormatIsOnlyCompared) {
  install({&a_});
  plans()[&a_].magic = "K";
  vexa *h = open("K");
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  // Noted after the first recognition, so that an equal count at the end shows the two later calls
  // probed nothing.
  int probes = plans()[&a_].probes;
  EXPECT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_FALSE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  EXPECT_EQ(plans()[&a_].probes, probes);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, MisuseIsAnInvalidOperation) {
  install({&a_});
  vexa *out = vexa_create_blank("blank", nullptr);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_recognize_format(out, VEXA_FORMAT_OBJECT));  // not readable
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  vexa_close_without_writing(out);
  EXPECT_STREQ(vexa_format_name(VEXA_FORMAT_ARCHIVE), "archive");
  EXPECT_STREQ(vexa_format_name(9), "invalid");
}

TEST_F(CoreFormat, ReadWriteHandleFreezesItsSections) {
  install({&a_});
  plans()[&a_].magic = "RW";
  std::string path = dir_.write("rw", "RW");
  // Opening with O_RDWR gives a handle for both directions. Recognising such a handle marks its
  // output as begun, which a handle open only for reading does not need.
  int fd = ::open(path.c_str(), O_RDWR);
  vexa *h = vexa_open_fd_for_read(path.c_str(), nullptr, fd);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_TRUE(h->output_begun);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, PartialArchiveMatches) {
  install({&a_, &b_});
  for (vexa_target *t : {&a_, &b_}) {
    plans()[t].magic = "!<arch>\n";
    // An archive without an index counts as a partial match.
    plans()[t].archive_has_index = false;
  }
  // Raises b_ to a_'s rank of 2, so neither partial match is better.
  b_.probe_rank = 2;
  vexa *h = open("!<arch>\n");
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  EXPECT_EQ(vexa_last_error(), VEXA_E_AMBIGUOUS);
  const char **matching = nullptr;
  // For partial archive matches, asking for the list is enough to get the first one, a_, even
  // though the ranks are equal. Full object matches with equal ranks fail in the same call.
  ASSERT_TRUE(vexa_recognize_format_matching(h, VEXA_FORMAT_ARCHIVE, &matching));
  EXPECT_EQ(h->target, &a_);
  EXPECT_EQ(h->format, VEXA_FORMAT_ARCHIVE);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, FullArchiveMatchBeatsPartialOnes) {
  install({&a_, &b_});
  plans()[&a_].magic = "!<arch>\n";
  // The partial match comes first in the list and must not end the search; b_ keeps its plan's
  // default and counts as a full match.
  plans()[&a_].archive_has_index = false;
  plans()[&b_].magic = "!<arch>\n";
  vexa *h = open("!<arch>\n");
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  EXPECT_EQ(h->target, &b_);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, RawAndPluginVectorsAreProbedSparingly) {
  // raw_ and plug_ are in the list and are also passed as the binary and plugin vectors, which is
  // what sets them apart from a_.
  install({&a_, &raw_, &plug_}, &raw_, &plug_);
  for (vexa_target *t : {&a_, &raw_, &plug_}) plans()[t].magic = "P";
  vexa *h = open("P");
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(h->target, &a_);
  EXPECT_EQ(plans()[&raw_].probes, 0);
  EXPECT_EQ(plans()[&plug_].probes, 0);
  vexa_close_without_writing(h);

  // With a_ out of the way the plugin vector is tried and takes the file. The raw vector would
  // accept the same bytes but is not chosen until it is named below.
  plans()[&a_].magic = "other";
  vexa *p = open("P");
  ASSERT_TRUE(vexa_recognize_format(p, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(p->target, &plug_);
  vexa_close_without_writing(p);

  vexa *named = open("P", "raw");
  ASSERT_TRUE(vexa_recognize_format(named, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(named->target, &raw_);
  vexa_close_without_writing(named);

  // The slot can be changed after install because the list holds raw_'s address and not a copy.
  raw_.probe_format[VEXA_FORMAT_ARCHIVE] = _vexa_not_this_format;  // as the raw format has
  vexa *archive = open("P", "raw");
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_recognize_format(archive, VEXA_FORMAT_ARCHIVE));
  EXPECT_EQ(vexa_last_error(), VEXA_E_UNRECOGNIZED);
  vexa_close_without_writing(archive);
}

TEST_F(CoreFormat, ProbeMaySwitchToAMoreSpecificVector) {
  install({&a_, &c_});
  plans()[&a_].magic = "S";
  plans()[&a_].switch_to = &d_;  // the default vector, reached through a's probe
  plans()[&c_].magic = "S";
  vexa *h = open("S");
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(h->target, &d_);
  // Reaching the default vector ends the search even when another vector's probe led there.
  // Otherwise c_ would have been probed next.
  EXPECT_EQ(plans()[&c_].probes, 0);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, ChosenVectorThatStopsMatchingIsAnError) {
  install({&a_, &b_});
  plans()[&a_].magic = "Q";
  plans()[&b_].magic = "Q";
  // a_ comes first and its state is kept, so b_, though better, has to be probed again once
  // chosen. That second probe is the one that fails.
  plans()[&b_].fail_after = 1;  // matches during the search, not when rerun
  vexa *h = open("Q");
  uint32_t id = _vexa_section_id_counter;
  core_test::StderrCapture capture;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  // The failure is reported through the error code alone and prints no diagnostic.
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(vexa_last_error(), VEXA_E_UNRECOGNIZED);
  EXPECT_EQ(h->format, VEXA_FORMAT_UNKNOWN);
  EXPECT_EQ(h->num_sections, 0u);
  EXPECT_EQ(_vexa_section_id_counter, id);
  vexa_close_without_writing(h);
}

TEST_F(CoreFormat, AssignFormatToOutputs) {
  install({&a_});
  vexa *templ = vexa_create_blank("t", nullptr);
  templ->target = &a_;
  // The handle is put together by hand as an output with no file behind it, and so it is dropped
  // with _vexa_delete_handle and not closed.
  vexa *h = _vexa_new_handle();
  h->target = &a_;
  h->direction = VEXA_DIR_WRITE;
  EXPECT_FALSE(vexa_assign_format(h, VEXA_FORMAT_CORE));  // cannot prepare a core file
  // The refused format must not stick, or the next call would meet a handle that already has
  // another format.
  EXPECT_EQ(h->format, VEXA_FORMAT_UNKNOWN);
  EXPECT_TRUE(vexa_assign_format(h, VEXA_FORMAT_OBJECT));
  // Setting the same format again is accepted; changing it to another one is refused.
  EXPECT_TRUE(vexa_assign_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_FALSE(vexa_assign_format(h, VEXA_FORMAT_ARCHIVE));
  _vexa_delete_handle(h);
  vexa_close_without_writing(templ);
}

}  // namespace

namespace {

// A file another process cuts while it is being recognised: read through the
// caller-stream interface, the whole object for the first `reads_whole`
// reads and its first 20 bytes from then on.
struct shrinking_file {
  std::vector<uint8_t> bytes;
  int reads_whole = 0;
  // Counts reads after the cut too, so after an uncut run it holds the number of reads that
  // recognition takes.
  int reads = 0;
};

int64_t shrinking_read_at(vexa *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *file = static_cast<shrinking_file *>(stream);
  // The count goes up after the comparison: with reads_whole at 2 the first two calls see the
  // whole file and the third sees 20 bytes.
  uint64_t size = file->reads++ < file->reads_whole ? file->bytes.size() : 20;
  // Negative values are turned away before the casts to unsigned, which would make them huge. A
  // position at or past the end returns 0, as at the end of a file.
  if (position < 0 || count < 0 || static_cast<uint64_t>(position) >= size) return 0;
  // A read across the end comes back short: 60 bytes asked for at position 8 of the cut file give
  // 12.
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), size - static_cast<uint64_t>(position));
  std::memcpy(buffer, file->bytes.data() + position, n);
  return static_cast<int64_t>(n);
}

int shrinking_stat(vexa *, void *stream, struct stat *record) {
  std::memset(record, 0, sizeof *record);
  // Reports the full size even after the cut, so a shortened file shows itself through short reads
  // and not through its size.
  record->st_size = static_cast<off_t>(static_cast<shrinking_file *>(stream)->bytes.size());
  record->st_mode = S_IFREG | 0644;
  return 0;
}

// Hands the caller's argument back as the stream, so the other callbacks receive the
// shrinking_file itself.
void *shrinking_open(vexa *, void *arg) { return arg; }

}  // namespace

// An archive another process cuts while it is recognised (the test's stream
// gives the whole file for a number of reads, then only its first 20 bytes):
// whenever the cut comes, between the probes of the search or between the
// search and the chosen vector's second look at a 64-bit member, the answer
// is the archive, "file format not recognized" or "file truncated", and
// nothing on standard error (no assertion).
TEST(CoreFormatChangingFile, CutWhileRecognisedIsUnrecognisedOrTruncated) {
  elf_builder::builder b(true, false, 243 /* EM_RISCV */);
  b.add({".text", 1, 6, 0, std::vector<uint8_t>(16, 0x13), 0, 0, 4});
  shrinking_file file;
  std::vector<uint8_t> object = b.build();
  auto field = [](std::string text, size_t width) { text.resize(width, ' '); return text; };
  // The widths add up to the fixed header size: 16 + 12 + 6 + 6 + 8 + 10 and the two closing
  // characters make 60.
  auto header = [&](const std::string &name, size_t size) {
    return field(name, 16) + field("0", 12) + field("0", 6) + field("0", 6) + field("644", 8) +
           field(std::to_string(size), 10) + "`\n";
  };
  // A symbol index naming one symbol of the member, which sends the search
  // into the member and on to a second vector: 64-bit members are another
  // vector's than the default's.
  const uint32_t member_at = 8 + 60 + 10;
  // The index holds a count of 1 and the offset, both four bytes with the highest first, then the
  // name and its ending zero: 10 bytes. A list of characters is used because a string literal
  // would stop at the first zero.
  std::string index = {0, 0, 0, 1, static_cast<char>(member_at >> 24), static_cast<char>(member_at >> 16),
                       static_cast<char>(member_at >> 8), static_cast<char>(member_at), 'x', 0};
  std::string archive = "!<arch>\n" + header("/", index.size()) + index + header("a.o/", object.size()) +
                        std::string(object.begin(), object.end());
  // Archive members are padded to an even length.
  if (archive.size() % 2) archive += "\n";
  file.bytes.assign(archive.begin(), archive.end());
  // Read whole, the archive is recognised after some reads; cut after any
  // fewer, its recognition fails cleanly.
  auto recognise = [&](int whole, vexa_error_code *error) {
    file.reads_whole = whole;
    file.reads = 0;
    // Each run needs a new handle, since one whose format is known is only compared and not read
    // again.
    vexa *h = vexa_open_with_io_callbacks("cut.a", nullptr, shrinking_open, &file, shrinking_read_at, nullptr,
                                          shrinking_stat);
    if (h == nullptr) return false;
    core_test::StderrCapture capture;
    vexa_set_error(VEXA_E_NONE);
    bool ok = vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE);
    *error = vexa_last_error();
    EXPECT_EQ(capture.text(), "") << "cut after " << whole << " reads";
    vexa_close_without_writing(h);
    return ok;
  };
  vexa_error_code error = VEXA_E_NONE;
  // The limit is far above the reads needed, so this run is not cut and measures how many there
  // are.
  ASSERT_TRUE(recognise(1 << 30, &error));
  // Copied at once, because each later run sets file.reads back to 0.
  const int reads = file.reads;
  ASSERT_GT(reads, 2);
  for (int whole = 0; whole < reads; ++whole) {
    // A cut may still leave the archive recognised, which is an allowed answer; the error code is
    // checked only for a failure.
    if (recognise(whole, &error)) continue;
    EXPECT_TRUE(error == VEXA_E_UNRECOGNIZED || error == VEXA_E_TRUNCATED || error == VEXA_E_WRONG_FORMAT)
        << "cut after " << whole << " reads: " << vexa_error_text(error);
  }
}
