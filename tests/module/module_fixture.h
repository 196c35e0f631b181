// Shared set-up of the host tests: the exact built module file, the trusted
// certificate, a fresh kernel host per test, and helpers that take a loaded
// module through init and exit on an emulated processor.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel_host.h"
#include "module_loader.h"

std::vector<u8> read_file(const std::string &path);
const std::vector<u8> &built_module();          // <build>/out/dummy.ko
const std::vector<u8> &built_unsigned_module(); // the ELF before signing
const module_trust *trusted_certificate();

// Re-signs ELF bytes with the build's signing key (the tests act as the
// signer for files they changed on purpose).
std::vector<u8> sign_with_build_key(const std::vector<u8> &elf);
// Signs with a key pair made on the spot, which the host does not trust.
std::vector<u8> sign_with_stranger_key(const std::vector<u8> &elf);

// The ELF part of a signed file, and file offsets of its pieces.
std::vector<u8> elf_part(const std::vector<u8> &signed_file);
struct elf_section_span {
    size_t offset = 0, size = 0;
    bool found = false;
};
elf_section_span elf_find_section(const std::vector<u8> &elf, const char *name);
// File offset of the first occurrence of "needle" inside a section.
size_t elf_find_in_section(const std::vector<u8> &elf, const char *section, const std::string &needle);

// Target of one of the loader's import thunks (jmp *0(%rip); .quad target).
u64 thunk_target(u64 thunk);

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the given file (default: the built module) with "args".
    int load(const char *args = "", const std::vector<u8> *file = nullptr);
    int init();            // calls the module's init on processor 0
    void exit_module();    // calls the exit routine, then retires the memory
    void retire();         // makes the module's memory inaccessible

    std::unique_ptr<loaded_module> mod;
    std::string message;
    int init_result = 0;
};
