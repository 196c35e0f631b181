// The host side of the dummy module: our own implementations of the kernel
// proper's services that the module imports, emulated processors (per-
// processor areas reached through %gs, one per thread), a device and link
// kind registry, fault injection and a recorder of lock order.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "module/kernel_abi.h"
#include "module/kernel_exports.h"
#include "module_loader.h"

enum { HOST_NR_CPUS = 8 };

// The start of every processor's area; %gs points at it.
struct percpu_header {
    u8 reserved[40];
    u64 stack_canary;    // %gs:40, the compiler's stack-protector guard
    u64 this_cpu_off;    // the area's own address
    u64 cpu_number;
};
static_assert(BOOT_OFFSET_OF(percpu_header, stack_canary) == 40, "stack guard at %gs:40");

enum host_lock { LOCK_PERNET_OPS_RWSEM, LOCK_RTNL };
struct lock_event {
    host_lock lock;
    bool acquire;
};

struct host_faults {
    int alloc_fail_at = 0;          // alloc_netdev_mqs call that returns NULL (1-based)
    int register_fail_at = 0;       // register_netdevice call that fails
    int register_fail_errno = -KE_EBUSY;
    int register_positive_at = 0;   // register_netdevice call that returns a positive value
    int link_register_errno = 0;    // __rtnl_link_register result when non-zero
};

// What ether_setup leaves in hw_features (the dummy set-up must keep it).
const u64 HOST_ETHER_HW_FEATURES = 1ull << 1;

struct kernel_host {
    host_faults faults;

    bool recycle_skbs = false;   // consume_skb keeps the packet (benchmarks)

    // Counters.
    int alloc_calls = 0;
    int register_calls = 0;
    int module_frees = 0;        // free_netdev called by the module
    int kernel_frees = 0;        // devices freed on unregistration
    std::atomic<int> resched_calls{0};
    std::atomic<int> resched_with_locks{0};
    std::atomic<long> clone_tx_timestamp_calls{0};
    std::atomic<long> tstamp_tx_calls{0};
    std::atomic<long> consume_calls{0};
    std::atomic<int> carrier_on_calls{0};
    std::atomic<int> carrier_off_calls{0};
    std::vector<std::string> violations;   // locking or usage rules broken

    // Lock order as the services saw it.
    std::mutex log_lock;
    std::vector<lock_event> lock_log;

    // Registries.
    std::vector<net_device *> devices;      // registered
    std::vector<net_device *> allocated;    // allocated and not freed
    std::vector<rtnl_link_ops *> kinds;

    // get_random_bytes: scripted bytes, then a counting pattern.
    std::vector<u8> random_script;
    size_t random_next = 0;
    u8 random_counter = 0x10;

    // Per-processor areas.
    u8 *percpu[HOST_NR_CPUS] = {};
    u64 percpu_next = 4096;

    // Loader configuration built from the export table.
    std::vector<loader_export> exports;
};

kernel_host &host();
void host_reset();            // fresh state, areas and locks
void host_teardown();

// Export table and loader configuration (vermagic, signature check).
loader_config host_loader_config(const void *trust);

// Binds the calling thread to an emulated processor (sets its %gs base);
// cpu -1 unbinds.
void host_bind_cpu(int cpu);
pcpu_lstats *host_cpu_lstats(const net_device *dev, int cpu);

// Routing-netlink style creation of a device of a registered kind.
int host_rtnl_newlink(const char *kind, nlattr **tb, net_device **out);

// Packets.
sk_buff *host_alloc_skb(u32 len, u8 tx_flags);

// Counts calls of module code (every module function calls __fentry__).
extern "C" u64 host_fentry_calls;
extern "C" u64 host_sct_trampoline_calls;

// The lock order that init must show, as text ("+pernet +rtnl -rtnl -pernet").
std::string host_lock_trace();
int host_locks_held();
