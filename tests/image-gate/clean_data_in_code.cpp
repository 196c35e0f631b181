// Clean: data placed among the code, as the compressed payload is in the
// linked image. The disassembler shows such data as characters, and these
// spell register names of the vector units; it is no instruction stream,
// so the gate lets it pass.
asm(".pushsection .text.blob, \"ax\"\n"
    ".globl blob_among_code\n"
    ".type blob_among_code, @object\n"
    "blob_among_code: .ascii \"A%k0)%xmm1%mm2\"\n"
    ".size blob_among_code, . - blob_among_code\n"
    ".popsection");

extern "C" int plain_routine(int x) { return x + 1; }
