// Our implementations of the kernel proper's exported services (see
// kernel_host.h). Each is checked against the declaration the module is
// compiled with.
#include "kernel_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "module/kernel_services.h"
#include "module/kernel_release.h"

extern "C" {
// Plays the kernel around a loaded module: the host_ routines act on the kernel_host object that
// host_reset builds, and the module reaches them through the addresses in its export table. Broken
// locking or usage rules are appended to violations, so a test has to look there to see them.
// Beside that object, global state holds two mutexes, one low-memory page and a list of held locks
// for each thread. A run starts with host_reset, binds each thread that enters module code to a
// processor, and ends with host_teardown once those threads are done.
u64 host_fentry_calls = 0;
u64 host_sct_trampoline_calls = 0;
void host_fentry(void);
void host_return_thunk(void);
int host_sct_cond_resched(void);
int host_cond_resched_entry(void);
int host_cond_resched(void);
}

// Entry points the compiler's instrumentation and the static call reach:
// they must not touch any register but the flags (function-entry hook), or
// keep the return value and re-align the stack for the C++ side.
__asm__(R"(
    .text
    .globl host_fentry
    .type host_fentry, @function
host_fentry:
    lock incq host_fentry_calls(%rip)
    ret
    .size host_fentry, . - host_fentry

    .globl host_return_thunk
    .type host_return_thunk, @function
host_return_thunk:
    ret
    int3
    .size host_return_thunk, . - host_return_thunk

    .globl host_sct_cond_resched
    .type host_sct_cond_resched, @function
host_sct_cond_resched:
    lock incq host_sct_trampoline_calls(%rip)
    jmp host_cond_resched_entry
    .size host_sct_cond_resched, . - host_sct_cond_resched

    .globl host_cond_resched_entry
    .type host_cond_resched_entry, @function
host_cond_resched_entry:
    push %rbp
    mov %rsp, %rbp
    and $-16, %rsp
    call host_cond_resched
    leave
    ret
    .size host_cond_resched_entry, . - host_cond_resched_entry
)");

namespace {

// Size of each processor's area. percpu_alloc hands out offsets that hold in all the areas, so
// they share this one size.
const u64 kPercpuSize = 64 * 1024;
const long kSysArchPrctl = 158;     // x86-64 system call number
const int kArchSetGs = 0x1001;

// Null before the first host_reset and after host_teardown. host() dereferences it unchecked, so
// no service may run in those periods.
kernel_host *g_host = nullptr;

// Objects the module addresses with 32-bit absolute relocations: below 2 GiB.
struct low_kernel_data {
    rw_semaphore pernet_ops_rwsem;
    kernel_param_ops param_ops_int;
};
// Mapped on the first host_reset and kept through teardown, so these addresses stay the same from
// one run to the next.
low_kernel_data *g_low = nullptr;

// These mutexes do the real blocking; the module's rw_semaphore merely has its owner field set and
// cleared while g_pernet_mutex is held.
std::mutex g_pernet_mutex;
std::mutex g_rtnl_mutex;
// Locks held by the calling thread, oldest first. Being per thread, it needs no mutex, and one
// thread's locks do not satisfy another thread's checks.
thread_local std::vector<host_lock> t_held;

const char *lock_name(host_lock l)
{
    return l == LOCK_PERNET_OPS_RWSEM ? "pernet_ops_rwsem" : "rtnl_mutex";
}

// Takes log_lock, which is not recursive, so a caller must not already hold it. That is why the
// lock recorders do their checks before they lock the log.
void violation(const std::string &what)
{
    std::lock_guard<std::mutex> g(host().log_lock);
    host().violations.push_back(what);
}

// Called once the mutex is owned. The permitted order is pernet_ops_rwsem first and rtnl_mutex
// second; the reverse is recorded as a violation, yet the lock still joins the held list so that
// its release can be matched.
void record_acquire(host_lock l)
{
    for (host_lock h : t_held) {
        if (h == l)
            violation(std::string("recursive ") + lock_name(l));
        if (h == LOCK_RTNL && l == LOCK_PERNET_OPS_RWSEM)
            violation("lock order: pernet_ops_rwsem taken while holding rtnl_mutex");
    }
    t_held.push_back(l);
    std::lock_guard<std::mutex> g(host().log_lock);
    host().lock_log.push_back({l, true});
}

// Called while the mutex is still owned, so that another thread's acquire of the same lock cannot
// enter the log ahead of this release. Locks must come off in reverse order of taking.
void record_release(host_lock l)
{
    if (t_held.empty() || t_held.back() != l)
        violation(std::string("released out of order or not held: ") + lock_name(l));
    // Searches from the newest entry and removes the lock even when the order was wrong, so that
    // one mistake does not leave it listed as held.
    for (size_t i = t_held.size(); i-- > 0;)
        if (t_held[i] == l) {
            t_held.erase(t_held.begin() + static_cast<long>(i));
            break;
        }
    std::lock_guard<std::mutex> g(host().log_lock);
    host().lock_log.push_back({l, false});
}

template <typename T> bool contains_value(const std::vector<T> &v, T x)
{
    for (const T &e : v)
        if (e == x)
            return true;
    return false;
}

// Looks at the calling thread's locks alone. It records the violation and returns, so the service
// that called it carries on.
void require_rtnl(const char *who)
{
    if (!contains_value(t_held, LOCK_RTNL))
        violation(std::string(who) + " called without the routing-netlink mutex");
}

// Removes the first match and keeps the order of the rest; a value that is absent leaves the
// vector unchanged.
template <typename T> void erase_value(std::vector<T> &v, T x)
{
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == x) {
            v.erase(v.begin() + static_cast<long>(i));
            return;
        }
}

