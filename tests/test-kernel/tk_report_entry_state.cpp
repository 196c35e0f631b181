// Facts about the processor state at the kernel's entry: RFLAGS as the image
// left them and CR4.
#include "tests/test-kernel/tk_out.h"
#include "tests/test-kernel/tk_report.h"

void tk_report_entry_state(const tk_machine *m)
{
    tk_key("entry.rflags");
    tk_hex(m->entry_rflags);
    tk_end_line();
    tk_key("cr4");
    tk_hex(m->cr4);
    tk_end_line();
}
