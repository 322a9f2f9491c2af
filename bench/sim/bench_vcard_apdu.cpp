// One APDU round trip and one read of all four PIN records, through pcscd, vpcd and the virtual card.
#include "pcsc_reader.h"
#include "pin_status.h"
#include "virtual_card.h"

#include <benchmark/benchmark.h>
#include <iostream>
#include <memory>

namespace {

using namespace kalvo;

// SELECT by application name: 0C after the second parameter is the length, twelve bytes. The
// parameter before it asks for no response data, so a good answer is the status word alone.
constexpr const char* kSelectV6 = "00 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00";

// One card for the whole run; the APDU count comes from the card's own log, so it shows what really crossed
// the reader, not what the benchmark meant to send.
struct Bench {
    // Declared first and so destroyed last: the card's profile lies in this directory.
    sim::TempDir dir;
    std::unique_ptr<sim::VirtualCard> card;
    TPCSCRaw raw;

    Bench() {
        sim::WriteProfile(sim::MakeHpcProfile("3B7F96000080318065B085040120F20002829000"), dir / "card.json");
        card = std::make_unique<sim::VirtualCard>(dir / "card.json", std::filesystem::path{});
        if (!raw.Initialize())
            throw std::runtime_error("libpcsclite.so.1 did not load");
    }
    // The log grows over the whole run, so each benchmark takes a count before and after and uses
    // the difference.
    std::size_t Apdus() const { return card->Commands().size(); }
};

// Benchmark functions receive only their state, so main hands them the card through this pointer,
// set just for the run.
Bench* g_bench = nullptr;

void BM_ApduRoundTrip(benchmark::State& state) {
    TPCSCReader reader("Virtual PCD 00 00", g_bench->raw);
    if (reader.Connect(pcsc::kShareShared) != pcsc::kSuccess) {
        state.SkipWithError("cannot connect to the virtual card");
        return;
    }
    // Counted after Connect, so that only traffic from the timed loop enters the result.
    const std::size_t before = g_bench->Apdus();
    TBytes out;
    std::uint16_t sw = 0;
    for (auto _ : state) {
        if (reader.TransmitAsStringSW(kSelectV6, out, sw) != pcsc::kSuccess || sw != 0x9000) {
            state.SkipWithError("SELECT failed");
            break;
        }
    }
    reader.Disconnect(pcsc::kLeaveCard);
    const auto apdus = static_cast<double>(g_bench->Apdus() - before);
    // 500 logged commands in 500 iterations give 1; a higher figure would reveal extra commands on
    // the way.
    state.counters["apdus_per_iteration"] = apdus / static_cast<double>(state.iterations());
    state.counters["apdus"] = benchmark::Counter(apdus, benchmark::Counter::kIsRate);
}

void BM_ReadFourPinRecords(benchmark::State& state) {
    TPCSCReader reader("Virtual PCD 00 00", g_bench->raw);
    const std::size_t before = g_bench->Apdus();
    std::string tries, pinState;
    for (auto _ : state) {
        // One iteration covers all four records, so the time and the APDUs per iteration are for
        // the set, not for a single PIN.
        for (const char* keyRef : {"11", "81", "82", "83"}) {
            if (!ReadPinStatus(reader, "6", keyRef, tries, pinState)) {
                state.SkipWithError("ReadPinStatus failed");
                return;
            }
        }
    }
    const auto apdus = static_cast<double>(g_bench->Apdus() - before);
    state.counters["apdus_per_iteration"] = apdus / static_cast<double>(state.iterations());
    state.counters["apdus"] = benchmark::Counter(apdus, benchmark::Counter::kIsRate);
}

// Wall time matters here because the work is largely done in other processes, whose CPU time this
// one would not show.
BENCHMARK(BM_ApduRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadFourPinRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        // Built inside the try block so that a failure while setting up the card or loading the
        // library ends in the message below.
        Bench bench;
        g_bench = &bench;
        benchmark::RunSpecifiedBenchmarks();
        g_bench = nullptr;
    } catch (const std::exception& e) {
        std::cerr << "bench_vcard_apdu: " << e.what() << " (start pcscd with scripts/pcscd-start.sh first)\n";
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
