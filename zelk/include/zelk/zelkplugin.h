// The linker-plugin host: plugins named with --plugin are loaded with dlopen, given the
// transfer vector once the command line is read, offered every input for claiming, told
// when all symbols are read, and cleaned up and unloaded at exit.
#pragma once

#include <cstdint>

#include <vexa/types.h>

#include "zelk/zelklang.h"

struct vexa_link_hash_entry;

// --plugin NAME: loads the library (fatal when it cannot be loaded).
void zelk_plugin_load(const char *name);
// --plugin-opt TEXT: 0, or -1 when no plugin was named before (the caller reports
// "%F%P: bad -plugin-opt option\n").
int zelk_plugin_add_option(const char *text);
// Once after the command line: every plugin's "onload" (or "_onload"), then the probe.
void zelk_plugin_load_all();
// The probe registered with the plugin target.
vexa_probe_cleanup zelk_plugin_probe(vexa *input);
// Offers an opened input-file statement's handle to the plugins while claiming is open.
void zelk_plugin_maybe_claim(zelk_input_file *file);
// After all inputs are loaded: 0, or -1 (caller: "%F%P: %s: plugin reported error after
// all symbols read\n" with zelk_plugin_error_name()).
int zelk_plugin_all_symbols_read();
const char *zelk_plugin_error_name();
// From the exit hook.
void zelk_plugin_cleanup();
bool zelk_plugin_notice(vexa_link_info *info, vexa_link_hash_entry *entry, vexa_link_hash_entry *target,
                        vexa *input, vexa_section *section, uint64_t value, uint32_t flags);
char *plugin_strdup(vexa *handle, const char *text);
// True once all symbols were read (no more claiming).
extern bool zelk_plugin_claiming_closed;
bool zelk_plugins_loaded();
// Forgets every plugin without unloading it (tests).
void zelk_plugin_reset();
