/*
 * Fills buffers by a count kept across calls: without a sequence, two 2-byte fills give 0, 1, then
 * 2, 3.
 */
#include "support/fake_secure_random.h"

namespace tovrin::test {

void FakeSecureRandom::fill(std::span<std::uint8_t> bytes) {
    for (auto& byte : bytes) {
        byte = m_sequence.empty() ? static_cast<std::uint8_t>(m_drawn & 0xFF)
                                  : m_sequence[static_cast<std::size_t>(m_drawn) % m_sequence.size()];
        ++m_drawn;
    }
}

} // namespace tovrin::test
