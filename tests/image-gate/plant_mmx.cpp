// Planted violation: an MMX instruction.
extern "C" void clear_mmx_register(void) { asm volatile("pxor %%mm0, %%mm0" ::: "memory"); }
