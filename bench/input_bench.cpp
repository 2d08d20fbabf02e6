// input_bench.cpp - reading what other people send, at its bounds: a
// registry file of 200,000 values in one key loaded and written, and a
// cabinet at the member bound (1,000 members) read and resolved, beside a
// cabinet of 3 members; a folder whose 900 members stand at descending
// offsets at the end of 30 MiB of zeros, unpacked once.
//
// The inputs are made in memory before the timing by tests/badinput's
// hostile_inputs.h, the bad-input table's own makers.
#include "tests/badinput/hostile_inputs.h"

#include "coredll/host/device.h"
#include "sim/cab/cabinet.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace hi = hostileinputs;

namespace {

std::string DemoRegistry()
{
    std::ifstream in(std::string(ZS_SOURCE_DIR) + "/demo/device/registry.reg", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void LoadRegistry200k(benchmark::State& state)
{
    std::string text = hi::RegistryWithValues(DemoRegistry(), 200000);
    for (auto _ : state)
        benchmark::DoNotOptimize(device::ParseRegText(text, "bench.reg"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(LoadRegistry200k)->Name("registry/load_200k_values")->Unit(benchmark::kMillisecond);

void SaveRegistry200k(benchmark::State& state)
{
    device::Registry registry = device::ParseRegText(hi::RegistryWithValues(DemoRegistry(), 200000), "bench.reg");
    for (auto _ : state)
        benchmark::DoNotOptimize(device::FormatRegText(registry, device::RegFormat::Regedit4));
}
BENCHMARK(SaveRegistry200k)->Name("registry/save_200k_values")->Unit(benchmark::kMillisecond);

void ReadCabinet(benchmark::State& state, const std::string& bytes)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(cab::OpenCabinet(bytes, {}));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(ReadCabinet, members_3, hi::Cabinet(hi::AppControl()))
    ->Name("cabinet/read_3_members")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadCabinet, members_1000, hi::Cabinet(hi::MembersOf(hi::ManyFiles(998), 4096)))
    ->Name("cabinet/read_1000_members")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadCabinet, zero_folder, hi::ZeroFolderCabinet(960, hi::MembersOf(hi::ManyFiles(898))))
    ->Name("cabinet/read_900_members_after_30_MiB")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
