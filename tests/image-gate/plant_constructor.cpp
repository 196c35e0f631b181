// Planted violation: a global whose initial value is computed at run time
// needs a constructor (.init_array).
__attribute__((noinline)) int compute_start_value()
{
    volatile int v = 3;
    return v;
}
int start_value = compute_start_value();
