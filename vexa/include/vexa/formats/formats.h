// The non-ELF formats of the library: raw binary, Intel Hex, S-record and
// symbol S-record, Tektronix extended hex, Verilog memory dumps and the
// plugin format, with the settings the copier changes, and the thirteen
// target vectors.
#pragma once

#include <cstdint>
#include <cstdio>

#include <vexa/types.h>

// ---- The vectors, in probe order ----
extern const vexa_target vexa_srec_vec;
extern const vexa_target vexa_symbolsrec_vec;
extern const vexa_target vexa_verilog_vec;
extern const vexa_target vexa_tekhex_vec;
extern const vexa_target vexa_binary_vec;
extern const vexa_target vexa_ihex_vec;
extern const vexa_target vexa_plugin_vec;

// ---- Settings of the copier ----
// Data bytes per S-record on output (default 16); corrected to 1..(253 - type)
// when the records are written.
extern uint32_t vexa_srec_record_length;
// Every data record is written as type 3 when set.
extern bool vexa_srec_force_s3;
// Bytes per word of Verilog output (default 1).
extern uint32_t vexa_verilog_data_width;

// ---- Raw binary ----
vexa_probe_cleanup binary_probe(vexa *handle);
bool binary_prepare_object(vexa *handle);
bool binary_read_section_bytes(vexa *handle, vexa_section *section, void *buffer, uint64_t offset,
                               uint64_t count);
int32_t binary_symbol_table_bytes(vexa *handle);
int32_t binary_read_symbol_table(vexa *handle, vexa_symbol **symbols);
void binary_describe_symbol(vexa *handle, vexa_symbol *symbol, vexa_symbol_info *info);
bool binary_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                                uint64_t count);
int binary_header_size(vexa *handle, vexa_link_info *info);

// ---- Intel Hex ----
vexa_probe_cleanup ihex_probe(vexa *handle);
bool ihex_prepare_object(vexa *handle);
bool ihex_write_file(vexa *handle);
bool ihex_read_section(vexa *handle, vexa_section *section, void *buffer, uint64_t offset,
                       uint64_t count);
bool ihex_set_machine(vexa *handle, uint32_t arch, uint32_t machine);
bool ihex_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                              uint64_t count);
int ihex_header_size(vexa *handle, vexa_link_info *info);

// ---- S-record and symbol S-record ----
vexa_probe_cleanup srec_probe(vexa *handle);
vexa_probe_cleanup symbolsrec_probe(vexa *handle);
bool srec_prepare_object(vexa *handle);
bool srec_write_file(vexa *handle);
bool symbolsrec_write_file(vexa *handle);
bool srec_read_section_bytes(vexa *handle, vexa_section *section, void *buffer, uint64_t offset,
                             uint64_t count);
int32_t srec_symbol_table_bytes(vexa *handle);
int32_t srec_read_symbol_table(vexa *handle, vexa_symbol **symbols);
void srec_show_symbol(vexa *handle, FILE *stream, vexa_symbol *symbol, int how);
void srec_describe_symbol(vexa *handle, vexa_symbol *symbol, vexa_symbol_info *info);
bool srec_set_machine(vexa *handle, uint32_t arch, uint32_t machine);
bool srec_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                              uint64_t count);
int srec_header_size(vexa *handle, vexa_link_info *info);

// ---- Tektronix extended hex ----
vexa_probe_cleanup tekhex_probe(vexa *handle);
bool tekhex_prepare_object(vexa *handle);
bool tekhex_write_object_contents(vexa *handle);
bool tekhex_read_section_bytes(vexa *handle, vexa_section *section, void *buffer, uint64_t offset,
                               uint64_t count);
int32_t tekhex_symbol_table_bytes(vexa *handle);
int32_t tekhex_read_symbol_table(vexa *handle, vexa_symbol **symbols);
vexa_symbol *tekhex_new_symbol(vexa *handle);
void tekhex_show_symbol(vexa *handle, FILE *stream, vexa_symbol *symbol, int how);
void tekhex_describe_symbol(vexa *handle, vexa_symbol *symbol, vexa_symbol_info *info);
bool tekhex_set_machine(vexa *handle, uint32_t arch, uint32_t machine);
bool tekhex_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                                uint64_t count);
int tekhex_header_size(vexa *handle, vexa_link_info *info);

// ---- Verilog ----
bool verilog_prepare_object(vexa *handle);
bool verilog_write_file(vexa *handle);
bool verilog_set_machine(vexa *handle, uint32_t arch, uint32_t machine);
bool verilog_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                                 uint64_t count);
