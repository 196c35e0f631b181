// Planted violation: SSE state instructions that name no vector register.
extern "C" unsigned int read_sse_control(void)
{
    unsigned int csr;
    asm volatile("stmxcsr %0" : "=m"(csr));
    return csr;
}
