// Cost of the dummy device's transmit routine, called through the loaded
// module's operation table on an emulated processor (the host recycles the
// packet instead of freeing it, so only the module's path and the kernel
// hooks are timed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "kernel_host.h"
#include "module_loader.h"

namespace {

struct loaded_device {
    std::unique_ptr<loaded_module> mod;
    net_device *dev = nullptr;
    module_trust *trust = nullptr;
};

bool start(loaded_device *out)
{
    std::ifstream f(DUMMY_KO_PATH, std::ios::binary);
    std::vector<u8> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string message;
    host_reset();
    out->trust = module_trust_load(DUMMY_SIGNING_CERT_PATH, &message);
    out->mod = std::make_unique<loaded_module>();
    loader_config config = host_loader_config(out->trust);
    if (!out->trust || module_load(file.data(), file.size(), config, "", out->mod.get(), &message)) {
        fprintf(stderr, "%s\n", message.c_str());
        return false;
    }
    host_bind_cpu(0);
    if (out->mod->record->init() != 0 || host().devices.empty())
        return false;
    out->dev = host().devices[0];
    host().recycle_skbs = true;
    return true;
}

void BM_DummyXmit(benchmark::State &state)
{
    loaded_device d;
    if (!start(&d)) {
        state.SkipWithError("module did not load");
        return;
    }
    sk_buff *skb = host_alloc_skb(static_cast<u32>(state.range(0)), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(d.dev->netdev_ops->ndo_start_xmit(skb, d.dev));
    state.SetItemsProcessed(state.iterations());
    host().recycle_skbs = false;
    d.mod->record->exit();
    free(skb->head);
    free(skb);
    module_trust_free(d.trust);
    d.mod.reset();
    host_teardown();
}
BENCHMARK(BM_DummyXmit)->Arg(60)->Arg(1500);

} // namespace

BENCHMARK_MAIN();
