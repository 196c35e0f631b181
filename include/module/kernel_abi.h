// Records shared by the dummy module and the kernel proper that loads it.
// The module is compiled against this header and so is the host side of the
// tests (loader and exported services), so both agree on every offset. The
// sizes and offsets that the module file format fixes are asserted below;
// the other layouts are this kernel's own choice and are asserted so that a
// change is a deliberate one (it also changes the module_layout checksum).
#pragma once

#include "lib/types.h"

// ---------------------------------------------------------------- errors
enum {
    KE_ENOMEM = 12,
    KE_EBUSY = 16,
    KE_EEXIST = 17,
    KE_EINVAL = 22,
    KE_ENOEXEC = 8,
    KE_EKEYREJECTED = 129,
    KE_EADDRNOTAVAIL = 99,
    KE_ENOENT = 2,
};

// ---------------------------------------------------------------- locking
// Opaque to the module: it only passes the address on.
struct rw_semaphore {
    u64 owner;
    u64 readers;
    u64 reserved[2];
};
static_assert(sizeof(rw_semaphore) == 32, "rw_semaphore layout");

// Lock class of the lock validator; carries nothing in this build.
struct lock_class_key {
    char none[0];
};
static_assert(sizeof(lock_class_key) == 0, "lock_class_key is empty");

// ---------------------------------------------------------------- netlink
struct nlattr {
    u16 nla_len;    // header plus payload
    u16 nla_type;
};
static_assert(sizeof(nlattr) == 4, "nlattr layout");

enum {
    IFLA_UNSPEC = 0,
    IFLA_ADDRESS = 1,
    IFLA_BROADCAST = 2,
    IFLA_IFNAME = 3,
    IFLA_MTU = 4,
    IFLA_MAX = 63,
};

struct netlink_ext_ack;
struct nla_policy;
struct net_device;
struct sk_buff;

struct rtnl_link_ops {
    const char *kind;
    u64 priv_size;
    void (*setup)(net_device *dev);
    u32 maxtype;
    u32 reserved0;
    const nla_policy *policy;
    int (*validate)(nlattr *tb[], nlattr *data[], netlink_ext_ack *extack);
    int (*newlink)(net_device *dev, nlattr *tb[], nlattr *data[], netlink_ext_ack *extack);
    int (*changelink)(net_device *dev, nlattr *tb[], nlattr *data[], netlink_ext_ack *extack);
    void (*dellink)(net_device *dev, void *head);
    u64 (*get_size)(const net_device *dev);
    int (*fill_info)(sk_buff *skb, const net_device *dev);
    u64 (*get_xstats_size)(const net_device *dev);
    int (*fill_xstats)(sk_buff *skb, const net_device *dev);
    unsigned (*get_num_tx_queues)(void);
    unsigned (*get_num_rx_queues)(void);
    void *(*get_link_net)(const net_device *dev);
};
static_assert(sizeof(rtnl_link_ops) == 128, "rtnl_link_ops layout");
static_assert(BOOT_OFFSET_OF(rtnl_link_ops, kind) == 0, "rtnl_link_ops.kind");
static_assert(BOOT_OFFSET_OF(rtnl_link_ops, setup) == 16, "rtnl_link_ops.setup");
static_assert(BOOT_OFFSET_OF(rtnl_link_ops, validate) == 40, "rtnl_link_ops.validate");

// ---------------------------------------------------------------- statistics
struct u64_stats_sync {
    char none[0];   // 64-bit counters need no sequence count
};

struct pcpu_lstats {
    u64 packets;
    u64 bytes;
    u64_stats_sync syncp;
};
static_assert(sizeof(pcpu_lstats) == 16, "pcpu_lstats layout");
static_assert(BOOT_OFFSET_OF(pcpu_lstats, packets) == 0, "pcpu_lstats.packets");
static_assert(BOOT_OFFSET_OF(pcpu_lstats, bytes) == 8, "pcpu_lstats.bytes");

struct rtnl_link_stats64 {
    u64 rx_packets;
    u64 tx_packets;
    u64 rx_bytes;
    u64 tx_bytes;
    u64 rx_errors;
    u64 tx_errors;
    u64 rx_dropped;
    u64 tx_dropped;
    u64 multicast;
    u64 collisions;
    u64 rx_length_errors;
    u64 rx_over_errors;
    u64 rx_crc_errors;
    u64 rx_frame_errors;
    u64 rx_fifo_errors;
    u64 rx_missed_errors;
    u64 tx_aborted_errors;
    u64 tx_carrier_errors;
    u64 tx_fifo_errors;
    u64 tx_heartbeat_errors;
    u64 tx_window_errors;
    u64 rx_compressed;
    u64 tx_compressed;
    u64 rx_nohandler;
};
static_assert(sizeof(rtnl_link_stats64) == 24 * 8, "rtnl_link_stats64 layout");

