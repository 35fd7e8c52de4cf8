// Times one complete wave bank build: the unfiltered set and all 62 filtered sets. The
// bank is built once per Replayer, so this is start-up latency, not audio-path cost.
#include <benchmark/benchmark.h>

#include <vector>

#include "synth/wave_bank.h"

namespace {

void BM_BuildWaveBank(benchmark::State& state) {
    std::vector<int8_t> bank(zirpel::kWaveBankBytes);
    for (auto _ : state) {
        zirpel::buildWaveBank(bank.data());
        benchmark::DoNotOptimize(bank.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(zirpel::kWaveBankBytes));
}
BENCHMARK(BM_BuildWaveBank)->Unit(benchmark::kMillisecond);

}  // namespace
