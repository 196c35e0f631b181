// The whole image booted in a simulated guest: `guest_sim PERSONALITY
// pm.elf bootimage kernel.elf` loads the image as a 64-bit boot loader
// would, runs it from its 64-bit entry through the self-copy, the
// extraction driver and the real inflate of the payload up to the jump into
// the kernel, checks what the kernel would get, prints one line of what it
// saw and exits 0 when every check held.
#include "guest-sim/guest_machine.h"
#include "guest-sim/guest_platform.h"

#include <elf.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.empty()) {
        fprintf(stderr, "guest_sim: cannot read %s\n", path);
        exit(2);
    }
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: guest_sim PERSONALITY pm.elf bootimage kernel.elf\n");
        return 2;
    }
    const personality *p = find_personality(argv[1]);
    if (!p) {
        fprintf(stderr, "guest_sim: no personality %s\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> image = read_file(argv[3]);
    std::vector<uint8_t> kernel = read_file(argv[4]);

    auto t0 = std::chrono::steady_clock::now();
    guest_platform g(*p, argv[2], image);
    guest_stop stop = g.m.run(g.entry, guest_platform::BLOCK_BUDGET);
    std::vector<std::string> faults = g.check(stop, kernel);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    printf("guest_sim.%s: %s; blocks %lu in %.2f s\n", p->name, g.summary(stop).c_str(),
           (unsigned long)g.m.blocks, seconds);
    for (const std::string &f : faults)
        printf("guest_sim.%s: FAIL %s\n", p->name, f.c_str());
    if (!g.console.empty())
        printf("console:\n%s%s", g.console.c_str(), g.console.back() == '\n' ? "" : "\n");
    return faults.empty() ? 0 : 1;
}
