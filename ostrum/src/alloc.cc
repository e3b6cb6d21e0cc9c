// Allocation that ends the program on exhaustion, and the orderly exit.
#include <ostrum/alloc.h>
#include <ostrum/text.h>
#include <ostrum/outputs.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

namespace {

const char *program_name = "";

// Installed by ostrum_on_exit on its first registration.
void (*exit_cleanup)(int status) = nullptr;

constexpr int kHooksPerBlock = 32;

struct hook_block {
  hook_block *next;  // older block
  int count;
  void (*fns[kHooksPerBlock])();
};

// The first block is static so the first 32 registrations cannot fail.
hook_block first_block;
hook_block *newest_block = nullptr;

void run_hooks_for_exit(int) { ostrum_run_exit_handlers(); }

// What the run works on, for the message of an exhaustion that no caller
// turned into a failure of its own. A fixed buffer: nothing is allocated to
// report that nothing can be.
char work_subject[512];
std::terminate_handler terminate_before = nullptr;

// An allocation that threw std::bad_alloc where nothing caught it (a
// container of the program or the library) ends the run as any other failure
// does: its message, its exit hooks (temporary files removed), status 1. Any
// other uncaught exception goes to the handler there was before.
[[noreturn]] void end_on_uncaught_exception() {
  bool exhausted = false;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc &) {
      exhausted = true;
    } catch (...) {
    }
  }
  if (exhausted) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s%s%smemory exhausted\n", program_name, *program_name ? ": " : "", work_subject,
                 *work_subject ? ": " : "");
    ostrum_exit(1);
  }
  if (terminate_before) terminate_before();
  std::abort();
}

}  // namespace

void ostrum_set_program_name(const char *name) {
  program_name = name ? name : "";
  // Every program's first call: before it opens any file.
  ostrum_hold_standard_descriptors();
  std::terminate_handler previous = std::set_terminate(end_on_uncaught_exception);
  if (previous != end_on_uncaught_exception) terminate_before = previous;
}

void ostrum_set_work_subject(const char *subject) {
  if (!subject) subject = "";
  // Kept in its shown form (a file's or member's name, its control characters as ^X),
  // made here with nothing allocated, so that the message of an exhausted heap names it
  // as every other message does.
  ostrum_shown_name_into(work_subject, sizeof work_subject, subject);
}

const char *ostrum_program_name() { return program_name; }

void ostrum_alloc_failed(size_t size) {
  // The size is printed as a 64-bit count; the text is the same as the
  // unsigned long form everywhere this suite runs.
  std::fprintf(stderr, "\n%s%sout of memory allocating %" PRIu64 " bytes\n", program_name,
               *program_name ? ": " : "", static_cast<uint64_t>(size));
  ostrum_exit(1);
}

void *ostrum_alloc(size_t size) {
  if (size == 0) size = 1;
  void *block = std::malloc(size);
  if (!block) ostrum_alloc_failed(size);
  return block;
}

void *ostrum_calloc(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  uint64_t total;
  if (__builtin_mul_overflow(static_cast<uint64_t>(count), static_cast<uint64_t>(size), &total))
    ostrum_alloc_failed(SIZE_MAX);
  void *block = std::calloc(count, size);
  if (!block) ostrum_alloc_failed(static_cast<size_t>(total));
  return block;
}

void *ostrum_realloc(void *block, size_t size) {
  if (size == 0) size = 1;
  void *resized = block ? std::realloc(block, size) : std::malloc(size);
  if (!resized) ostrum_alloc_failed(size);
  return resized;
}

namespace {
bool failure_recorded = false;
}  // namespace

void ostrum_record_failure() { failure_recorded = true; }

bool ostrum_failure_recorded() { return failure_recorded; }

void ostrum_exit(int status) {
  // A run that went on past a failure it reported is no success.
  if (status == 0 && failure_recorded) status = 1;
  if (exit_cleanup) exit_cleanup(status);
  // A run whose report was lost on the way out has not succeeded.
  if (status == 0 && ostrum_standard_output_failed()) status = 1;
  std::exit(status);
}

int ostrum_on_exit(void (*fn)()) {
  if (!newest_block) newest_block = &first_block;
  if (newest_block->count == kHooksPerBlock) {
    auto *block = static_cast<hook_block *>(std::calloc(1, sizeof(hook_block)));
    if (!block) return -1;
    block->next = newest_block;
    newest_block = block;
  }
  newest_block->fns[newest_block->count++] = fn;
  exit_cleanup = run_hooks_for_exit;
  return 0;
}

void ostrum_run_exit_handlers() {
  // Each hook leaves the list before it runs: a hook that calls ostrum_exit
  // again then runs only the hooks still waiting, and never itself.
  while (newest_block) {
    hook_block *block = newest_block;
    if (block->count == 0) {
      if (block == &first_block) break;
      newest_block = block->next;
      std::free(block);
      continue;
    }
    void (*fn)() = block->fns[--block->count];
    block->fns[block->count] = nullptr;
    fn();
  }
}

void *ostrum_memdup_padded(const void *src, size_t copy_length, size_t block_size) {
  // A copy longer than the block would overrun it; the block grows instead.
  if (copy_length > block_size) block_size = copy_length;
  auto *block = static_cast<char *>(ostrum_alloc(block_size));
  if (copy_length) std::memcpy(block, src, copy_length);
  std::memset(block + copy_length, 0, block_size - copy_length);
  return block;
}

int32_t ostrum_run_time() {
  std::clock_t ticks = std::clock();
  if (ticks == static_cast<std::clock_t>(-1)) return 0;
  // clock() counts CLOCKS_PER_SEC ticks a second; scale to microseconds
  // without assuming the tick.
  int64_t t = static_cast<int64_t>(ticks);
  int64_t us = (t / CLOCKS_PER_SEC) * 1000000 + (t % CLOCKS_PER_SEC) * 1000000 / CLOCKS_PER_SEC;
  return static_cast<int32_t>(static_cast<uint32_t>(us));
}
