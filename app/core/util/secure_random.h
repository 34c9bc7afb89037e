#pragma once

#include <QtGlobal>

#include <cstdint>
#include <span>

namespace tovrin {

// Source of cryptographically secure random bytes; injected so that tests are deterministic.
class SecureRandom {
public:
    virtual ~SecureRandom() = default;
    virtual void fill(std::span<std::uint8_t> bytes) = 0;

    std::uint8_t nextByte();
    // A uniformly distributed whole number in [0, bound); bound must be positive.
    std::uint32_t nextBounded(std::uint32_t bound);
};

// The operating system's generator.
class SystemSecureRandom final : public SecureRandom {
public:
    void fill(std::span<std::uint8_t> bytes) override;
};

} // namespace tovrin