// The registered link kind of that name, or null.
rtnl_link_ops *find_kind(const char *kind)
{
    for (rtnl_link_ops *k : host().kinds)
        if (strcmp(k->kind, kind) == 0)
            return k;
    return nullptr;
}

// Reserves the same range in all processor areas and returns its offset, not a pointer. The
// alignment must be a power of two. Offsets begin at 4096, beyond the header, which leaves 0 free
// to mean failure. From 4096, a request for 16 bytes aligned to 8 returns 4096 and moves
// percpu_next to 4112. Space is not reclaimed before the next host_reset.
u64 percpu_alloc(u64 size, u64 align)
{
    kernel_host &h = host();
    u64 at = (h.percpu_next + align - 1) & ~(align - 1);
    if (at + size > kPercpuSize) {
        violation("per-processor area exhausted");
        return 0;
    }
    h.percpu_next = at + size;
    for (u8 *area : h.percpu)
        memset(area + at, 0, size);
    return at;
}

// The lowest bit of the first byte marks a group address, so 01:00:5e:00:00:01 and the broadcast
// address fail; the second test rejects six zero bytes.
bool valid_unicast(const u8 *a)
{
    return !(a[0] & 1) && (a[0] | a[1] | a[2] | a[3] | a[4] | a[5]);
}

// Frees the device when needs_free_netdev is set, after which the caller's pointer is dangling.
// Otherwise the device stays in allocated, and host_teardown releases it.
void unregister_device(net_device *dev)
{
    kernel_host &h = host();
    erase_value(h.devices, dev);
    dev->state &= ~u64(NETDEV_STATE_REGISTERED);
    if (dev->needs_free_netdev) {
        // The entry must leave allocated before the memory goes, or host_teardown would free the
        // device a second time.
        erase_value(h.allocated, dev);
        free(dev);
        h.kernel_frees++;
    } else {
        violation(std::string("device ") + dev->name + " unregistered without needs_free_netdev");
    }
}

} // namespace

