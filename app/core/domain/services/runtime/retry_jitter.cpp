/*
 * Seeds its generator once at construction; each draw then advances that state.
 */
#include "core/domain/services/runtime/retry_jitter.h"

namespace tovrin {

SharedRetryJitter::SharedRetryJitter() : m_generator(QRandomGenerator::system()->generate()) {}

double SharedRetryJitter::next() {
    return m_generator.generateDouble();
}

} // namespace tovrin
