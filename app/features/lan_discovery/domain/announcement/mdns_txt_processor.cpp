#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"

#include "core/domain/services/runtime/clock.h"
#include "features/lan_discovery/domain/announcement/project_manifest_hash.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tovrin {

namespace {

// Entries "key:value" with the highest value first; equal values keep the map's (key) order.
QStringList entriesByValueDescending(const ProjectCounts& counts) {
    QList<std::pair<QString, qint64>> entries;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        entries.append({it.key(), it.value()});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList rendered;
    for (const auto& [key, value] : entries) {
        rendered.append(key + QLatin1Char(':') + QString::number(value));
    }
    return rendered;
}

QStringList busiestFirst(const QStringList& projectIds, const std::optional<ProjectCounts>& counts) {
    if (!counts || counts->isEmpty()) {
        return projectIds;
    }
    QStringList sorted = projectIds;
    std::stable_sort(sorted.begin(), sorted.end(), [&counts](const QString& a, const QString& b) {
        return counts->value(a, 0) > counts->value(b, 0);
    });
    return sorted;
}

bool isPrintableAsciiKey(const QString& key) {
    if (key.isEmpty()) {
        return false;
    }
    return std::all_of(key.cbegin(), key.cend(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7e && c != QLatin1Char('='); });
}

// The comma-separated entries of a list value that split on ":" into exactly two parts.
QList<std::pair<QString, QString>> colonPairs(const QString& value) {
    QList<std::pair<QString, QString>> pairs;
    for (const QString& entry : value.split(QLatin1Char(','))) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() == 2) {
            pairs.append({parts[0], parts[1]});
        }
    }
    return pairs;
}

std::optional<qint64> parseInteger(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

int MdnsTxtProcessor::utf8Length(const QString& text) {
    // Counted without encoding: this runs for every piece of every record built. A lone surrogate
    // counts as the 3 bytes of the replacement character, never less than it is written as.
    int length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            length += 1;
        } else if (u < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            length += 4;
            ++i;
        } else {
            length += 3;
        }
    }
    return length;
}

QString MdnsTxtProcessor::fitList(const QString& key, const QStringList& items) {
    const int budget = kStringBudget - utf8Length(key);
    if (items.isEmpty() || budget <= 0) {
        return {};
    }
    QString value;
    int length = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString piece = i == 0 ? items[i] : QLatin1Char(',') + items[i];
        const int pieceLength = utf8Length(piece);
        if (length + pieceLength > budget) {
            break;
        }
        value += piece;
        length += pieceLength;
    }
    return value;
}

QString MdnsTxtProcessor::fitValue(const QString& key, const QString& value) {
    const int budget = kStringBudget - utf8Length(key);
    if (budget <= 0) {
        return {};
    }
    if (utf8Length(value) <= budget) {
        return value;
    }
    // Cut between user-perceived characters, so neither a surrogate pair nor a combining sequence
    // is split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
    qsizetype cut = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        if (utf8Length(value.left(next)) > budget) {
            break;
        }
        cut = next;
    }
    return value.left(cut);
}

MdnsTxtAttributes MdnsTxtProcessor::buildAttributes(const LocalDeviceInfo& info, Clock& clock,
                                                    const QList<ExtraKey>& extraKeys) {
    MdnsTxtAttributes attributes;
    const auto put = [&attributes](const QString& key, const QString& value) { attributes.append({key, value}); };
    const auto putList = [&put](const QString& key, const QStringList& items) {
        const QString fitted = fitList(key, items);
        if (!fitted.isEmpty()) {
            put(key, fitted);
        }
    };

    put(QStringLiteral("device_id"), fitValue(QStringLiteral("device_id"), info.deviceId()));
    put(QStringLiteral("user_id"), fitValue(QStringLiteral("user_id"), info.userId()));
    put(QStringLiteral("device_name"), fitValue(QStringLiteral("device_name"), info.deviceName()));
    putList(QStringLiteral("project_ids"), busiestFirst(info.availableProjectIds(), info.changelogCounts()));
    put(QStringLiteral("schema_ver"), QString::number(LocalDeviceInfo::kSchemaVersion));
    const QString now = QString::number(clock.now().millisecondsSinceEpoch());
    put(QStringLiteral("ts"), now);
    put(QStringLiteral("ann_epoch"), now);
    put(QStringLiteral("proj_hash"), ProjectManifestHash::fromProjectIds(info.availableProjectIds()));
    if (!info.localIpAddress().isEmpty()) {
        put(QStringLiteral("ip_addr"), fitValue(QStringLiteral("ip_addr"), info.localIpAddress()));
    }
    put(QStringLiteral("ws_port"), QString::number(info.wsPort()));
    if (info.pinnedDeviceId()) {
        put(QStringLiteral("pinned_device_id"), fitValue(QStringLiteral("pinned_device_id"), *info.pinnedDeviceId()));
    }
    if (info.pinnedDevicesByProject()) {
        QStringList entries;
        // The map is ordered by project id in code units.
        for (auto it = info.pinnedDevicesByProject()->cbegin(); it != info.pinnedDevicesByProject()->cend(); ++it) {
            if (!info.pinnedDeviceId() || it.value() != *info.pinnedDeviceId()) {
                entries.append(it.key() + QLatin1Char(':') + it.value());
            }
        }
        putList(QStringLiteral("pinned_devs"), entries);
    }
    QStringList secondary;
    for (const QString& address : info.candidateIpAddresses()) {
        if (!address.isEmpty() && address != info.localIpAddress()) {
            secondary.append(address);
        }
    }
    putList(QStringLiteral("ip_addr2"), secondary);
    if (info.changelogCounts() && !info.changelogCounts()->isEmpty()) {
        putList(QStringLiteral("cl_counts"), entriesByValueDescending(*info.changelogCounts()));
    }
    if (info.lastChangeAt()) {
        put(QStringLiteral("last_change_at"), QString::number(*info.lastChangeAt()));
    }
    if (info.localMaxIndex() && !info.localMaxIndex()->isEmpty()) {
        putList(QStringLiteral("cl_lmax"), entriesByValueDescending(*info.localMaxIndex()));
    }
    if (info.changelogDeviceId() && !info.changelogDeviceId()->isEmpty()) {
        put(QStringLiteral("cl_dev_id"), fitValue(QStringLiteral("cl_dev_id"), *info.changelogDeviceId()));
    }
    if (info.changelogDeviceIdLegacy() && !info.changelogDeviceIdLegacy()->isEmpty()) {
        put(QStringLiteral("cl_dev_id_leg"),
            fitValue(QStringLiteral("cl_dev_id_leg"), *info.changelogDeviceIdLegacy()));
    }

    for (const ExtraKey& extra : extraKeys) {
        const bool taken = std::any_of(attributes.cbegin(), attributes.cend(),
                                       [&extra](const auto& attribute) { return attribute.first == extra.key; });
        if (!taken && isPrintableAsciiKey(extra.key)) {
            putList(extra.key, extra.items);
        }
    }
    return attributes;
}