// ------------------------------------------------------------ the services
extern "C" {

void host_down_write(rw_semaphore *sem)
{
    if (sem != &g_low->pernet_ops_rwsem)
        violation("down_write on an unknown semaphore");
    // The mutex comes first: the owner field and the log entry may be written only by the thread
    // that has really got the lock.
    g_pernet_mutex.lock();
    sem->owner = 1;
    record_acquire(LOCK_PERNET_OPS_RWSEM);
}

void host_up_write(rw_semaphore *sem)
{
    if (sem != &g_low->pernet_ops_rwsem)
        violation("up_write on an unknown semaphore");
    // Recording and clearing the owner come before the unlock, while no other writer can be
    // inside.
    record_release(LOCK_PERNET_OPS_RWSEM);
    sem->owner = 0;
    g_pernet_mutex.unlock();
}

void host_rtnl_lock(void)
{
    g_rtnl_mutex.lock();
    record_acquire(LOCK_RTNL);
}

void host_rtnl_unlock(void)
{
    record_release(LOCK_RTNL);
    g_rtnl_mutex.unlock();
}

// An injected error is returned as it stands, before the duplicate check, and leaves the kind
// unregistered. The host keeps the ops pointer itself, so the structure must outlive its
// registration.
int host___rtnl_link_register(rtnl_link_ops *ops)
{
    require_rtnl("__rtnl_link_register");
    kernel_host &h = host();
    if (h.faults.link_register_errno)
        return h.faults.link_register_errno;
    if (find_kind(ops->kind))
        return -KE_EEXIST;
    h.kinds.push_back(ops);
    return 0;
}

void host___rtnl_link_unregister(rtnl_link_ops *ops)
{
    require_rtnl("__rtnl_link_unregister");
    kernel_host &h = host();
    // The matching devices are gathered first because unregister_device erases from h.devices,
    // which would invalidate a loop running over that vector.
    std::vector<net_device *> of_kind;
    for (net_device *d : h.devices)
        if (d->rtnl_link_ops == ops)
            of_kind.push_back(d);
    for (net_device *d : of_kind)
        unregister_device(d);
    if (!contains_value(h.kinds, ops))
        violation("unregistering a link kind that is not registered");
    erase_value(h.kinds, ops);
}

// Takes both locks itself, so the caller must hold neither; the variant with leading underscores
// expects rtnl_mutex to be held already.
void host_rtnl_link_unregister(rtnl_link_ops *ops)
{
    host_down_write(&g_low->pernet_ops_rwsem);
    host_rtnl_lock();
    host___rtnl_link_unregister(ops);
    host_rtnl_unlock();
    host_up_write(&g_low->pernet_ops_rwsem);
}

net_device *host_alloc_netdev_mqs(int sizeof_priv, const char *name, unsigned char assign,
                                  void (*setup)(net_device *), unsigned int txqs,
                                  unsigned int rxqs)
{
    kernel_host &h = host();
    // Counted before the comparison, which makes alloc_fail_at 1-based: 2 fails the second call,
    // and the default 0 matches no call.
    h.alloc_calls++;
    if (h.faults.alloc_fail_at == h.alloc_calls)
        return nullptr;
    // The name must be shorter than IFNAMSIZ to leave room for its terminating zero. A pattern
    // such as "dummy%d" is stored unexpanded until registration.
    if (sizeof_priv < 0 || strlen(name) >= IFNAMSIZ || txqs < 1 || rxqs < 1) {
        violation("alloc_netdev_mqs with bad arguments");
        return nullptr;
    }
    // Zeroed memory lets setup write just the fields that differ from zero. The private area
    // follows the net_device in the same block, so one free releases both.
    net_device *dev = static_cast<net_device *>(calloc(1, sizeof(net_device) + sizeof_priv));
    strcpy(dev->name, name);
    dev->name_assign_type = assign;
    dev->num_tx_queues = txqs;
    dev->num_rx_queues = rxqs;
    h.allocated.push_back(dev);
    setup(dev);
    return dev;
}

// On a negative result the device is not in devices but still in allocated, so the caller keeps it
// and must free it. Zero or a positive result means that it is registered.
int host_register_netdevice(net_device *dev)
{
    require_rtnl("register_netdevice");
    kernel_host &h = host();
    h.register_calls++;
    if (!contains_value(h.allocated, dev) || contains_value(h.devices, dev)) {
        violation("register_netdevice of an unknown or registered device");
        return -KE_EINVAL;
    }
    if (h.faults.register_fail_at == h.register_calls)
        return h.faults.register_fail_errno;
    // Expands the first "%d" to the lowest number not in use among registered devices. For
    // "dummy%d" the prefix is "dummy" and the suffix is empty; if dummy0 exists, the name becomes
    // dummy1.
    const char *pct = strstr(dev->name, "%d");
    if (pct) {
        std::string prefix(dev->name, static_cast<size_t>(pct - dev->name)), suffix(pct + 2);
        for (int n = 0;; n++) {
            std::string candidate = prefix + std::to_string(n) + suffix;
            bool used = false;
            for (net_device *d : h.devices)
                used |= candidate == d->name;
            if (!used && candidate.size() < IFNAMSIZ) {
                strcpy(dev->name, candidate.c_str());
                break;
            }
        }
    }
    // ndo_init runs before the statistics type is looked at, so it can still choose that type. Its
    // error ends the registration before the device is listed.
    if (dev->netdev_ops && dev->netdev_ops->ndo_init) {
        int err = dev->netdev_ops->ndo_init(dev);
        if (err)
            return err;
    }
    // lstats holds an offset into the processor areas, although its type is a pointer. It must not
    // be dereferenced directly; host_cpu_lstats adds the base of an area.
    if (dev->pcpu_stat_type == NETDEV_PCPU_STAT_LSTATS)
        dev->lstats = reinterpret_cast<pcpu_lstats *>(percpu_alloc(sizeof(pcpu_lstats), 8));
    dev->state |= NETDEV_STATE_REGISTERED;
    // Derived from the call count, which also includes failed attempts: indices are distinct
    // within a run but may have gaps.
    dev->ifindex = static_cast<u32>(h.register_calls);
    h.devices.push_back(dev);
    // The injected positive result comes after the device has been listed, so a caller that takes
    // any non-zero value for failure would try to free a registered device, which host_free_netdev
    // records.
    return h.faults.register_positive_at == h.register_calls ? 1 : 0;
}

// A device that is unknown or still registered is reported and left alone, which avoids a double
// free or a dangling entry in devices. The count also rises when host_rtnl_newlink drops a device
// whose registration failed.
void host_free_netdev(net_device *dev)
{
    kernel_host &h = host();
    if (!contains_value(h.allocated, dev) || contains_value(h.devices, dev)) {
        violation("free_netdev of an unknown or still registered device");
        return;
    }
    erase_value(h.allocated, dev);
    free(dev);
    h.module_frees++;
}

// The trampoline and the direct entry both end here, so resched_calls less
// host_sct_trampoline_calls gives the calls that went straight to host_cond_resched_entry. Calls
// made with a lock held are counted, not recorded as violations.
int host_cond_resched(void)
{
    host().resched_calls++;
    if (!t_held.empty())
        host().resched_with_locks++;
    return 0;
}

// Supplies the defaults that a module's own setup then changes. Features and private flags are
// ORed in, so bits already present survive, whereas flags is overwritten.
void host_ether_setup(net_device *dev)
{
    dev->type = ARPHRD_ETHER;
    dev->hard_header_len = ETH_HLEN;
    dev->mtu = ETH_DATA_LEN;
    dev->min_mtu = ETH_MIN_MTU;
    dev->max_mtu = ETH_DATA_LEN;
    dev->addr_len = ETH_ALEN;
    dev->tx_queue_len = 1000;
    dev->flags = IFF_BROADCAST | IFF_MULTICAST;
    dev->priv_flags |= IFF_TX_SKB_SHARING;
    dev->hw_features |= HOST_ETHER_HW_FEATURES;
    memset(dev->broadcast, 0xff, ETH_ALEN);
}

// Uses up random_script first and then counts up from 0x10, wrapping after 0xff. With a six-byte
// script, a request for eight bytes ends in 0x10, 0x11. random_next advances for scripted bytes
// alone, so it shows how many of those were drawn.
void host_get_random_bytes(void *buf, unsigned long len)
{
    kernel_host &h = host();
    u8 *p = static_cast<u8 *>(buf);
    for (unsigned long i = 0; i < len; i++)
        p[i] = h.random_next < h.random_script.size() ? h.random_script[h.random_next++]
                                                      : h.random_counter++;
}

void host_dev_addr_mod(net_device *dev, unsigned int offset, const void *addr,
                       unsigned long len)
{
    // The length is compared with the room left after offset instead of adding the two, because a
    // sum with a huge len could wrap and pass.
    if (offset > MAX_ADDR_LEN || len > MAX_ADDR_LEN - offset) {
        violation("dev_addr_mod out of range");
        return;
    }
    memcpy(dev->dev_addr + offset, addr, len);
}

// Must not return, since the frame it would return to has been overwritten.
void host___stack_chk_fail(void)
{
    fprintf(stderr, "kernel host: stack protector tripped in module code\n");
    abort();
}

// Base 0 lets strtol take decimal, 0x hexadecimal and leading-zero octal, so "0x10" stores 16 and
// "010" stores 8. Empty text, trailing characters and values outside int give -KE_EINVAL and leave
// the parameter unchanged.
static int host_param_set_int(const char *val, const kernel_param *kp)
{
    if (!val || !*val)
        return -KE_EINVAL;
    char *end = nullptr;
    // strtol leaves errno alone on success, so an older error would otherwise look like an
    // overflow.
    errno = 0;
    long v = strtol(val, &end, 0);
    if (errno || *end || v < INT_MIN || v > INT_MAX)
        return -KE_EINVAL;
    *static_cast<int *>(kp->arg) = static_cast<int>(v);
    return 0;
}

// Returns the length of the text including the newline: 42 is written as "42\n" and gives 3.
static int host_param_get_int(char *buffer, const kernel_param *kp)
{
    return snprintf(buffer, 4096, "%d\n", *static_cast<int *>(kp->arg));
}

int host_ethtool_op_get_ts_info(net_device *dev, kernel_ethtool_ts_info *info)
{
    (void)dev;
    (void)info;
    return 0;
}

// A rejected address leaves the device's present one in place.
int host_eth_mac_addr(net_device *dev, void *addr)
{
    const u8 *data = static_cast<const u8 *>(addr) + 2;   // after the address family
    if (!valid_unicast(data))
        return -KE_EADDRNOTAVAIL;
    memcpy(dev->dev_addr, data, ETH_ALEN);
    return 0;
}

int host_eth_validate_addr(net_device *dev)
{
    return valid_unicast(dev->dev_addr) ? 0 : -KE_EADDRNOTAVAIL;
}

// The call counter rises each time, but carrier_changes rises only when the state really flips, so
// a repeated call does not count as a change.
void host_netif_carrier_on(net_device *dev)
{
    host().carrier_on_calls++;
    if (dev->state & NETDEV_STATE_NOCARRIER) {
        dev->state &= ~u64(NETDEV_STATE_NOCARRIER);
        dev->carrier_changes++;
    }
}

void host_netif_carrier_off(net_device *dev)
{
    host().carrier_off_calls++;
    if (!(dev->state & NETDEV_STATE_NOCARRIER)) {
        dev->state |= NETDEV_STATE_NOCARRIER;
        dev->carrier_changes++;
    }
}

// Sums the counters of all emulated processors while senders may be running. Each atomic load
// yields a whole value, but packets and bytes are read separately and may belong to slightly
// different moments. The device must have been given its lstats offset by registration.
void host_dev_lstats_read(net_device *dev, u64 *packets, u64 *bytes)
{
    u64 p = 0, b = 0;
    for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++) {
        const pcpu_lstats *s = host_cpu_lstats(dev, cpu);
        p += __atomic_load_n(&s->packets, __ATOMIC_RELAXED);
        b += __atomic_load_n(&s->bytes, __ATOMIC_RELAXED);
    }
    *packets = p;
    *bytes = b;
}

