// Planted violation: an AVX instruction.
extern "C" void clear_wide_register(void) { asm volatile("vpxor %%ymm1, %%ymm1, %%ymm1" ::: "memory"); }
