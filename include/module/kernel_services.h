// Declarations of the kernel proper's services that the dummy module calls,
// exactly as the module sees them. The host side of the tests checks its
// implementations against these declarations.
#pragma once

#include "module/kernel_abi.h"

struct kernel_ethtool_ts_info;
struct skb_shared_hwtstamps;

extern "C" {
extern rw_semaphore pernet_ops_rwsem;
void down_write(rw_semaphore *sem);
void up_write(rw_semaphore *sem);
void rtnl_lock(void);
void rtnl_unlock(void);
int __rtnl_link_register(rtnl_link_ops *ops);
void __rtnl_link_unregister(rtnl_link_ops *ops);
void rtnl_link_unregister(rtnl_link_ops *ops);
net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, unsigned char name_assign_type,
                             void (*setup)(net_device *), unsigned int txqs, unsigned int rxqs);
int register_netdevice(net_device *dev);
void free_netdev(net_device *dev);
int __SCT__cond_resched(void);
void ether_setup(net_device *dev);
void get_random_bytes(void *buf, unsigned long len);
void dev_addr_mod(net_device *dev, unsigned int offset, const void *addr, unsigned long len);
extern const kernel_param_ops param_ops_int;
int ethtool_op_get_ts_info(net_device *dev, kernel_ethtool_ts_info *info);
int eth_mac_addr(net_device *dev, void *addr);
int eth_validate_addr(net_device *dev);
void netif_carrier_on(net_device *dev);
void netif_carrier_off(net_device *dev);
void dev_lstats_read(net_device *dev, u64 *packets, u64 *bytes);
extern unsigned long this_cpu_off;   // per-processor: read through %gs
void skb_clone_tx_timestamp(sk_buff *skb);
void consume_skb(sk_buff *skb);
void skb_tstamp_tx(sk_buff *skb, skb_shared_hwtstamps *hwtstamps);
// Called by the stack protector the compiler inserts.
void __stack_chk_fail(void);
}