// ---------------------------------------------------------------- packets
enum {
    SKBTX_HW_TSTAMP = 0x1,
    SKBTX_SW_TSTAMP = 0x2,
    SKBTX_IN_PROGRESS = 0x4,
    SKBTX_BPF = 0x80,
};

struct skb_shared_info {
    u8 flags;
    u8 meta_len;
    u8 nr_frags;
    u8 tx_flags;
    u16 gso_size;
    u16 gso_segs;
    u32 gso_type;
    u32 tskey;
};
static_assert(sizeof(skb_shared_info) == 16, "skb_shared_info layout");
static_assert(BOOT_OFFSET_OF(skb_shared_info, tx_flags) == 3, "skb_shared_info.tx_flags");

struct sk_buff {
    sk_buff *next;
    sk_buff *prev;
    net_device *dev;
    u64 tstamp;
    u32 len;         // bytes of packet data
    u32 data_len;
    u16 protocol;
    u16 reserved0;
    u32 end;         // offset of the shared info from head
    u8 *head;
    u8 *data;
    u64 users;
};
static_assert(sizeof(sk_buff) == 72, "sk_buff layout");
static_assert(BOOT_OFFSET_OF(sk_buff, len) == 32, "sk_buff.len");
static_assert(BOOT_OFFSET_OF(sk_buff, end) == 44, "sk_buff.end");
static_assert(BOOT_OFFSET_OF(sk_buff, head) == 48, "sk_buff.head");

// ---------------------------------------------------------------- devices
enum : u32 {
    IFF_UP = 0x1,
    IFF_BROADCAST = 0x2,
    IFF_NOARP = 0x80,
    IFF_MULTICAST = 0x1000,
};
enum : u32 {
    IFF_NO_QUEUE = 0x80000,
    IFF_LIVE_ADDR_CHANGE = 0x8000,
    IFF_TX_SKB_SHARING = 0x10000,
};
enum { NAME_ASSIGN_ENUMERATED = 1 };
enum { ADDR_ASSIGN_PERM = 0, ADDR_ASSIGN_RANDOM = 1 };
enum { NETDEV_PCPU_STAT_NONE = 0, NETDEV_PCPU_STAT_LSTATS = 1 };
enum { NETDEV_TX_OK = 0, NETDEV_TX_BUSY = 0x10 };
enum { ARPHRD_ETHER = 1 };
enum { ETH_ALEN = 6, ETH_HLEN = 14, ETH_DATA_LEN = 1500, ETH_MIN_MTU = 68 };
enum { IFNAMSIZ = 16, MAX_ADDR_LEN = 32 };

typedef u64 netdev_features_t;
typedef int netdev_tx_t;

struct ifreq;
struct ethtool_ts_info;
struct kernel_ethtool_ts_info;

struct net_device_ops {
    int (*ndo_init)(net_device *dev);
    void (*ndo_uninit)(net_device *dev);
    int (*ndo_open)(net_device *dev);
    int (*ndo_stop)(net_device *dev);
    netdev_tx_t (*ndo_start_xmit)(sk_buff *skb, net_device *dev);
    void (*ndo_change_rx_flags)(net_device *dev, int flags);
    void (*ndo_set_rx_mode)(net_device *dev);
    int (*ndo_set_mac_address)(net_device *dev, void *addr);
    int (*ndo_validate_addr)(net_device *dev);
    int (*ndo_eth_ioctl)(net_device *dev, ifreq *ifr, int cmd);
    int (*ndo_change_mtu)(net_device *dev, int new_mtu);
    void (*ndo_tx_timeout)(net_device *dev, unsigned txqueue);
    void (*ndo_get_stats64)(net_device *dev, rtnl_link_stats64 *storage);
    int (*ndo_change_carrier)(net_device *dev, bool new_carrier);
    int (*ndo_get_iflink)(const net_device *dev);
};
static_assert(sizeof(net_device_ops) == 15 * 8, "net_device_ops layout");

struct ethtool_ops {
    u32 supported_coalesce_params;
    u32 reserved0;
    void (*get_drvinfo)(net_device *dev, void *info);
    u32 (*get_link)(net_device *dev);
    int (*get_ts_info)(net_device *dev, kernel_ethtool_ts_info *info);
    int (*get_module_info)(net_device *dev, void *info);
};
static_assert(sizeof(ethtool_ops) == 40, "ethtool_ops layout");

// Device state bits kept by the kernel proper in net_device.state.
enum { NETDEV_STATE_NOCARRIER = 0x1, NETDEV_STATE_REGISTERED = 0x2 };

