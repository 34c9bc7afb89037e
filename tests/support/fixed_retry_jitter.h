#pragma once

#include "core/domain/services/runtime/retry_jitter.h"

#include <QList>

#include <algorithm>

namespace tovrin::test {

// Jitter that answers the given draws in turn and then keeps answering the last one.
class FixedRetryJitter final : public RetryJitter {
public:
    explicit FixedRetryJitter(QList<double> draws = {0.5}) : m_draws(std::move(draws)) {}

    double next() override {
        const double draw = m_draws.at(std::min<qsizetype>(m_next, m_draws.size() - 1));
        ++m_next;
        return draw;
    }

    int draws() const { return static_cast<int>(m_next); }

private:
    QList<double> m_draws;
    qsizetype m_next = 0;
};

} // namespace tovrin::test
