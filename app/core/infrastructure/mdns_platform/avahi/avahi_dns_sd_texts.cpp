/*
 * Converts between avahi's raw data and the plug-in's: TXT entries to attributes and back, a
 * collided name to the next one to try, and error codes to texts. Both error texts go through
 * wordError, which picks one of four patterns by the class of the code, so browse and broadcast
 * differ only in their tables. The wording is matched by other code, so changing a marker such as
 * "NoAuth" changes how the error is classified.
 */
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

// One text per class of error: %1 is what was being done, %2 the cause.
struct ErrorWording {
    const char* connectionLost;
    const char* budgetLimit;
    const char* accessRefused;
    const char* other;
};

// Codes that fit no class fall through to `other`, so every code yields a text.
QString wordError(const ErrorWording& wording, int code, const QString& what) {
    const char* pattern = wording.other;
    if (code == AVAHI_ERR_DISCONNECTED || code == AVAHI_ERR_NO_DAEMON) {
        pattern = wording.connectionLost;
    } else if (isBudgetLimit(code)) {
        pattern = wording.budgetLimit;
    } else if (isAccessRefusal(code)) {
        pattern = wording.accessRefused;
    }
    // The two-argument form of arg fills both places in one pass, so a "%2" inside `what`, which
    // may hold a service name, is not taken for a placeholder.
    return QString::fromUtf8(pattern).arg(what, avahiCause(code));
}

} // namespace

DnsSdAttributes attributesFromTxtEntries(const QList<QByteArray>& entries) {
    DnsSdAttributes attributes;
    for (const QByteArray& entry : entries) {
        const qsizetype equals = entry.indexOf('=');
        // An index of 0 is an empty key and -1 a missing "=", so one test drops both.
        if (equals <= 0) {
            continue;
        }
        // Only the first "=" separates, so "path=a=b" gives the key "path" and the value "a=b";
        // "flag=" gives an empty value.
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
        // Only a suffix this function could have made is counted up: "desk (2)" becomes "desk
        // (3)", while "desk (1)" is kept whole and becomes "desk (1) (2)". The upper bound and
        // `ok` keep huge numbers from overflowing.
        if (ok && current >= 2 && current < 1000000) {
            base = match.captured(1);
            next = current + 1;
        }
    }
    const QString tail = QStringLiteral(" (%1)").arg(next);
    // The limit counts UTF-8 bytes, not characters. A base of 63 ASCII letters with " (2)" has
    // room for 59, so it loses four.
    const qsizetype room = kMaxLabelBytes - tail.toUtf8().size();
    while (!base.isEmpty() && base.toUtf8().size() > room) {
        // A character outside the basic plane takes two UTF-16 units; both go together, as half a
        // pair would not encode to valid UTF-8.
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
    static constexpr ErrorWording wording{
        "discoveryError: DefunctConnection — %1: the Avahi daemon connection was lost (%2)",
        "discoveryError: %1 refused by the Avahi daemon (%2), error 4",
        "discoveryError: NoAuth — %1 refused by the Avahi daemon (%2)",
        "discoveryError: %1 failed (%2)",
    };
    return wordError(wording, avahiError, what);
}

QString broadcastErrorText(int avahiError, const QString& what) {
    static constexpr ErrorWording wording{
        "broadcastError: daemon connection lost — %1 (%2)",
        "broadcastError: %1 refused by the Avahi daemon (%2), error: 4",
        "broadcastError: PolicyDenied — %1 refused by the Avahi daemon (%2)",
        "broadcastError: %1 failed (%2)",
    };
    return wordError(wording, avahiError, what);
}

} // namespace tovrin::avahi
