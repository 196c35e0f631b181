// libFuzzer target for the module loader. The input is the ELF part of a
// module (the harness appends a trailer whose signature check accepts), or,
// when it does not start like an ELF file, a whole file for the trailer
// parser alone.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "module/kernel_release.h"
#include "module_loader.h"

namespace {

// Feeds arbitrary bytes to the loader against a small made-up kernel, which is built on the first
// call and reused afterwards. Input starting with 0x7f gets a trailer and goes through
// module_load; other input reaches module_split_trailer alone. The export table points at a few
// objects in one low page and at an empty function. Signature checking accepts whatever it is
// given, so mutated bytes reach the parsing behind it.
struct fuzz_data {
    rw_semaphore sem;
    kernel_param_ops ops;
};

int fuzz_set(const char *val, const kernel_param *kp)
{
    if (!val)
        return -KE_EINVAL;
    *static_cast<int *>(kp->arg) = atoi(val);
    return 0;
}

bool accept_all(const u8 *, size_t, const u8 *, size_t, const void *, std::string *)
{
    return true;
}

void no_op(void) {}

struct fuzz_env {
    std::vector<loader_export> exports;
    const kernel_param_ops *known[1];
    loader_config config;

    fuzz_env()
    {
        // MAP_32BIT takes the page from the low 2 GiB, as loader_export demands for DATA objects;
        // an ordinary heap address could lie too high.
        void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        fuzz_data *low = static_cast<fuzz_data *>(p);
        memset(low, 0, sizeof(*low));
        low->ops.set = fuzz_set;
        int i = 0;
#define FUZZ_EXPORT(name, kind, decl)                                                      \
    exports.push_back({#name, KERNEL_SYMBOL_CRC(name, decl), KERNEL_EXPORT_##kind,          \
                       KERNEL_EXPORT_##kind == KERNEL_EXPORT_DATA                           \
                           ? reinterpret_cast<u64>(i == KEXP_param_ops_int                  \
                                                       ? static_cast<void *>(&low->ops)     \
                                                       : static_cast<void *>(&low->sem))    \
                           : KERNEL_EXPORT_##kind == KERNEL_EXPORT_PERCPU                   \
                                 ? 48u                                                      \
                                 : reinterpret_cast<u64>(&no_op),                           \
                       0});                                                                 \
    i++;
        // The counter i follows the list order, so that order must agree with the KEXP_ numbering:
        // param_ops_int gets the ops, other data exports share sem.
        KERNEL_EXPORTS(FUZZ_EXPORT)
#undef FUZZ_EXPORT
        exports[KEXP___SCT__cond_resched].static_call_func = reinterpret_cast<u64>(&no_op);
        known[0] = &low->ops;
        // Taken only after the last push_back, since growth moves the array.
        config.exports = exports.data();
        config.export_count = exports.size();
        config.vermagic = KERNEL_VERMAGIC;
        config.verify = accept_all;
        config.param_ops = known;
        config.param_ops_count = 1;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    static fuzz_env env;
    // The size test comes first so that an empty input never reads data[0].
    if (size == 0 || data[0] != 0x7f) {
        size_t signed_len, blob_len;
        const u8 *blob;
        std::string m;
        module_split_trailer(data, size, &signed_len, &blob, &blob_len, &m);
        return 0;
    }
    std::vector<u8> file(data, data + size);
    const u8 blob = 0x30;
    module_append_trailer(&file, &blob, 1);
    loaded_module mod;
    std::string message;
    int err = module_load(file.data(), file.size(), env.config, "numdummies=2", &mod, &message);
    if (getenv("MODULE_FUZZ_VERBOSE"))
        fprintf(stderr, "load: %d %s\n", err, message.c_str());
    // A refusal is an ordinary outcome here, so err does not affect the result.
    return 0;
}
