// Planted violation: an extern of default visibility that may stay
// undefined (weak) can only be reached through the GOT.
extern int optional_counter __attribute__((weak, visibility("default")));
extern "C" int read_optional_counter(void) { return optional_counter; }
