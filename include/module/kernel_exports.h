// The services of the kernel proper that the dummy module uses, in the order
// of the module's symbol version table, with the declaration each version
// checksum is computed from. The module's __versions records and the host's
// export table are both built from this one list, so a changed declaration
// changes the checksum on both sides only when both are rebuilt.
#pragma once

#include "lib/types.h"
#include "module/kernel_abi.h"

// X(name, kind, declaration): kind is FUNC (code), DATA (an object) or
// PERCPU (an offset into every processor's area).
#define KERNEL_EXPORTS(X)                                                                     \
    X(pernet_ops_rwsem, DATA, "struct rw_semaphore pernet_ops_rwsem")                          \
    X(down_write, FUNC, "void down_write(struct rw_semaphore *)")                              \
    X(rtnl_lock, FUNC, "void rtnl_lock(void)")                                                 \
    X(__rtnl_link_register, FUNC, "int __rtnl_link_register(struct rtnl_link_ops *)")          \
    X(alloc_netdev_mqs, FUNC,                                                                  \
      "struct net_device *alloc_netdev_mqs(int, const char *, unsigned char, "                 \
      "void (*)(struct net_device *), unsigned int, unsigned int)")                            \
    X(register_netdevice, FUNC, "int register_netdevice(struct net_device *)")                 \
    X(free_netdev, FUNC, "void free_netdev(struct net_device *)")                              \
    X(__SCT__cond_resched, FUNC, "int __SCT__cond_resched(void)")                              \
    X(__rtnl_link_unregister, FUNC, "void __rtnl_link_unregister(struct rtnl_link_ops *)")     \
    X(rtnl_unlock, FUNC, "void rtnl_unlock(void)")                                             \
    X(up_write, FUNC, "void up_write(struct rw_semaphore *)")                                  \
    X(rtnl_link_unregister, FUNC, "void rtnl_link_unregister(struct rtnl_link_ops *)")         \
    X(ether_setup, FUNC, "void ether_setup(struct net_device *)")                              \
    X(get_random_bytes, FUNC, "void get_random_bytes(void *, unsigned long)")                  \
    X(dev_addr_mod, FUNC,                                                                      \
      "void dev_addr_mod(struct net_device *, unsigned int, const void *, unsigned long)")     \
    X(__stack_chk_fail, FUNC, "void __stack_chk_fail(void)")                                   \
    X(param_ops_int, DATA, "const struct kernel_param_ops param_ops_int")                      \
    X(ethtool_op_get_ts_info, FUNC,                                                            \
      "int ethtool_op_get_ts_info(struct net_device *, struct kernel_ethtool_ts_info *)")      \
    X(eth_mac_addr, FUNC, "int eth_mac_addr(struct net_device *, void *)")                     \
    X(eth_validate_addr, FUNC, "int eth_validate_addr(struct net_device *)")                   \
    X(__fentry__, FUNC, "void __fentry__(void)")                                               \
    X(__x86_return_thunk, FUNC, "void __x86_return_thunk(void)")                               \
    X(netif_carrier_on, FUNC, "void netif_carrier_on(struct net_device *)")                    \
    X(netif_carrier_off, FUNC, "void netif_carrier_off(struct net_device *)")                  \
    X(dev_lstats_read, FUNC,                                                                   \
      "void dev_lstats_read(struct net_device *, u64 *, u64 *)")                               \
    X(this_cpu_off, PERCPU, "unsigned long this_cpu_off")                                      \
    X(skb_clone_tx_timestamp, FUNC, "void skb_clone_tx_timestamp(struct sk_buff *)")           \
    X(consume_skb, FUNC, "void consume_skb(struct sk_buff *)")                                 \
    X(skb_tstamp_tx, FUNC,                                                                     \
      "void skb_tstamp_tx(struct sk_buff *, struct skb_shared_hwtstamps *)")                   \
    X(module_layout, FUNC, "void module_layout(struct module *, struct modversion_info *, "    \
                           "struct kernel_param *)")

enum kernel_export_kind { KERNEL_EXPORT_FUNC, KERNEL_EXPORT_DATA, KERNEL_EXPORT_PERCPU };

enum kernel_export_index {
#define KERNEL_EXPORT_ENUM(name, kind, decl) KEXP_##name,
    KERNEL_EXPORTS(KERNEL_EXPORT_ENUM)
#undef KERNEL_EXPORT_ENUM
    KERNEL_EXPORT_COUNT
};
static_assert(KERNEL_EXPORT_COUNT == 30, "the module records 30 symbol versions");

// CRC-32 (IEEE, reflected) of a declaration: the symbol's version checksum.
constexpr u32 kernel_crc32_step(u32 crc, u8 byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; bit++)
        crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    return crc;
}

constexpr u32 kernel_crc32_bytes(u32 crc, const char *text)
{
    while (*text)
        crc = kernel_crc32_step(crc, static_cast<u8>(*text++));
    return crc;
}

constexpr u32 kernel_crc32_word(u32 crc, u64 word)
{
    for (int i = 0; i < 8; i++)
        crc = kernel_crc32_step(crc, static_cast<u8>(word >> (8 * i)));
    return crc;
}

// module_layout's checksum also covers the layout of the shared records, so
// a module built against other records is refused as a whole.
constexpr u32 kernel_layout_crc(u32 crc)
{
    const u64 sizes[] = {sizeof(module), sizeof(kernel_param), sizeof(kernel_param_ops),
                         sizeof(modversion_info), sizeof(net_device), sizeof(net_device_ops),
                         sizeof(ethtool_ops), sizeof(rtnl_link_ops), sizeof(sk_buff),
                         sizeof(skb_shared_info), sizeof(pcpu_lstats),
                         sizeof(rtnl_link_stats64), sizeof(static_call_site)};
    for (u64 s : sizes)
        crc = kernel_crc32_word(crc, s);
    return crc;
}

constexpr u32 kernel_symbol_crc(const char *declaration, bool covers_layout)
{
    u32 crc = kernel_crc32_bytes(0xffffffffu, declaration);
    if (covers_layout)
        crc = kernel_layout_crc(crc);
    return ~crc;
}

#define KERNEL_SYMBOL_CRC(name, decl) \
    kernel_symbol_crc(decl, __builtin_strcmp(#name, "module_layout") == 0)
