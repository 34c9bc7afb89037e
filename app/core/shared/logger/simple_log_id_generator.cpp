#include "core/shared/logger/simple_log_id_generator.h"

#include <QRandomGenerator>

#include <atomic>

namespace tovrin {

namespace {
std::atomic<qint64> g_counter{0};
}

QString SimpleLogIdGenerator::generate(const WallClock& clock) {
    const qint64 micros = clock.now().microsecondsSinceEpoch();
    const qint64 count = ++g_counter;
    // Not a secret: the shared non-cryptographic generator is enough to tell ids apart.
    const quint32 random = QRandomGenerator::global()->bounded(65535u);
    return QStringLiteral("%1-%2-%3").arg(micros).arg(count).arg(random, 4, 16, QLatin1Char('0'));
}

} // namespace tovrin
