// Planted violation: a call to a routine that nothing defines, declared with
// default visibility so that a lenient link lets it through to the gate.
extern "C" __attribute__((visibility("default"))) void routine_nobody_defines(void);
extern "C" void call_missing(void) { routine_nobody_defines(); }
