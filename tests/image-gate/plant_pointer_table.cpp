// Planted violation: a static table of pointers holds absolute addresses,
// each needing a load-time fixup.
static const char *const names[] = {"serial", "vga", "none"};
extern "C" const char *console_kind_name(unsigned int i) { return names[i % 3]; }
