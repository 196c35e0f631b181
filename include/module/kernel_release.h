// Identity of the kernel proper that the module is built against: its
// release string, the version magic it requires of modules, and the
// distribution version. One definition for the module and for its host.
#pragma once

#define KERNEL_RELEASE "1.4.0-kestu"
#define KERNEL_DISTRIBUTION_VERSION "1.4.0-3"
#define KERNEL_VERMAGIC_FLAGS " SMP preempt mod_unload modversions "
#define KERNEL_VERMAGIC KERNEL_RELEASE KERNEL_VERMAGIC_FLAGS
