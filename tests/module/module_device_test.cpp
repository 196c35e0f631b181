// A device of the "dummy" kind: the address check, the set-up, transmit and
// statistics on one and on several emulated processors, time stamps and the
// carrier.
#include <atomic>
#include <cstring>
#include <thread>

#include "module_fixture.h"

namespace {

// Drives one dummy device through its own operation tables and checks the outcome in the emulated
// kernel's records. The fixture loads the module but does not initialise it, which lets a test
// script random bytes first; start() then runs init and hands over the device. Transmit tests bind
// threads to emulated processors, because the counters land in the area of the bound one. Tables
// of rows supply the cases for address checks, random addresses and time stamps.
class DeviceTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        // A fatal failure here makes googletest skip the test body, so no test runs against a
        // module that did not load.
        ASSERT_EQ(load("numdummies=1"), 0) << message;
    }
    // Initialises the module and returns its one device.
    net_device *start()
    {
        // The fatal ASSERT macros need a function returning void, so this one uses EXPECT and
        // returns null when there is no device; callers assert on the pointer.
        EXPECT_EQ(init(), 0);
        return host().devices.empty() ? nullptr : host().devices[0];
    }
    // Where the kernel host put one of its services.
    static u64 service(kernel_export_index i) { return host().exports[i].address; }
};

// ---------------------------------------------------------------- validate
struct validate_row {
    const char *name;
    bool with_address;
    // Counts the four-byte attribute header as well as the payload, so a six-byte address needs
    // 10.
    u16 nla_len;
    u8 address[8];
    int expected;
};

// The two wrong lengths, 4 + 8 = 12 and 4 + 5 = 9, carry otherwise acceptable unicast bytes, so
// the length alone has to cause the rejection. The last row has a single non-zero byte at the far
// end, which catches a zero test that stops early.
const validate_row kValidateRows[] = {
    {"no_address", false, 0, {}, 0},
    {"eight_byte_payload", true, 12, {0x02, 0, 0, 0, 0, 1, 0, 0}, -KE_EINVAL},
    {"five_byte_payload", true, 9, {0x02, 0, 0, 0, 0}, -KE_EINVAL},
    {"multicast", true, 10, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, -KE_EADDRNOTAVAIL},
    {"broadcast", true, 10, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, -KE_EADDRNOTAVAIL},
    {"all_zeros", true, 10, {0, 0, 0, 0, 0, 0}, -KE_EADDRNOTAVAIL},
    {"local_unicast", true, 10, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, 0},
    {"global_unicast_last_byte_only", true, 10, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0},
};

class Validate : public DeviceTest, public ::testing::WithParamInterface<validate_row> {};

