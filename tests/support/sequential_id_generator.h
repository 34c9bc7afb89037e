#pragma once

#include "core/domain/services/runtime/id_generator.h"
#include "support/test_ids.h"

namespace tovrin::test {

// Ids "<prefix>000…0001", "<prefix>000…0002", … of the length of a ULID, in the order they are asked
// for: later ids sort after earlier ones (see numberedId).
class SequentialIdGenerator final : public IdGenerator {
public:
    explicit SequentialIdGenerator(QString prefix) : m_prefix(std::move(prefix)) {}

    QString generate() override {
        ++m_drawn;
        if (m_drawn == badIdAt) {
            return QStringLiteral("bad");
        }
        return nth(m_drawn);
    }

    // How many ids were asked for.
    int drawn() const { return m_drawn; }
    // The n-th id (1 for the first) this generator gives.
    QString nth(qint64 n) const { return numberedId(m_prefix, n); }

    // Makes the n-th id "bad", too short for any id column; 0 for none.
    int badIdAt = 0;

private:
    QString m_prefix;
    int m_drawn = 0;
};

} // namespace tovrin::test
