#include "core/domain/services/runtime/ulid_generator.h"

#include <algorithm>

namespace tovrin {

namespace {
constexpr quint64 kMaxTime = (quint64(1) << 48) - 1;
}

UlidGenerator::UlidGenerator(std::shared_ptr<const WallClock> wallClock, std::shared_ptr<SecureRandom> random)
    : m_wallClock(std::move(wallClock)), m_random(std::move(random)) {}

QString UlidGenerator::generate() {
    const qint64 now = m_wallClock->now().millisecondsSinceEpoch();
    const quint64 timeMs = static_cast<quint64>(std::clamp<qint64>(now, 0, static_cast<qint64>(kMaxTime)));
    // Ten fresh bytes from the secure source, nothing derived from an earlier id.
    std::uint8_t randomBytes[10];
    m_random->fill(randomBytes);
    return encode(timeMs, randomBytes);
}

QString UlidGenerator::encode(quint64 timeMs, const std::uint8_t (&randomBytes)[10]) {
    char text[kLength];
    // 48 time bits as 10 characters (the top two of the 50 bits are zero), most significant first.
    quint64 time = timeMs & kMaxTime;
    for (int i = 9; i >= 0; --i) {
        text[i] = kAlphabet[time & 0x1F];
        time >>= 5;
    }
    // Each half of the random bytes (40 bits) as 8 characters.
    for (int half = 0; half < 2; ++half) {
        quint64 bits = 0;
        for (int b = 0; b < 5; ++b) {
            bits = (bits << 8) | randomBytes[half * 5 + b];
        }
        for (int i = 7; i >= 0; --i) {
            text[10 + half * 8 + i] = kAlphabet[bits & 0x1F];
            bits >>= 5;
        }
    }
    return QString::fromLatin1(text, kLength);
}

} // namespace tovrin
