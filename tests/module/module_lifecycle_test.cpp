// Load, init and exit of the built module against the host's services:
// every parameter value crossed with every injected fault.
#include <cstring>

#include "module_fixture.h"

namespace {

enum fault_kind {
    FAULT_NONE,
    FAULT_ALLOC_1,        // first device allocation returns NULL
    FAULT_ALLOC_2,        // second device allocation returns NULL
    FAULT_REGISTER_1,     // first device registration fails with -EBUSY
    FAULT_REGISTER_2,     // second device registration fails with -EBUSY
    FAULT_POSITIVE_1,     // first device registration returns 1
    FAULT_LINK,           // link kind registration fails with -EEXIST
};

const char *fault_name(fault_kind f)
{
    static const char *names[] = {"none", "alloc1", "alloc2", "reg1", "reg2", "positive1", "link"};
    return names[f];
}

void inject(fault_kind f)
{
    host_faults &x = host().faults;
    switch (f) {
    case FAULT_NONE: break;
    case FAULT_ALLOC_1: x.alloc_fail_at = 1; break;
    case FAULT_ALLOC_2: x.alloc_fail_at = 2; break;
    case FAULT_REGISTER_1: x.register_fail_at = 1; break;
    case FAULT_REGISTER_2: x.register_fail_at = 2; break;
    case FAULT_POSITIVE_1: x.register_positive_at = 1; break;
    case FAULT_LINK: x.link_register_errno = -KE_EEXIST; break;
    }
}

struct lifecycle_row {
    int numdummies;
    fault_kind fault;
    int result;
    int devices_left;
    int frees;            // by the module (failed registrations) and on unregistration
    int resched;
    bool kind_left;
};

const lifecycle_row kRows[] = {
    // n = 1 (the default)
    {1, FAULT_NONE, 0, 1, 0, 1, true},
    {1, FAULT_ALLOC_1, -KE_ENOMEM, 0, 0, 1, false},
    {1, FAULT_ALLOC_2, 0, 1, 0, 1, true},
    {1, FAULT_REGISTER_1, -KE_EBUSY, 0, 1, 1, false},
    {1, FAULT_REGISTER_2, 0, 1, 0, 1, true},
    {1, FAULT_POSITIVE_1, 0, 1, 0, 1, true},
    {1, FAULT_LINK, -KE_EEXIST, 0, 0, 0, false},
    // n = 0: the kind alone
    {0, FAULT_NONE, 0, 0, 0, 0, true},
    {0, FAULT_ALLOC_1, 0, 0, 0, 0, true},
    {0, FAULT_ALLOC_2, 0, 0, 0, 0, true},
    {0, FAULT_REGISTER_1, 0, 0, 0, 0, true},
    {0, FAULT_REGISTER_2, 0, 0, 0, 0, true},
    {0, FAULT_POSITIVE_1, 0, 0, 0, 0, true},
    {0, FAULT_LINK, -KE_EEXIST, 0, 0, 0, false},
    // n = -1: as 0
    {-1, FAULT_NONE, 0, 0, 0, 0, true},
    {-1, FAULT_ALLOC_1, 0, 0, 0, 0, true},
    {-1, FAULT_ALLOC_2, 0, 0, 0, 0, true},
    {-1, FAULT_REGISTER_1, 0, 0, 0, 0, true},
    {-1, FAULT_REGISTER_2, 0, 0, 0, 0, true},
    {-1, FAULT_POSITIVE_1, 0, 0, 0, 0, true},
    {-1, FAULT_LINK, -KE_EEXIST, 0, 0, 0, false},
    // n = 3
    {3, FAULT_NONE, 0, 3, 0, 3, true},
    {3, FAULT_ALLOC_1, -KE_ENOMEM, 0, 0, 1, false},
    {3, FAULT_ALLOC_2, -KE_ENOMEM, 0, 1, 2, false},
    {3, FAULT_REGISTER_1, -KE_EBUSY, 0, 1, 1, false},
    {3, FAULT_REGISTER_2, -KE_EBUSY, 0, 2, 2, false},
    {3, FAULT_POSITIVE_1, 0, 3, 0, 3, true},
    {3, FAULT_LINK, -KE_EEXIST, 0, 0, 0, false},
};

class Lifecycle : public ModuleTest, public ::testing::WithParamInterface<lifecycle_row> {};

TEST_P(Lifecycle, InitResultDevicesFreesLocksAndRescheduling)
{
    const lifecycle_row &row = GetParam();
    std::string args = "numdummies=" + std::to_string(row.numdummies);
    ASSERT_EQ(load(args.c_str()), 0) << message;
    inject(row.fault);

    EXPECT_EQ(init(), row.result);
    kernel_host &h = host();
    EXPECT_EQ(static_cast<int>(h.devices.size()), row.devices_left);
    EXPECT_EQ(h.module_frees + h.kernel_frees, row.frees);
    EXPECT_EQ(h.resched_calls.load(), row.resched);
    EXPECT_EQ(h.resched_with_locks.load(), row.resched) << "yields happen under both locks";
    EXPECT_EQ(host_sct_trampoline_calls, 0u) << "the static call site was patched";
    EXPECT_EQ(h.kinds.size(), row.kind_left ? 1u : 0u);
    EXPECT_EQ(host_lock_trace(), "+pernet +rtnl -rtnl -pernet");
    EXPECT_EQ(host_locks_held(), 0);
    EXPECT_TRUE(h.violations.empty()) << h.violations.front();
    // Nothing leaks: every allocated device is registered or freed.
    EXPECT_EQ(h.allocated.size(), h.devices.size());
    for (size_t i = 0; i < h.devices.size(); i++)
        EXPECT_STREQ(h.devices[i]->name, ("dummy" + std::to_string(i)).c_str());
}

std::string row_name(const ::testing::TestParamInfo<lifecycle_row> &info)
{
    std::string n = info.param.numdummies < 0 ? "minus" + std::to_string(-info.param.numdummies)
                                               : std::to_string(info.param.numdummies);
    return "n" + n + "_" + fault_name(info.param.fault);
}

INSTANTIATE_TEST_SUITE_P(Rows, Lifecycle, ::testing::ValuesIn(kRows), row_name);

TEST_F(ModuleTest, DefaultLoadMakesOneDeviceNamedFromTheTemplate)
{
    ASSERT_EQ(load(""), 0) << message;
    EXPECT_EQ(mod->static_calls_patched, 1u);
    EXPECT_EQ(init(), 0);
    ASSERT_EQ(host().devices.size(), 1u);
    EXPECT_STREQ(host().devices[0]->name, "dummy0");
    EXPECT_EQ(host().devices[0]->rtnl_link_ops,
              reinterpret_cast<rtnl_link_ops *>(mod->symbol("dummy_link_ops")));
    EXPECT_STREQ(host().kinds.at(0)->kind, "dummy");
}

TEST_F(ModuleTest, ParameterValuesAreParsedByTheKernelsIntType)
{
    ASSERT_NE(load("numdummies=many"), 0);
    EXPECT_NE(message.find("invalid value 'many' for parameter 'numdummies'"), std::string::npos)
        << message;
    ASSERT_NE(load("numdevices=2"), 0);
    EXPECT_NE(message.find("unknown parameter 'numdevices'"), std::string::npos) << message;
    ASSERT_EQ(load("numdummies=0x2"), 0) << message;
    EXPECT_EQ(*reinterpret_cast<int *>(mod->symbol("numdummies")), 2);
}

TEST_F(ModuleTest, UnloadRemovesEveryDeviceAndNoModuleCodeRunsAfter)
{
    ASSERT_EQ(load("numdummies=3"), 0) << message;
    ASSERT_EQ(init(), 0);
    net_device *extra = nullptr;
    nlattr *tb[IFLA_MAX + 1] = {};
    ASSERT_EQ(host_rtnl_newlink("dummy", tb, &extra), 0);
    EXPECT_STREQ(extra->name, "dummy3");
    ASSERT_EQ(host().devices.size(), 4u);

    host().lock_log.clear();
    exit_module();
    const u64 calls_at_exit = host_fentry_calls;

    kernel_host &h = host();
    EXPECT_TRUE(h.devices.empty());
    EXPECT_TRUE(h.kinds.empty());
    EXPECT_TRUE(h.allocated.empty());
    EXPECT_EQ(h.kernel_frees, 4);
    EXPECT_EQ(host_lock_trace(), "+pernet +rtnl -rtnl -pernet") << "exit relies on the service's locking";
    EXPECT_TRUE(h.violations.empty());

    // The kernel keeps nothing that leads back into the module, and the kind
    // can no longer be instantiated.
    EXPECT_EQ(host_rtnl_newlink("dummy", tb, &extra), -KE_ENOENT);
    EXPECT_EQ(host_fentry_calls, calls_at_exit);
}

} // namespace