void host_skb_clone_tx_timestamp(sk_buff *skb)
{
    (void)skb;
    host().clone_tx_timestamp_calls++;
}

void host_consume_skb(sk_buff *skb)
{
    host().consume_calls++;
    // With recycling on, the caller still owns the packet and can send it again; otherwise both
    // blocks made by host_alloc_skb are released here.
    if (host().recycle_skbs)
        return;
    free(skb->head);
    free(skb);
}

void host_skb_tstamp_tx(sk_buff *skb, skb_shared_hwtstamps *hw)
{
    if (hw)
        violation("skb_tstamp_tx with hardware stamps from a software device");
    host().tstamp_tx_calls++;
    skb->tstamp = 1;
}

// Has no work to do; its address fills the module_layout entry of the export table.
void host_module_layout(void) {}

} // extern "C"

// The implementations have exactly the types the module was compiled with.
#define HOST_SAME_TYPE(name)                                                              \
    static_assert(std::is_same_v<decltype(&host_##name), decltype(&name)>, #name " type");
// The export table carries plain u64 addresses, so the compiler cannot check calls made through
// it. Comparing the function types here turns a mismatched signature into a build error.
HOST_SAME_TYPE(down_write)
HOST_SAME_TYPE(up_write)
HOST_SAME_TYPE(rtnl_lock)
HOST_SAME_TYPE(rtnl_unlock)
HOST_SAME_TYPE(__rtnl_link_register)
HOST_SAME_TYPE(__rtnl_link_unregister)
HOST_SAME_TYPE(rtnl_link_unregister)
HOST_SAME_TYPE(alloc_netdev_mqs)
HOST_SAME_TYPE(register_netdevice)
HOST_SAME_TYPE(free_netdev)
HOST_SAME_TYPE(ether_setup)
HOST_SAME_TYPE(get_random_bytes)
HOST_SAME_TYPE(dev_addr_mod)
HOST_SAME_TYPE(__stack_chk_fail)
HOST_SAME_TYPE(ethtool_op_get_ts_info)
HOST_SAME_TYPE(eth_mac_addr)
HOST_SAME_TYPE(eth_validate_addr)
HOST_SAME_TYPE(netif_carrier_on)
HOST_SAME_TYPE(netif_carrier_off)
HOST_SAME_TYPE(dev_lstats_read)
HOST_SAME_TYPE(skb_clone_tx_timestamp)
HOST_SAME_TYPE(consume_skb)
HOST_SAME_TYPE(skb_tstamp_tx)
static_assert(std::is_same_v<decltype(&host_sct_cond_resched), decltype(&__SCT__cond_resched)>);

// ------------------------------------------------------------ host control
kernel_host &host()
{
    return *g_host;
}

// Maps each export index to its address in this process. this_cpu_off is the exception: it is an
// offset from the %gs base, because the module reads it through that segment.
static u64 export_address(kernel_export_index i)
{
    switch (i) {
    case KEXP_pernet_ops_rwsem: return reinterpret_cast<u64>(&g_low->pernet_ops_rwsem);
    case KEXP_param_ops_int: return reinterpret_cast<u64>(&g_low->param_ops_int);
    case KEXP_this_cpu_off: return BOOT_OFFSET_OF(percpu_header, this_cpu_off);
    case KEXP_down_write: return reinterpret_cast<u64>(&host_down_write);
    case KEXP_rtnl_lock: return reinterpret_cast<u64>(&host_rtnl_lock);
    case KEXP___rtnl_link_register: return reinterpret_cast<u64>(&host___rtnl_link_register);
    case KEXP_alloc_netdev_mqs: return reinterpret_cast<u64>(&host_alloc_netdev_mqs);
    case KEXP_register_netdevice: return reinterpret_cast<u64>(&host_register_netdevice);
    case KEXP_free_netdev: return reinterpret_cast<u64>(&host_free_netdev);
    case KEXP___SCT__cond_resched: return reinterpret_cast<u64>(&host_sct_cond_resched);
    case KEXP___rtnl_link_unregister: return reinterpret_cast<u64>(&host___rtnl_link_unregister);
    case KEXP_rtnl_unlock: return reinterpret_cast<u64>(&host_rtnl_unlock);
    case KEXP_up_write: return reinterpret_cast<u64>(&host_up_write);
    case KEXP_rtnl_link_unregister: return reinterpret_cast<u64>(&host_rtnl_link_unregister);
    case KEXP_ether_setup: return reinterpret_cast<u64>(&host_ether_setup);
    case KEXP_get_random_bytes: return reinterpret_cast<u64>(&host_get_random_bytes);
    case KEXP_dev_addr_mod: return reinterpret_cast<u64>(&host_dev_addr_mod);
    case KEXP___stack_chk_fail: return reinterpret_cast<u64>(&host___stack_chk_fail);
    case KEXP_ethtool_op_get_ts_info: return reinterpret_cast<u64>(&host_ethtool_op_get_ts_info);
    case KEXP_eth_mac_addr: return reinterpret_cast<u64>(&host_eth_mac_addr);
    case KEXP_eth_validate_addr: return reinterpret_cast<u64>(&host_eth_validate_addr);
    case KEXP___fentry__: return reinterpret_cast<u64>(&host_fentry);
    case KEXP___x86_return_thunk: return reinterpret_cast<u64>(&host_return_thunk);
    case KEXP_netif_carrier_on: return reinterpret_cast<u64>(&host_netif_carrier_on);
    case KEXP_netif_carrier_off: return reinterpret_cast<u64>(&host_netif_carrier_off);
    case KEXP_dev_lstats_read: return reinterpret_cast<u64>(&host_dev_lstats_read);
    case KEXP_skb_clone_tx_timestamp: return reinterpret_cast<u64>(&host_skb_clone_tx_timestamp);
    case KEXP_consume_skb: return reinterpret_cast<u64>(&host_consume_skb);
    case KEXP_skb_tstamp_tx: return reinterpret_cast<u64>(&host_skb_tstamp_tx);
    case KEXP_module_layout: return reinterpret_cast<u64>(&host_module_layout);
    case KERNEL_EXPORT_COUNT: break;
    }
    return 0;
}

// Rebuilds everything apart from the low page, which is cleared and filled again at the same
// address. Pointers into the former host, its devices or its export table are invalid afterwards.
void host_reset()
{
    host_teardown();
    if (!g_low) {
        // MAP_32BIT puts the page in the first 2 GiB, where a 32-bit absolute relocation can hold
        // its address.
        void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED)
            abort();
        g_low = static_cast<low_kernel_data *>(p);
    }
    memset(g_low, 0, sizeof(*g_low));
    g_low->param_ops_int.set = host_param_set_int;
    g_low->param_ops_int.get = host_param_get_int;
    g_host = new kernel_host;
    for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++) {
        u8 *area = static_cast<u8 *>(aligned_alloc(4096, kPercpuSize));
        memset(area, 0, kPercpuSize);
        percpu_header *hdr = reinterpret_cast<percpu_header *>(area);
        // The guard differs by processor: number 3 gets 0x5a17c0de00000003. A thread must
        // therefore not be rebound while a stack-protected function is active, or the guard check
        // on return would compare two different values.
        hdr->stack_canary = 0x5a17c0de00000000ull | static_cast<u64>(cpu);
        // Stores the area's own linear address, so code can read it through %gs and add an offset
        // to get an ordinary pointer.
        hdr->this_cpu_off = reinterpret_cast<u64>(area);
        hdr->cpu_number = static_cast<u64>(cpu);
        g_host->percpu[cpu] = area;
    }
    host_fentry_calls = 0;
    host_sct_trampoline_calls = 0;
    // Counts in step with the export list, so that the entry at KEXP_x describes x. The lookup by
    // index below and the one in the device tests depend on that order.
    int i = 0;
#define HOST_EXPORT(name, kind, decl)                                                        \
    g_host->exports.push_back({#name, KERNEL_SYMBOL_CRC(name, decl), KERNEL_EXPORT_##kind,    \
                               export_address(static_cast<kernel_export_index>(i)), 0});     \
    i++;
    KERNEL_EXPORTS(HOST_EXPORT)
#undef HOST_EXPORT
    g_host->exports[KEXP___SCT__cond_resched].static_call_func =
        reinterpret_cast<u64>(&host_cond_resched_entry);
}

