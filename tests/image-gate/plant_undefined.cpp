// Planted violation: a call to a routine that nothing defines. Declarations
// are hidden in the image, so the image link itself refuses it.
extern "C" void routine_nobody_defines(void);
extern "C" void call_missing(void) { routine_nobody_defines(); }
