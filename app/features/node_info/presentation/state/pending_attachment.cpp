/*
 * Builds picked entries and gives each a number from a process-wide counter. Copies share that
 * number, which is what isSameObject compares, while the id is made from the time and the path.
 */
#include "features/node_info/presentation/state/pending_attachment.h"

#include "core/util/wall_clock.h"

#include <QHash>

#include <atomic>

namespace tovrin {

namespace {

// Atomic, so entries made on different threads still get different numbers; the first one gets 1.
std::atomic<quint64> g_pendingAttachmentInstances{0};

} // namespace

PendingAttachment PendingAttachment::create(const WallClock& clock, QString path, QString name, qint64 size,
                                            bool isLoading) {
    // Built before the return moves path away. The same path picked twice within one microsecond
    // gives equal ids.
    const QString id = QString::number(clock.now().microsecondsSinceEpoch()) + QLatin1Char('_') +
                       QString::number(static_cast<quint64>(qHash(path)));
    return PendingAttachment(id, std::move(path), std::move(name), size, isLoading);
}

PendingAttachment::PendingAttachment(QString id, QString path, QString name, qint64 size, bool isLoading)
    : m_id(std::move(id)), m_path(std::move(path)), m_name(std::move(name)), m_size(size), m_isLoading(isLoading),
      m_instance(++g_pendingAttachmentInstances) {}

QString PendingAttachment::toString() const {
    return QStringLiteral("PendingAttachment(id: %1, name: %2, size: %3, isLoading: %4)")
        .arg(m_id, m_name)
        .arg(m_size)
        .arg(m_isLoading ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace tovrin
