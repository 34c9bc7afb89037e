#pragma once

#include "core/util/secure_random.h"

#include <vector>

namespace tovrin::test {

// Deterministic "random" bytes: a given sequence repeated, or 0, 1, 2, … when none is given.
class FakeSecureRandom final : public SecureRandom {
public:
    FakeSecureRandom() = default;
    explicit FakeSecureRandom(std::vector<std::uint8_t> sequence) : m_sequence(std::move(sequence)) {}

    void fill(std::span<std::uint8_t> bytes) override;
    int bytesDrawn() const { return m_drawn; }

private:
    std::vector<std::uint8_t> m_sequence;
    int m_drawn = 0;
};

} // namespace tovrin::test