// Does nothing when no host exists, so repeated calls are harmless. Other threads must have
// finished with the host, since their processor bindings and lock lists are not reset here.
void host_teardown()
{
    if (!g_host)
        return;
    // Unbinds first, because %gs would otherwise point into an area that is about to be freed.
    host_bind_cpu(-1);
    // Registered devices are covered too: registration accepts only devices in allocated, and they
    // leave that list when they are freed.
    for (net_device *d : g_host->allocated)
        free(d);
    for (u8 *area : g_host->percpu)
        free(area);
    delete g_host;
    g_host = nullptr;
    t_held.clear();
}

// Has static storage because the returned configuration points to it after the function has ended.
static const kernel_param_ops *g_known_param_ops[1];

// The configuration borrows the export vector's storage, so it becomes stale on host_reset and
// must be built again. trust is passed through untouched.
loader_config host_loader_config(const void *trust)
{
    loader_config c;
    c.exports = host().exports.data();
    c.export_count = host().exports.size();
    c.vermagic = KERNEL_VERMAGIC;
    c.verify = module_verify_pkcs7;
    c.trust = trust;
    g_known_param_ops[0] = &g_low->param_ops_int;
    c.param_ops = g_known_param_ops;
    c.param_ops_count = 1;
    return c;
}

// Changes the %gs base of the calling thread alone, so each thread binds itself. On x86-64 Linux
// thread-local storage uses %fs, which leaves %gs free for this.
void host_bind_cpu(int cpu)
{
    u64 base = cpu < 0 ? 0 : reinterpret_cast<u64>(host().percpu[cpu]);
    if (syscall(kSysArchPrctl, kArchSetGs, base) != 0) {
        perror("arch_prctl(ARCH_SET_GS)");
        abort();
    }
}

