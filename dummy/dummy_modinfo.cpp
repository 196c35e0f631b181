// What the module file tells its loader: the metadata strings, the symbol
// versions it was built against, the module record, the parameter record
// and the notes naming the kernel release.
#include "dummy/dummy.h"
#include "dummy_srcversion.h"   // generated: DUMMY_SRCVERSION
#include "module/kernel_exports.h"
#include "module/kernel_release.h"

#define DUMMY_LICENSE "MIT"
#define DUMMY_USED(section_name, alignment) \
    __attribute__((section(section_name), used, aligned(alignment)))

extern "C" {

static const char dummy_modinfo[] DUMMY_SYMBOL(__modinfo) DUMMY_USED(".modinfo", 1) =
    "alias=rtnl-link-dummy\0"
    "description=Dummy netdevice driver which discards all packets sent to it\0"
    "license=" DUMMY_LICENSE "\0"
    "parm=numdummies:Number of dummy pseudo devices\0"
    "parmtype=numdummies:int\0"
    "wuxoversion=" KERNEL_DISTRIBUTION_VERSION "\0"
    "srcversion=" DUMMY_SRCVERSION "\0"
    "depends=\0"
    "intree=Y\0"
    "name=dummy\0"
    "retpoline=Y\0"
    "vermagic=" KERNEL_VERMAGIC;

static const modversion_info dummy_versions[KERNEL_EXPORT_COUNT] DUMMY_SYMBOL(____versions)
    DUMMY_USED("__versions", 32) = {
#define DUMMY_VERSION_RECORD(name, kind, decl) {KERNEL_SYMBOL_CRC(name, decl), #name},
        KERNEL_EXPORTS(DUMMY_VERSION_RECORD)
#undef DUMMY_VERSION_RECORD
};

module __this_module __attribute__((section(".gnu.linkonce.this_module"), aligned(64))) = {
    .state = 0,
    .reserved0 = 0,
    .list_next = nullptr,
    .list_prev = nullptr,
    .name = "dummy",
    .kp = nullptr,
    .num_kp = 0,
    .reserved1 = 0,
    .init = init_module,
    .exit = cleanup_module,
    .core_base = nullptr,
    .core_size = 0,
    .refcount = 0,
    .reserved2 = {},
};

static const char __param_str_numdummies[] DUMMY_SYMBOL(__param_str_numdummies) = "numdummies";

static const kernel_param __param_numdummies DUMMY_SYMBOL(__param_numdummies)
    DUMMY_USED("__param", 8) = {
    .name = __param_str_numdummies,
    .mod = &__this_module,
    .ops = &param_ops_int,
    .perm = 0,
    .level = -1,
    .flags = 0,
    .reserved0 = 0,
    .arg = &numdummies,
};

// ELF notes naming the kernel release the module was built for.
struct dummy_note_salt {
    u32 namesz, descsz, type;
    char name[8];
    u32 desc;
};
struct dummy_note_release {
    u32 namesz, descsz, type;
    char name[8];
    char desc[(sizeof(KERNEL_RELEASE) + 3) & ~3ul];
};
struct dummy_notes {
    dummy_note_salt salt;
    dummy_note_release release;
};
static_assert(sizeof(dummy_note_salt) == 24, "note layout");
static_assert(sizeof(dummy_note_release) % 4 == 0, "note layout");

static const dummy_notes dummy_kestu_notes DUMMY_SYMBOL(_note_kestu)
    DUMMY_USED(".note.Kestu", 4) = {
    {6, 4, KESTU_NOTE_BUILD_SALT, "Kestu", 0},
    {6, sizeof(KERNEL_RELEASE), KESTU_NOTE_RELEASE, "Kestu", KERNEL_RELEASE},
};

} // extern "C"

// init_module and cleanup_module are defined (as aliases) in dummy_link.cpp.