// Runs each row through the validate operation itself and through the host's create path, which
// must pass the same error on.
TEST_P(Validate, AddressAttributeOfACreateRequest)
{
    const validate_row &row = GetParam();
    // The link kind is registered during init, so kinds.at(0) and the lookup of "dummy" depend on
    // it.
    ASSERT_EQ(init(), 0);
    struct {
        nlattr hdr;
        u8 payload[8];
    } attr = {{row.nla_len, IFLA_ADDRESS}, {}};
    // All eight bytes are copied whatever the row's length says; nla_len alone tells the module
    // how much of the payload counts.
    memcpy(attr.payload, row.address, sizeof(attr.payload));
    nlattr *tb[IFLA_MAX + 1] = {};
    if (row.with_address)
        tb[IFLA_ADDRESS] = &attr.hdr;
    // Directly, through the kind's operation...
    EXPECT_EQ(host().kinds.at(0)->validate(tb, nullptr, nullptr), row.expected);
    // ...and as the kernel's create path uses it.
    net_device *dev = nullptr;
    EXPECT_EQ(host_rtnl_newlink("dummy", tb, &dev), row.expected);
    // Init has already made one device, so a successful create leaves two and a refused one leaves
    // the count at one.
    EXPECT_EQ(host().devices.size(), row.expected == 0 ? 2u : 1u);
    if (row.expected == 0 && row.with_address)
        EXPECT_EQ(memcmp(dev->dev_addr, row.address, ETH_ALEN), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, Validate, ::testing::ValuesIn(kValidateRows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- set-up
struct address_row {
    const char *name;
    u8 random[6];
    u8 expected[6];
};

// The first byte must have its lowest bit cleared and the next one set: 0xff becomes 0xfe, 0x01
// becomes 0x02, and 0x5e already fits and stays. The other five bytes pass through unchanged.
const address_row kAddressRows[] = {
    {"all_ones", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff}},
    {"all_zeros", {0, 0, 0, 0, 0, 0}, {0x02, 0, 0, 0, 0, 0}},
    {"multicast_bit", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab}, {0x02, 0x23, 0x45, 0x67, 0x89, 0xab}},
    {"local_bit_set", {0x5e, 0x10, 0x20, 0x30, 0x40, 0x50}, {0x5e, 0x10, 0x20, 0x30, 0x40, 0x50}},
};

class RandomAddress : public DeviceTest, public ::testing::WithParamInterface<address_row> {};

TEST_P(RandomAddress, UnicastAndLocallyAdministered)
{
    const address_row &row = GetParam();
    // Must come before start(), because the address is drawn while init creates the device.
    host().random_script.assign(row.random, row.random + 6);
    net_device *dev = start();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(memcmp(dev->dev_addr, row.expected, 6), 0);
    EXPECT_EQ(dev->addr_assign_type, ADDR_ASSIGN_RANDOM);
    // random_next stops at the end of the script, so the address comparison above is what vouches
    // for the bytes themselves.
    EXPECT_EQ(host().random_next, 6u) << "exactly six random bytes are drawn";
}

INSTANTIATE_TEST_SUITE_P(Rows, RandomAddress, ::testing::ValuesIn(kAddressRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceTest, SetUpFlagsFeaturesMtuAndOperations)
{
    net_device *dev = start();
    ASSERT_NE(dev, nullptr);
    // Expected alike in three fields. hw_features must also keep the bit that host_ether_setup
    // placed there, so a set-up that assigned the mask instead of adding it would fail.
    const u64 dummy_features = 0x64fdd0069ull;

    EXPECT_EQ(dev->flags & IFF_NOARP, IFF_NOARP);
    EXPECT_EQ(dev->flags & IFF_MULTICAST, 0u);
    EXPECT_EQ(dev->flags & IFF_BROADCAST, IFF_BROADCAST) << "Ethernet default kept";
    EXPECT_EQ(dev->priv_flags, IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE | IFF_TX_SKB_SHARING);
    EXPECT_TRUE(dev->lltx);
    EXPECT_TRUE(dev->needs_free_netdev);
    EXPECT_EQ(dev->features, dummy_features);
    EXPECT_EQ(dev->hw_features, dummy_features | HOST_ETHER_HW_FEATURES);
    EXPECT_EQ(dev->hw_enc_features, dummy_features);
    EXPECT_EQ(dev->hw_features & dev->features, dev->features);
    // host_ether_setup leaves non-zero limits, so zeros here show that the module cleared both
    // after calling it.
    EXPECT_EQ(dev->min_mtu, 0u);
    EXPECT_EQ(dev->max_mtu, 0u);
    EXPECT_EQ(dev->mtu, static_cast<u32>(ETH_DATA_LEN));
    EXPECT_EQ(dev->type, ARPHRD_ETHER);
    EXPECT_EQ(dev->num_tx_queues, 1u);
    EXPECT_EQ(dev->num_rx_queues, 1u);
    EXPECT_EQ(dev->name_assign_type, NAME_ASSIGN_ENUMERATED);
    // ndo_init ran inside registration.
    EXPECT_EQ(dev->pcpu_stat_type, NETDEV_PCPU_STAT_LSTATS);
    EXPECT_EQ(reinterpret_cast<u64>(dev->qdisc_tx_busylock), mod->symbol("qdisc_tx_busylock_key"));
    EXPECT_NE(mod->section(".bss"), nullptr);

    // Operation tables: the module's own routines and the kernel's generic ones.
    const net_device_ops *ops = dev->netdev_ops;
    ASSERT_EQ(reinterpret_cast<u64>(ops), mod->symbol("dummy_netdev_ops"));
    EXPECT_EQ(reinterpret_cast<u64>(ops->ndo_init), mod->symbol("dummy_dev_init"));
    EXPECT_EQ(reinterpret_cast<u64>(ops->ndo_start_xmit), mod->symbol("dummy_xmit"));
    EXPECT_EQ(reinterpret_cast<u64>(ops->ndo_set_rx_mode), mod->symbol("set_multicast_list"));
    // For a kernel service the table may hold the address of a thunk, so the comparison is made on
    // where that thunk leads.
    EXPECT_EQ(thunk_target(reinterpret_cast<u64>(ops->ndo_set_mac_address)), service(KEXP_eth_mac_addr));
    EXPECT_EQ(thunk_target(reinterpret_cast<u64>(ops->ndo_validate_addr)), service(KEXP_eth_validate_addr));
    EXPECT_EQ(reinterpret_cast<u64>(ops->ndo_get_stats64), mod->symbol("dummy_get_stats64"));
    EXPECT_EQ(reinterpret_cast<u64>(ops->ndo_change_carrier), mod->symbol("dummy_change_carrier"));
    EXPECT_EQ(ops->ndo_uninit, nullptr);
    EXPECT_EQ(ops->ndo_open, nullptr);
    EXPECT_EQ(ops->ndo_stop, nullptr);
    EXPECT_EQ(ops->ndo_change_rx_flags, nullptr);
    EXPECT_EQ(ops->ndo_eth_ioctl, nullptr);
    EXPECT_EQ(ops->ndo_change_mtu, nullptr);
    EXPECT_EQ(ops->ndo_tx_timeout, nullptr);
    EXPECT_EQ(ops->ndo_get_iflink, nullptr);
    ASSERT_EQ(reinterpret_cast<u64>(dev->ethtool_ops), mod->symbol("dummy_ethtool_ops"));
    EXPECT_EQ(thunk_target(reinterpret_cast<u64>(dev->ethtool_ops->get_ts_info)),
              service(KEXP_ethtool_op_get_ts_info));
    EXPECT_EQ(dev->ethtool_ops->get_drvinfo, nullptr);
    EXPECT_EQ(dev->ethtool_ops->get_link, nullptr);

    // The generic operations work on the device; the receive filter call
    // changes nothing.
    EXPECT_EQ(ops->ndo_validate_addr(dev), 0);
    // A snapshot of the whole structure reveals a change in any field, not just in those tied to
    // multicast.
    net_device before = *dev;
    ops->ndo_set_rx_mode(dev);
    EXPECT_EQ(memcmp(&before, dev, sizeof(before)), 0);

    const rtnl_link_ops *kind = host().kinds.at(0);
    EXPECT_EQ(reinterpret_cast<u64>(kind->setup), mod->symbol("dummy_setup"));
    EXPECT_EQ(reinterpret_cast<u64>(kind->validate), mod->symbol("dummy_validate"));
    EXPECT_EQ(kind->priv_size, 0u);
    EXPECT_EQ(kind->newlink, nullptr);
    EXPECT_EQ(kind->dellink, nullptr);
    EXPECT_EQ(kind->policy, nullptr);
    EXPECT_EQ(kind->maxtype, 0u);
}

// ---------------------------------------------------------------- transmit
TEST_F(DeviceTest, TwoPacketsOnOneProcessor)
{
    net_device *dev = start();
    ASSERT_NE(dev, nullptr);
    // Selects the area that the next two packets are counted in; the host's allocation of lstats
    // covers all processors, so binding after registration works.
    host_bind_cpu(2);
    // Init has already logged lock events, so the test compares against this count instead of
    // expecting an empty log.
    const size_t lock_events = host().lock_log.size();
    EXPECT_EQ(dev->netdev_ops->ndo_start_xmit(host_alloc_skb(1500, 0), dev), NETDEV_TX_OK);
    EXPECT_EQ(dev->netdev_ops->ndo_start_xmit(host_alloc_skb(60, 0), dev), NETDEV_TX_OK);
    EXPECT_EQ(host().lock_log.size(), lock_events) << "transmit takes no lock";
    EXPECT_EQ(host_cpu_lstats(dev, 2)->packets, 2u);
    // The two lengths add up: 1500 + 60 = 1560.
    EXPECT_EQ(host_cpu_lstats(dev, 2)->bytes, 1560u);
    for (int cpu : {0, 1, 3})
        EXPECT_EQ(host_cpu_lstats(dev, cpu)->packets, 0u);

    rtnl_link_stats64 stats;
    // A non-zero fill shows any write to a field that the operation should leave alone, even a
    // write of zero.
    memset(&stats, 0xaa, sizeof(stats));
    dev->netdev_ops->ndo_get_stats64(dev, &stats);
    EXPECT_EQ(stats.tx_packets, 2u);
    EXPECT_EQ(stats.tx_bytes, 1560u);
    EXPECT_EQ(stats.rx_packets, 0xaaaaaaaaaaaaaaaaull) << "receive counters untouched";
    EXPECT_EQ(stats.rx_bytes, 0xaaaaaaaaaaaaaaaaull);
    EXPECT_EQ(stats.tx_dropped, 0xaaaaaaaaaaaaaaaaull);
    EXPECT_EQ(host().consume_calls.load(), 2);
}

// Four senders, each on its own processor, must lose no update, while a fifth thread reads the
// totals as they grow.
TEST_F(DeviceTest, FourProcessorsExactTotals)
{
    net_device *dev = start();
    ASSERT_NE(dev, nullptr);
    const int kCpus = 4, kPackets = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // A plain bool is enough: the reader is the sole writer while it runs, and the main thread
    // looks at it after the join.
    bool monotonic = true;
    std::thread reader([&] {
        host_bind_cpu(5);
        u64 last = 0;
        while (!done.load()) {
            rtnl_link_stats64 s = {};
            dev->netdev_ops->ndo_get_stats64(dev, &s);
            // Each per-processor counter only grows and one thread does the reading, so its sums
            // must not go backwards.
            monotonic &= s.tx_packets >= last;
            last = s.tx_packets;
            reads++;
        }
    });
    std::vector<std::thread> senders;
    u64 expected_bytes[kCpus] = {};
    for (int c = 0; c < kCpus; c++) {
        // Works out the expected bytes with the same formula the sender uses, apart from the
        // module's own counting. Lengths run from 60 to 1500, since the remainder is at most 1440.
        for (int i = 0; i < kPackets; i++)
            expected_bytes[c] += 60 + static_cast<u32>((i * 7 + c) % 1441);
        senders.emplace_back([dev, c] {
            host_bind_cpu(c);
            for (int i = 0; i < kPackets; i++) {
                u32 len = 60 + static_cast<u32>((i * 7 + c) % 1441);
                // Every fifth packet, starting with the first, asks for a software stamp, which
                // gives 4000 of each sender's 20000.
                u8 flags = (i % 5 == 0) ? SKBTX_SW_TSTAMP : 0;
                dev->netdev_ops->ndo_start_xmit(host_alloc_skb(len, flags), dev);
            }
        });
    }
    // The senders are joined before done is set, so the reader keeps polling for as long as they
    // transmit.
    for (std::thread &t : senders)
        t.join();
    done = true;
    reader.join();

    u64 total_bytes = 0;
    for (int c = 0; c < kCpus; c++) {
        EXPECT_EQ(host_cpu_lstats(dev, c)->packets, static_cast<u64>(kPackets)) << "cpu " << c;
        EXPECT_EQ(host_cpu_lstats(dev, c)->bytes, expected_bytes[c]) << "cpu " << c;
        total_bytes += expected_bytes[c];
    }
    // With all other threads joined, this last read has no concurrent writers and must match the
    // totals exactly.
    host_bind_cpu(0);
    rtnl_link_stats64 s = {};
    dev->netdev_ops->ndo_get_stats64(dev, &s);
    EXPECT_EQ(s.tx_packets, static_cast<u64>(kCpus) * kPackets);
    EXPECT_EQ(s.tx_bytes, total_bytes);
    EXPECT_TRUE(monotonic);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(host().consume_calls.load(), kCpus * kPackets);
    EXPECT_EQ(host().clone_tx_timestamp_calls.load(), kCpus * kPackets);
    // 4 * 20000 / 5 = 16000 stamps. The division is exact, because 20000 is a multiple of 5.
    EXPECT_EQ(host().tstamp_tx_calls.load(), kCpus * kPackets / 5);
}

struct tstamp_row {
    const char *name;
    u8 tx_flags;
    bool software_stamp;
};

// Either of two flags asks for a stamp, alone or together. The last row sets all the remaining
// bits, so a test for any non-zero flags would fail it; the cast brings the int result of the
// complement back to one byte.
const tstamp_row kTstampRows[] = {
    {"none", 0, false},
    {"software", SKBTX_SW_TSTAMP, true},
    {"bpf", SKBTX_BPF, true},
    {"software_and_bpf", SKBTX_SW_TSTAMP | SKBTX_BPF, true},
    {"hardware_only", SKBTX_HW_TSTAMP, false},
    {"in_progress_only", SKBTX_IN_PROGRESS, false},
    {"all_other_bits", static_cast<u8>(~(SKBTX_SW_TSTAMP | SKBTX_BPF)), false},
};

class Timestamp : public DeviceTest, public ::testing::WithParamInterface<tstamp_row> {};

// The clone hook is expected once per packet whatever the flags say; just the software stamp
// depends on them. The empty violations list also shows that no hardware stamps were passed.
TEST_P(Timestamp, SoftwareStampOnlyWhenAsked)
{
    const tstamp_row &row = GetParam();
    net_device *dev = start();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->netdev_ops->ndo_start_xmit(host_alloc_skb(100, row.tx_flags), dev), NETDEV_TX_OK);
    EXPECT_EQ(host().clone_tx_timestamp_calls.load(), 1);
    EXPECT_EQ(host().tstamp_tx_calls.load(), row.software_stamp ? 1 : 0);
    EXPECT_EQ(host().consume_calls.load(), 1);
    EXPECT_TRUE(host().violations.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, Timestamp, ::testing::ValuesIn(kTstampRows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- carrier
TEST_F(DeviceTest, CarrierOffAndOn)
{
    net_device *dev = start();
    ASSERT_NE(dev, nullptr);
    // The host allocates devices zeroed and the flag means "no carrier", so a clear bit is the
    // starting state.
    EXPECT_EQ(dev->state & NETDEV_STATE_NOCARRIER, 0u) << "carrier on by default";
    EXPECT_EQ(dev->netdev_ops->ndo_change_carrier(dev, false), 0);
    EXPECT_EQ(dev->state & NETDEV_STATE_NOCARRIER, u64(NETDEV_STATE_NOCARRIER));
    EXPECT_EQ(host().carrier_off_calls.load(), 1);
    EXPECT_EQ(dev->netdev_ops->ndo_change_carrier(dev, true), 0);
    EXPECT_EQ(dev->state & NETDEV_STATE_NOCARRIER, 0u);
    EXPECT_EQ(host().carrier_on_calls.load(), 1);
    // One change for off and one for on; a total of 2 also shows that init did not flip the
    // carrier.
    EXPECT_EQ(dev->carrier_changes, 2u);
}

} // namespace
