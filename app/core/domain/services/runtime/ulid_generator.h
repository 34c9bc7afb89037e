#pragma once

#include "core/domain/services/runtime/id_generator.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// ULIDs in lower case: 26 characters of Crockford base-32, the first 10 the wall-clock millisecond,
// the last 16 ten fresh random bytes. Ids sort, as text, by the millisecond they were made in; two ids
// of the same millisecond differ in their random part only.
class UlidGenerator final : public IdGenerator {
public:
    static constexpr int kLength = 26;
    static constexpr const char* kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";

    UlidGenerator(std::shared_ptr<const WallClock> wallClock, std::shared_ptr<SecureRandom> random);

    QString generate() override;

    // The text of a ULID from its 48-bit time and 10 random bytes.
    static QString encode(quint64 timeMs, const std::uint8_t (&randomBytes)[10]);

private:
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<SecureRandom> m_random;
};

} // namespace tovrin
