// Set-up and operations of one "dummy" device: a virtual Ethernet device
// that counts every packet it is handed and frees it.
#include "dummy/dummy.h"

extern "C" {

static lock_class_key qdisc_tx_busylock_key DUMMY_SYMBOL(qdisc_tx_busylock_key);

static const u64 dummy_feature_set = 0x64fdd0069ull;

static void set_multicast_list(net_device *dev)
{
    (void)dev;
}

static int dummy_dev_init(net_device *dev)
{
    dev->pcpu_stat_type = NETDEV_PCPU_STAT_LSTATS;
    dev->qdisc_tx_busylock = &qdisc_tx_busylock_key;
    return 0;
}

static int dummy_change_carrier(net_device *dev, bool new_carrier)
{
    if (new_carrier)
        netif_carrier_on(dev);
    else
        netif_carrier_off(dev);
    return 0;
}

static void dummy_get_stats64(net_device *dev, rtnl_link_stats64 *stats)
{
    dev_lstats_read(dev, &stats->tx_packets, &stats->tx_bytes);
}

// This processor's record of a per-processor pointer: the kernel proper
// keeps the processor's offset at this_cpu_off in the %gs segment.
static inline pcpu_lstats *this_cpu_lstats(pcpu_lstats *per_cpu)
{
    unsigned long offset;
    __asm__("movq %%gs:this_cpu_off, %0" : "=r"(offset));
    return reinterpret_cast<pcpu_lstats *>(reinterpret_cast<unsigned long>(per_cpu) + offset);
}

static netdev_tx_t dummy_xmit(sk_buff *skb, net_device *dev)
{
    pcpu_lstats *stats = this_cpu_lstats(dev->lstats);
    stats->bytes += skb->len;
    stats->packets += 1;

    skb_clone_tx_timestamp(skb);
    const skb_shared_info *shinfo = reinterpret_cast<const skb_shared_info *>(skb->head + skb->end);
    if (shinfo->tx_flags & (SKBTX_SW_TSTAMP | SKBTX_BPF))
        skb_tstamp_tx(skb, nullptr);

    consume_skb(skb);
    return NETDEV_TX_OK;
}

static const net_device_ops dummy_netdev_ops DUMMY_SYMBOL(dummy_netdev_ops) = {
    .ndo_init = dummy_dev_init,
    .ndo_uninit = nullptr,
    .ndo_open = nullptr,
    .ndo_stop = nullptr,
    .ndo_start_xmit = dummy_xmit,
    .ndo_change_rx_flags = nullptr,
    .ndo_set_rx_mode = set_multicast_list,
    .ndo_set_mac_address = eth_mac_addr,
    .ndo_validate_addr = eth_validate_addr,
    .ndo_eth_ioctl = nullptr,
    .ndo_change_mtu = nullptr,
    .ndo_tx_timeout = nullptr,
    .ndo_get_stats64 = dummy_get_stats64,
    .ndo_change_carrier = dummy_change_carrier,
    .ndo_get_iflink = nullptr,
};

static const ethtool_ops dummy_ethtool_ops DUMMY_SYMBOL(dummy_ethtool_ops) = {
    .supported_coalesce_params = 0,
    .reserved0 = 0,
    .get_drvinfo = nullptr,
    .get_link = nullptr,
    .get_ts_info = ethtool_op_get_ts_info,
    .get_module_info = nullptr,
};

void dummy_setup(net_device *dev)
{
    ether_setup(dev);

    dev->priv_flags |= IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE;
    dev->lltx = true;
    dev->netdev_ops = &dummy_netdev_ops;
    dev->needs_free_netdev = true;

    dev->flags |= IFF_NOARP;
    dev->flags &= ~IFF_MULTICAST;
    dev->features |= dummy_feature_set;
    dev->hw_features |= dev->features;
    dev->hw_enc_features |= dev->features;
    dev->ethtool_ops = &dummy_ethtool_ops;

    u8 address[ETH_ALEN] = {};
    get_random_bytes(address, ETH_ALEN);
    address[0] &= 0xfe;   // not multicast
    address[0] |= 0x02;   // locally administered
    dev_addr_mod(dev, 0, address, ETH_ALEN);
    dev->addr_assign_type = ADDR_ASSIGN_RANDOM;

    dev->min_mtu = 0;
    dev->max_mtu = 0;
}

} // extern "C"
