// The linked image (pm.elf) put into a Unicorn machine: its loadable
// segments at a chosen base and its symbol table, for the tests that run the
// image's own machine code.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <string>

// Ends the test program with a message when a Unicorn call fails.
void emu_check(uc_err e, const char *what);

// Writes every PT_LOAD segment of the ELF file at base + p_vaddr (the memory
// must be mapped already) and returns its symbols by name.
std::map<std::string, uint64_t> emu_load_image(uc_engine *uc, const std::string &pm_elf, uint64_t base);
