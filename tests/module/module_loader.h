// The host's module loader: reads a signed module file, checks its trailer
// signature before anything else, then its metadata, lays its sections out
// in memory below 2 GiB (the module is built for the kernel code model),
// resolves its imports against an export table, applies its relocations,
// patches its static calls and sets its parameters. Every refusal comes
// with one clear message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/types.h"
#include "module/kernel_abi.h"
#include "module/kernel_exports.h"

struct loader_export {
    const char *name;
    u32 crc;
    kernel_export_kind kind;
    u64 address;            // FUNC: code; DATA: object below 2 GiB; PERCPU: offset
    u64 static_call_func;   // for a static-call trampoline: the function it calls
};

// Checks the detached signature over the signed bytes; fills *why on failure.
typedef bool (*loader_verify_fn)(const u8 *signed_data, size_t signed_len, const u8 *blob,
                                 size_t blob_len, const void *trust, std::string *why);

struct loader_config {
    const loader_export *exports = nullptr;
    size_t export_count = 0;
    const char *vermagic = nullptr;          // required version magic
    loader_verify_fn verify = nullptr;
    const void *trust = nullptr;             // handed to verify
    const kernel_param_ops *const *param_ops = nullptr;  // parameter types the kernel knows
    size_t param_ops_count = 0;
    bool protect = true;                     // map text read-only and executable
};

struct loaded_section {
    std::string name;
    u32 index = 0;
    u64 address = 0;
    u64 size = 0;
    u64 flags = 0;
};

struct loaded_module {
    u8 *base = nullptr;       // one mapping below 2 GiB
    size_t size = 0;
    std::vector<loaded_section> sections;
    std::vector<std::pair<std::string, u64>> symbols;   // defined symbols, loaded addresses
    std::vector<std::string> modinfo;                  // key=value strings in order
    module *record = nullptr;                          // __this_module in memory
    const kernel_param *params = nullptr;
    size_t param_count = 0;
    unsigned static_calls_patched = 0;
    bool initialised = false;

    loaded_module() = default;
    loaded_module(const loaded_module &) = delete;
    loaded_module &operator=(const loaded_module &) = delete;
    ~loaded_module();

    u64 symbol(const std::string &name) const;   // 0 when absent
    const loaded_section *section(const std::string &name) const;
    bool contains(u64 address) const { return address >= reinterpret_cast<u64>(base) &&
                                              address < reinterpret_cast<u64>(base) + size; }
    std::string info(const std::string &key) const;   // value of key=..., "" when absent
};

// Trailer: [PKCS#7 blob][module_signature][marker]. On success *signed_len
// is the length of the signed ELF bytes and *blob/*blob_len the signature.
int module_split_trailer(const u8 *file, size_t len, size_t *signed_len, const u8 **blob,
                         size_t *blob_len, std::string *message);
// Appends that trailer around "blob" to the signed bytes in *file.
void module_append_trailer(std::vector<u8> *file, const u8 *blob, size_t blob_len);

// Everything up to (not including) the init call. "args" holds the
// parameters, "name=value" separated by blanks.
int module_load(const u8 *file, size_t len, const loader_config &config, const char *args,
                loaded_module *out, std::string *message);

// The signature check of the real kernel: a detached PKCS#7 SignedData over
// SHA-256, without authenticated attributes or certificates, by the holder
// of the trusted certificate. "trust" is a module_trust.
struct module_trust;
module_trust *module_trust_load(const char *certificate_pem_path, std::string *message);
void module_trust_free(module_trust *trust);
bool module_verify_pkcs7(const u8 *signed_data, size_t signed_len, const u8 *blob,
                         size_t blob_len, const void *trust, std::string *why);
