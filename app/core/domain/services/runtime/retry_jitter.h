#pragma once

#include <QRandomGenerator>

namespace tovrin {

// Spreads retry waits so that devices that failed together do not retry together. Not for secrets.
class RetryJitter {
public:
    virtual ~RetryJitter() = default;
    // A real number in [0, 1).
    virtual double next() = 0;
};

// One pseudo-random generator for the whole process, seeded once from the system's source.
class SharedRetryJitter final : public RetryJitter {
public:
    SharedRetryJitter();
    double next() override;

private:
    QRandomGenerator m_generator;
};

} // namespace tovrin
