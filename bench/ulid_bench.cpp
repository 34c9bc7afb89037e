// Cost of making an id, against the baseline of making the same id by the most direct means: the system
// clock's millisecond and ten bytes from the same secure source, the 128 bits base-32 encoded straight
// into the 26 characters (checked to give the generator's text for the same time and bytes).

#include "core/domain/services/runtime/ulid_generator.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace tovrin;

__extension__ typedef unsigned __int128 Bits128;

// The 48 time bits then the 80 random bits as one 130-bit number (top two bits zero), five bits a character.
QString directUlid(quint64 timeMs, const std::uint8_t (&bytes)[10]) {
    Bits128 value = static_cast<Bits128>(timeMs & ((quint64(1) << 48) - 1)) << 80;
    for (int i = 0; i < 10; ++i) {
        value |= static_cast<Bits128>(bytes[i]) << (8 * (9 - i));
    }
    char text[UlidGenerator::kLength];
    for (int i = UlidGenerator::kLength - 1; i >= 0; --i) {
        text[i] = UlidGenerator::kAlphabet[static_cast<unsigned>(value & 0x1F)];
        value >>= 5;
    }
    return QString::fromLatin1(text, UlidGenerator::kLength);
}

QString directGenerate(SecureRandom& random) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = static_cast<quint64>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    std::uint8_t bytes[10];
    random.fill(bytes);
    return directUlid(ms, bytes);
}

// The baseline must make the very text the generator makes.
void checkDirectEncoding() {
    const std::uint8_t bytes[10] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc};
    for (const quint64 ms : {quint64(0), quint64(1767605400123), (quint64(1) << 48) - 1}) {
        if (directUlid(ms, bytes) != UlidGenerator::encode(ms, bytes)) {
            std::abort();
        }
    }
}

void BM_DirectUlidBaseline(benchmark::State& state) {
    checkDirectEncoding();
    SystemSecureRandom random;
    for (auto _ : state) {
        benchmark::DoNotOptimize(directGenerate(random));
    }
}
BENCHMARK(BM_DirectUlidBaseline);

void BM_UlidGenerate(benchmark::State& state) {
    UlidGenerator generator(std::make_shared<SystemWallClock>(), std::make_shared<SystemSecureRandom>());
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.generate());
    }
}
BENCHMARK(BM_UlidGenerate);

// Reports how many times the direct id one id costs, as the counter "ratio".
void BM_UlidRatio(benchmark::State& state) {
    checkDirectEncoding();
    SystemSecureRandom random;
    UlidGenerator generator(std::make_shared<SystemWallClock>(), std::make_shared<SystemSecureRandom>());
    constexpr int kRounds = 20000;
    double ratio = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            benchmark::DoNotOptimize(directGenerate(random));
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            benchmark::DoNotOptimize(generator.generate());
        }
        const auto t2 = std::chrono::steady_clock::now();
        ratio = std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count();
        state.counters["ns_per_id"] = 1e9 * std::chrono::duration<double>(t2 - t1).count() / kRounds;
    }
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_UlidRatio)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
