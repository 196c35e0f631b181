// The "dummy" link kind: the module parameter, the link operations, the
// address check and the init and exit routines.
#include "dummy/dummy.h"

extern "C" {

int numdummies DUMMY_SYMBOL(numdummies) = 1;

rtnl_link_ops dummy_link_ops DUMMY_SYMBOL(dummy_link_ops) DUMMY_READ_MOSTLY = {
    .kind = "dummy",
    .priv_size = 0,
    .setup = dummy_setup,
    .maxtype = 0,
    .reserved0 = 0,
    .policy = nullptr,
    .validate = dummy_validate,
    .newlink = nullptr,
    .changelink = nullptr,
    .dellink = nullptr,
    .get_size = nullptr,
    .fill_info = nullptr,
    .get_xstats_size = nullptr,
    .fill_xstats = nullptr,
    .get_num_tx_queues = nullptr,
    .get_num_rx_queues = nullptr,
    .get_link_net = nullptr,
};

int dummy_validate(nlattr *tb[], nlattr *data[], netlink_ext_ack *extack)
{
    (void)data;
    (void)extack;
    nlattr *address = tb[IFLA_ADDRESS];
    if (!address)
        return 0;
    if (address->nla_len != sizeof(nlattr) + ETH_ALEN)
        return -KE_EINVAL;
    const u8 *mac = reinterpret_cast<const u8 *>(address + 1);
    bool all_zero = (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) == 0;
    if ((mac[0] & 1) || all_zero)
        return -KE_EADDRNOTAVAIL;
    return 0;
}

// Gives the processor away through the kernel proper's static call, and
// records the call site so that the kernel proper can patch it.
static inline void dummy_cond_resched(void)
{
    register unsigned long stack_pointer __asm__("rsp");
    __asm__ volatile("1: call __SCT__cond_resched\n\t"
                     ".pushsection .static_call_sites, \"a\"\n\t"
                     ".balign 4\n\t"
                     ".long 1b - .\n\t"
                     ".long __SCT__cond_resched + 2 - .\n\t"
                     ".popsection"
                     : "+r"(stack_pointer)
                     :
                     : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory",
                       "cc");
}

DUMMY_INIT int dummy_init_module(void)
{
    down_write(&pernet_ops_rwsem);
    rtnl_lock();
    int err = __rtnl_link_register(&dummy_link_ops);
    if (err < 0)
        goto out;
    for (int i = 0; i < numdummies && !err; i++) {
        net_device *dev =
            alloc_netdev_mqs(0, "dummy%d", NAME_ASSIGN_ENUMERATED, dummy_setup, 1, 1);
        if (!dev) {
            err = -KE_ENOMEM;
        } else {
            dev->rtnl_link_ops = &dummy_link_ops;
            err = register_netdevice(dev);
            if (err < 0)
                free_netdev(dev);
            else
                err = 0;
        }
        dummy_cond_resched();
    }
    if (err < 0)
        __rtnl_link_unregister(&dummy_link_ops);
out:
    rtnl_unlock();
    up_write(&pernet_ops_rwsem);
    return err;
}

DUMMY_EXIT void dummy_cleanup_module(void)
{
    rtnl_link_unregister(&dummy_link_ops);
}

int init_module(void) __attribute__((alias("dummy_init_module")));
void cleanup_module(void) __attribute__((alias("dummy_cleanup_module")));

// The build's records of the two routines, in the data that lives as long
// as each of them: one pointer each.
static int (*dummy_init_entry)(void) __attribute__((section(".init.data"), used)) = dummy_init_module;
static void (*dummy_exit_entry)(void) __attribute__((section(".exit.data"), used)) = dummy_cleanup_module;

} // extern "C"