struct net_device {
    char name[IFNAMSIZ];
    u64 state;
    const net_device_ops *netdev_ops;
    const ::ethtool_ops *ethtool_ops;
    const ::rtnl_link_ops *rtnl_link_ops;
    u32 flags;
    u32 priv_flags;
    netdev_features_t features;
    netdev_features_t hw_features;
    netdev_features_t hw_enc_features;
    u32 mtu;
    u32 min_mtu;
    u32 max_mtu;
    u16 type;
    u16 hard_header_len;
    u8 addr_len;
    u8 addr_assign_type;
    u8 name_assign_type;
    u8 pcpu_stat_type;
    bool lltx;
    bool needs_free_netdev;
    u8 reserved0[2];
    u32 tx_queue_len;
    u32 num_tx_queues;
    u32 num_rx_queues;
    u32 ifindex;
    lock_class_key *qdisc_tx_busylock;
    pcpu_lstats *lstats;     // per-processor pointer: add this_cpu_off
    u8 dev_addr[MAX_ADDR_LEN];
    u8 broadcast[MAX_ADDR_LEN];
    u64 carrier_changes;
};
static_assert(BOOT_OFFSET_OF(net_device, netdev_ops) == 24, "net_device.netdev_ops");
static_assert(BOOT_OFFSET_OF(net_device, features) == 56, "net_device.features");
static_assert(BOOT_OFFSET_OF(net_device, lltx) == 100, "net_device.lltx");
static_assert(BOOT_OFFSET_OF(net_device, lstats) == 128, "net_device.lstats");
static_assert(sizeof(net_device) == 208, "net_device layout");

// ---------------------------------------------------------------- modules
struct module;
struct kernel_param;

struct kernel_param_ops {
    u32 flags;
    u32 reserved0;
    int (*set)(const char *val, const kernel_param *kp);
    int (*get)(char *buffer, const kernel_param *kp);
    void (*free)(void *arg);
};
static_assert(sizeof(kernel_param_ops) == 32, "kernel_param_ops layout");

struct kernel_param {
    const char *name;
    module *mod;
    const kernel_param_ops *ops;
    u16 perm;
    s8 level;
    u8 flags;
    u32 reserved0;
    void *arg;
};
static_assert(sizeof(kernel_param) == 40, "kernel_param layout");
static_assert(BOOT_OFFSET_OF(kernel_param, perm) == 24, "kernel_param.perm");
static_assert(BOOT_OFFSET_OF(kernel_param, arg) == 32, "kernel_param.arg");

enum { MODULE_NAME_LEN = 56 };

struct module {
    u32 state;
    u32 reserved0;
    module *list_next;
    module *list_prev;
    char name[MODULE_NAME_LEN];
    const kernel_param *kp;
    u32 num_kp;
    u32 reserved1;
    int (*init)(void);
    void (*exit)(void);
    void *core_base;
    u64 core_size;
    u64 refcount;
    u64 reserved2[8];
};
static_assert(BOOT_OFFSET_OF(module, name) == 24, "module.name");
static_assert(BOOT_OFFSET_OF(module, init) == 96, "module.init");
static_assert(BOOT_OFFSET_OF(module, exit) == 104, "module.exit");
static_assert(sizeof(module) == 200, "module layout");

// One record of the module's __versions section.
struct modversion_info {
    unsigned long crc;
    char name[MODULE_NAME_LEN];
};
static_assert(sizeof(modversion_info) == 64, "modversion_info is 64 bytes");
static_assert(BOOT_OFFSET_OF(modversion_info, name) == 8, "modversion_info.name");

// Location of one static call in the module's .static_call_sites: both
// members are offsets from the member itself. The key names the static
// call's trampoline (a module cannot reach the key itself); bit 0 of the key
// marks a tail call, bit 1 a site in init code.
struct static_call_site {
    s32 addr;
    s32 key;
};
static_assert(sizeof(static_call_site) == 8, "static_call_site layout");
enum { STATIC_CALL_SITE_TAIL = 1, STATIC_CALL_SITE_INIT = 2, STATIC_CALL_SITE_FLAGS = 3 };

// Signature trailer: [PKCS#7 blob][module_signature][marker].
enum { PKEY_ID_PGP = 0, PKEY_ID_X509 = 1, PKEY_ID_PKCS7 = 2 };
struct module_signature {
    u8 algo;
    u8 hash;
    u8 id_type;
    u8 signer_len;
    u8 key_id_len;
    u8 __pad[3];
    u32 sig_len;     // big-endian
};
static_assert(sizeof(module_signature) == 12, "module_signature is 12 bytes");
static_assert(BOOT_OFFSET_OF(module_signature, sig_len) == 8, "module_signature.sig_len");

static constexpr char module_signature_marker[] = "~Module signature appended~\n";
enum { MODULE_SIGNATURE_MARKER_LEN = sizeof(module_signature_marker) - 1 };
static_assert(MODULE_SIGNATURE_MARKER_LEN == 28, "marker is 28 bytes");

// Note types of the kernel proper's own notes (owner "Kestu").
enum { KESTU_NOTE_RELEASE = 0x100, KESTU_NOTE_BUILD_SALT = 0x101 };