QString MdnsTxtProcessor::stripCollisionSuffix(const QString& serviceName) {
    // Most names carry no suffix; only those ending in ")" need the pattern.
    if (!serviceName.endsWith(QLatin1Char(')'))) {
        return serviceName;
    }
    static const QRegularExpression suffix(QStringLiteral("\\s*\\(\\d+\\)$"));
    QString stripped = serviceName;
    const QRegularExpressionMatch match = suffix.match(serviceName);
    if (match.hasMatch()) {
        stripped.truncate(match.capturedStart());
    }
    return stripped;
}

QStringList MdnsTxtProcessor::parseCandidateIps(const QString& primary, const std::optional<QString>& ipAddr2,
                                                const QStringList& resolverAddresses) {
    QStringList candidates;
    const auto add = [&candidates](const QString& raw) {
        const QString address = raw.trimmed();
        if (address.size() <= kMaxAddressLength && isDialableIpv4(address) && !candidates.contains(address)) {
            candidates.append(address);
        }
    };
    add(primary);
    if (ipAddr2) {
        for (const QString& entry : ipAddr2->split(QLatin1Char(','))) {
            add(entry);
        }
    }
    for (const QString& address : resolverAddresses) {
        add(address);
    }
    return candidates;
}

std::optional<ProjectCounts> MdnsTxtProcessor::parseChangelogCounts(const std::optional<QString>& clCounts,
                                                                    const std::optional<QString>& changelogCount,
                                                                    const QStringList& projectIds) {
    if (const auto parsed = parseLocalMaxIndex(clCounts)) {
        return parsed;
    }
    if (changelogCount && !projectIds.isEmpty()) {
        if (const auto count = parseInteger(*changelogCount)) {
            return ProjectCounts{{projectIds.first(), *count}};
        }
    }
    return std::nullopt;
}

std::optional<ProjectPins> MdnsTxtProcessor::parsePinnedDevicesByProject(const std::optional<QString>& pinnedDevs) {
    if (!pinnedDevs || pinnedDevs->isEmpty()) {
        return std::nullopt;
    }
    ProjectPins pins;
    for (const auto& [project, device] : colonPairs(*pinnedDevs)) {
        if (!project.isEmpty() && !device.isEmpty()) {
            pins.insert(project, device);
        }
    }
    return pins.isEmpty() ? std::nullopt : std::optional<ProjectPins>(pins);
}

std::optional<ProjectCounts> MdnsTxtProcessor::parseLocalMaxIndex(const std::optional<QString>& clLmax) {
    if (!clLmax || clLmax->isEmpty()) {
        return std::nullopt;
    }
    ProjectCounts values;
    for (const auto& [project, number] : colonPairs(*clLmax)) {
        if (const auto value = parseInteger(number)) {
            values.insert(project, *value);
        }
    }
    return values.isEmpty() ? std::nullopt : std::optional<ProjectCounts>(values);
}

bool MdnsTxtProcessor::isPlausibleAddress(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxAddressLength) {
        return false;
    }
    QHostAddress parsed;
    return parsed.setAddress(trimmed);
}

} // namespace tovrin
