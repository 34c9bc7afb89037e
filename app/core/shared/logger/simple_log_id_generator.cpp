#include "core/shared/logger/simple_log_id_generator.h"

#include <QRandomGenerator>

#include <atomic>
#include <cstdio>

namespace tovrin {

namespace {
std::atomic<qint64> g_counter{0};
}

QString SimpleLogIdGenerator::generate(const WallClock& clock) {
    const qint64 micros = clock.now().microsecondsSinceEpoch();
    const qint64 count = ++g_counter;
    // Not a secret: the shared non-cryptographic generator is enough to tell ids apart.
    const quint32 random = QRandomGenerator::global()->bounded(65535u);
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%lld-%lld-%04x", static_cast<long long>(micros),
                                     static_cast<long long>(count), static_cast<unsigned>(random));
    return QString::fromLatin1(text, length);
}

} // namespace tovrin
