// Planted violation: an SSE instruction that slips past -mgeneral-regs-only.
extern "C" void clear_vector_register(void) { asm volatile("pxor %%xmm0, %%xmm0" ::: "memory"); }
