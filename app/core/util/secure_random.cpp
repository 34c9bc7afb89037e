#include "core/util/secure_random.h"

#include "core/error/exceptions.h"

#include <QRandomGenerator>

#include <array>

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
    QRandomGenerator* generator = QRandomGenerator::system();
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(generator->generate() & 0xFF);
    }
}

} // namespace tovrin
