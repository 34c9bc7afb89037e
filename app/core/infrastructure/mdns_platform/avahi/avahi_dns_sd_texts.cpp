#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_texts.h"

#include <QRegularExpression>

#include <avahi-common/error.h>

namespace tovrin::avahi {

namespace {

constexpr qsizetype kMaxLabelBytes = 63;

bool isBudgetLimit(int code) {
    return code == AVAHI_ERR_TOO_MANY_OBJECTS || code == AVAHI_ERR_TOO_MANY_ENTRIES ||
           code == AVAHI_ERR_TOO_MANY_CLIENTS;
}

bool isAccessRefusal(int code) {
    return code == AVAHI_ERR_ACCESS_DENIED || code == AVAHI_ERR_NOT_PERMITTED;
}

QString avahiCause(int code) {
    return QStringLiteral("%1, avahi code %2").arg(QString::fromUtf8(avahi_strerror(code))).arg(code);
}

} // namespace

DnsSdAttributes attributesFromTxtEntries(const QList<QByteArray>& entries) {
    DnsSdAttributes attributes;
    for (const QByteArray& entry : entries) {
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0) {
            continue;
        }
        attributes.append({QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1))});
    }
    return attributes;
}

QList<QByteArray> txtEntriesFromAttributes(const DnsSdAttributes& attributes) {
    QList<QByteArray> entries;
    entries.reserve(attributes.size());
    for (const auto& [key, value] : attributes) {
        entries.append(key.toUtf8() + '=' + value.toUtf8());
    }
    return entries;
}

QString nextCollisionName(const QString& name) {
    static const QRegularExpression suffix(QStringLiteral(R"(^(.*) \((\d+)\)$)"));
    QString base = name;
    int next = 2;
    const QRegularExpressionMatch match = suffix.match(name);
    if (match.hasMatch()) {
        bool ok = false;
        const int current = match.captured(2).toInt(&ok);
        if (ok && current >= 2 && current < 1000000) {
            base = match.captured(1);
            next = current + 1;
        }
    }
    const QString tail = QStringLiteral(" (%1)").arg(next);
    const qsizetype room = kMaxLabelBytes - tail.toUtf8().size();
    while (!base.isEmpty() && base.toUtf8().size() > room) {
        base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return base + tail;
}

QString daemonUnreachableText(const QString& prefix, int avahiError) {
    return QStringLiteral("%1: the Avahi daemon cannot be reached (%2)").arg(prefix, avahiCause(avahiError));
}

bool isConnectionLoss(int avahiError) {
    return avahiError == AVAHI_ERR_DISCONNECTED || avahiError == AVAHI_ERR_NO_DAEMON;
}

QString browseErrorText(int avahiError, const QString& what) {
    if (isConnectionLoss(avahiError)) {
        return QStringLiteral("discoveryError: DefunctConnection — %1: the Avahi daemon connection was lost (%2)")
            .arg(what, avahiCause(avahiError));
    }
    if (isBudgetLimit(avahiError)) {
        return QStringLiteral("discoveryError: %1 refused by the Avahi daemon (%2), error 4")
            .arg(what, avahiCause(avahiError));
    }
    if (isAccessRefusal(avahiError)) {
        return QStringLiteral("discoveryError: NoAuth — %1 refused by the Avahi daemon (%2)")
            .arg(what, avahiCause(avahiError));
    }
    return QStringLiteral("discoveryError: %1 failed (%2)").arg(what, avahiCause(avahiError));
}

QString broadcastErrorText(int avahiError, const QString& what) {
    if (isConnectionLoss(avahiError)) {
        return QStringLiteral("broadcastError: daemon connection lost — %1 (%2)").arg(what, avahiCause(avahiError));
    }
    if (isBudgetLimit(avahiError)) {
        return QStringLiteral("broadcastError: %1 refused by the Avahi daemon (%2), error: 4")
            .arg(what, avahiCause(avahiError));
    }
    if (isAccessRefusal(avahiError)) {
        return QStringLiteral("broadcastError: PolicyDenied — %1 refused by the Avahi daemon (%2)")
            .arg(what, avahiCause(avahiError));
    }
    return QStringLiteral("broadcastError: %1 failed (%2)").arg(what, avahiCause(avahiError));
}

} // namespace tovrin::avahi
