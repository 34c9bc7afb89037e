/*
 * Builds single bytes and bounded numbers on a virtual fill, and implements that fill with the
 * operating system's generator. Both helpers draw only through fill, so a subclass decides
 * everything they return.
 */
#include "core/util/secure_random.h"

#include "core/error/exceptions.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstring>

namespace tovrin {

std::uint8_t SecureRandom::nextByte() {
    std::array<std::uint8_t, 1> byte{};
    fill(byte);
    return byte[0];
}

std::uint32_t SecureRandom::nextBounded(std::uint32_t bound) {
    if (bound == 0) {
        throw StateError(QStringLiteral("Random bound must be positive"));
    }
    // Rejection sampling keeps the distribution uniform.
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
    // Values from limit upwards are drawn again. For bound 10 the limit is 4294967290, so the top
    // six values are rejected and each remainder is equally likely.
    while (true) {
        std::array<std::uint8_t, 4> raw{};
        fill(raw);
        const std::uint32_t value = (std::uint32_t(raw[0]) << 24) | (std::uint32_t(raw[1]) << 16) |
                                    (std::uint32_t(raw[2]) << 8) | std::uint32_t(raw[3]);
        if (value < limit) {
            return value % bound;
        }
    }
}

void SystemSecureRandom::fill(std::span<std::uint8_t> bytes) {
    // One request to the operating system per call, not one per byte.
    std::array<quint32, 16> words{};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t chunk = std::min(bytes.size() - done, words.size() * sizeof(quint32));
        // Rounds up to whole words: 5 bytes need 2 words, of which only 5 bytes are copied.
        const std::size_t wordCount = (chunk + sizeof(quint32) - 1) / sizeof(quint32);
        QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(wordCount));
        std::memcpy(bytes.data() + done, words.data(), chunk);
        done += chunk;
    }
}

} // namespace tovrin