// An lstats offset of 4096 on processor 2 gives percpu[2] + 4096. The device must be registered
// with per-processor statistics.
pcpu_lstats *host_cpu_lstats(const net_device *dev, int cpu)
{
    return reinterpret_cast<pcpu_lstats *>(host().percpu[cpu] +
                                           reinterpret_cast<u64>(dev->lstats));
}

// Follows the create path under rtnl_mutex: find the kind, validate, allocate, set the address,
// register. Each step runs only if err is still zero, and a failure after allocation frees the
// device.
int host_rtnl_newlink(const char *kind, nlattr **tb, net_device **out)
{
    host_rtnl_lock();
    rtnl_link_ops *ops = find_kind(kind);
    int err = 0;
    net_device *dev = nullptr;
    if (!ops)
        err = -KE_ENOENT;
    if (!err && ops->validate)
        err = ops->validate(tb, nullptr, nullptr);
    if (!err) {
        std::string name = std::string(kind) + "%d";
        dev = host_alloc_netdev_mqs(static_cast<int>(ops->priv_size), name.c_str(),
                                    NAME_ASSIGN_ENUMERATED, ops->setup, 1, 1);
        if (!dev)
            err = -KE_ENOMEM;
    }
    if (!err) {
        // Set before registration, so that unregistering the kind can find this device among those
        // it must remove.
        dev->rtnl_link_ops = ops;
        // The requested address is copied after setup has run, so it replaces whatever setup put
        // there. Adding 1 to the attribute pointer steps over its header to the payload.
        if (tb[IFLA_ADDRESS])
            host_dev_addr_mod(dev, 0, tb[IFLA_ADDRESS] + 1, ETH_ALEN);
        err = host_register_netdevice(dev);
        // A positive result counts as success and is turned into 0; only a negative one leaves the
        // device unregistered and so free to release.
        if (err < 0)
            host_free_netdev(dev);
        else
            err = 0;
    }
    host_rtnl_unlock();
    // A failed request yields null, since the device was either not allocated or has just been
    // freed.
    if (out)
        *out = err ? nullptr : dev;
    return err;
}

// Rounds the data size up to 8 so that the shared info behind it is aligned: a length of 60 gives
// an end of 64, and 1500 gives 1504. end is an offset from head, and host_consume_skb frees both
// blocks.
sk_buff *host_alloc_skb(u32 len, u8 tx_flags)
{
    sk_buff *skb = static_cast<sk_buff *>(calloc(1, sizeof(sk_buff)));
    u32 end = (len + 7u) & ~7u;
    skb->head = static_cast<u8 *>(calloc(1, end + sizeof(skb_shared_info)));
    skb->data = skb->head;
    skb->len = len;
    skb->end = end;
    reinterpret_cast<skb_shared_info *>(skb->head + end)->tx_flags = tx_flags;
    return skb;
}

std::string host_lock_trace()
{
    std::lock_guard<std::mutex> g(host().log_lock);
    std::string t;
    for (const lock_event &e : host().lock_log) {
        if (!t.empty())
            t += ' ';
        t += e.acquire ? '+' : '-';
        t += e.lock == LOCK_PERNET_OPS_RWSEM ? "pernet" : "rtnl";
    }
    return t;
}

// Counts the calling thread's locks; those held by other threads do not show.
int host_locks_held()
{
    return static_cast<int>(t_held.size());
}
