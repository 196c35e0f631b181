// payload-pack KERNEL OUTDIR: packs an ELF64 kernel (linked with -Wl,-q)
// into the image's kernel payload and writes the build constants.
#include <cstdio>

#include "tools/payload/payload_pack.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: payload-pack KERNEL.elf OUTDIR\n");
        return 2;
    }
    std::string kernel = argv[1];
    std::vector<uint8_t> elf;
    payload::packed_payload p;
    std::string err = payload::read_kernel_file(kernel, &elf);
    if (err.empty())
        err = payload::pack_kernel(elf, &p);
    if (err.empty())
        err = payload::write_outputs(p, kernel, argv[2]);
    if (!err.empty()) {
        std::fprintf(stderr, "payload-pack: %s: %s\n", kernel.c_str(), err.c_str());
        return 1;
    }
    std::printf("payload-pack: %s: %zu bytes -> %zu (relocations: %zu 64-bit, %zu inverse 32-bit, "
                "%zu 32-bit)\n",
                kernel.c_str(), (size_t)p.output_length, p.gzip.size(), p.lists.reloc_list_64.size(),
                p.lists.reloc_list_inverse_32.size(), p.lists.reloc_list_32.size());
    return 0;
}
