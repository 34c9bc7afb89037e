/*
 * Builds the TXT record that announces this device and reads the list and number values of records
 * received from others. On the way out, buildAttributes takes its values from LocalDeviceInfo and
 * measures free text and lists in UTF-8 bytes together with their key, so a list loses whole items
 * from its end and a single text loses its last characters. On the way in, a malformed entry is
 * skipped, and a map value without one usable entry counts as absent. Both directions share one
 * static table of key texts, and no record state is kept between calls.
 */
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"

#include "core/domain/services/runtime/clock.h"
#include "features/lan_discovery/domain/announcement/project_manifest_hash.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringTokenizer>
#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tovrin {

namespace {

// Indexed by MdnsTxtKey. Literals, so every copy shares their data and none is allocated.
const std::array<QString, kMdnsTxtKeyCount>& txtKeyTable() {
    // The order has to match MdnsTxtKey: keyText uses the enum value as the index and keyOf turns
    // the index back into the enum. A missing entry would still compile and leave a null string at
    // the end.
    static const std::array<QString, kMdnsTxtKeyCount> keys = {
        QStringLiteral("device_id"),   QStringLiteral("user_id"),          QStringLiteral("device_name"),
        QStringLiteral("project_ids"), QStringLiteral("schema_ver"),       QStringLiteral("ts"),
        QStringLiteral("ann_epoch"),   QStringLiteral("proj_hash"),        QStringLiteral("ip_addr"),
        QStringLiteral("ws_port"),     QStringLiteral("pinned_device_id"), QStringLiteral("pinned_devs"),
        QStringLiteral("ip_addr2"),    QStringLiteral("cl_counts"),        QStringLiteral("last_change_at"),
        QStringLiteral("cl_lmax"),     QStringLiteral("cl_dev_id"),        QStringLiteral("cl_dev_id_leg"),
        QStringLiteral("invite_code"), QStringLiteral("changelog_count"),
    };
    return keys;
}

// The decimal form of a number, written into the caller's buffer.
QStringView decimalText(qint64 number, std::array<char16_t, 20>& buffer) {
    // Counted on the magnitude as unsigned, so the lowest qint64 has one too.
    quint64 magnitude = number < 0 ? 0 - static_cast<quint64>(number) : static_cast<quint64>(number);
    // Digits come lowest first, so the buffer is filled from its end. Its 20 units are just enough
    // for the lowest qint64: 19 digits and the "-".
    qsizetype start = buffer.size();
    // The body runs at least once, so 0 gives "0" and not an empty text.
    do {
        buffer[--start] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) {
        buffer[--start] = u'-';
    }
    // The view points into the caller's buffer and is good only until that buffer is written
    // again.
    return QStringView(buffer.data() + start, buffer.size() - start);
}

// Builds a list value item by item: the first item as it is, each later one after a ",", until one
// does not fit beside the key; that one and every item after it are left out. The value grows in a
// buffer of the budget's size: it never has more code units than UTF-8 bytes.
class TxtListFitter {
public:
    // The key "project_ids" has 11 bytes, so its list may take 253 - 11 = 242. A key of 253 bytes
    // or more leaves nothing, and the fitter starts out full.
    explicit TxtListFitter(const QString& key)
        : m_budget(MdnsTxtProcessor::kStringBudget - MdnsTxtProcessor::utf8Length(key)), m_full(m_budget <= 0) {}

    // One item made of the given parts, as if they were one text.
    void add(std::initializer_list<QStringView> parts) {
        // Staying full after the first miss keeps the value a prefix of the caller's order: a
        // short item of low rank never takes the place of a longer one ranked above it.
        if (m_full) {
            return;
        }
        // The comma and all parts are measured before anything is written, so an entry such as
        // "key:value" goes in whole or not at all. With a budget of 242 and 238 bytes used, a
        // 3-byte item still fits (238 + 1 + 3 = 242) and a 4-byte one does not.
        int length = m_items == 0 ? 0 : 1;
        for (const QStringView part : parts) {
            length += MdnsTxtProcessor::utf8Length(part);
        }
        if (m_length + length > m_budget) {
            m_full = true;
            return;
        }
        // Asks for the item count and not the size, so an empty first item still counts: ""
        // followed by "a" gives ",a".
        if (m_items > 0) {
            m_units[m_size++] = u',';
        }
        for (const QStringView part : parts) {
            std::copy(part.utf16(), part.utf16() + part.size(), m_units.begin() + m_size);
            m_size += part.size();
        }
        m_length += length;
        ++m_items;
    }
    void add(QStringView item) { add({item}); }

    QString value() const {
        return m_size == 0 ? QString() : QString(reinterpret_cast<const QChar*>(m_units.data()), m_size);
    }

private:
    int m_budget;
    bool m_full;
    // Bytes and code units are kept apart: m_length is the UTF-8 length held against the budget,
    // m_size the write position in UTF-16 units. An "é" adds 2 to the first and 1 to the second.
    int m_length = 0;
    int m_items = 0;
    qsizetype m_size = 0;
    // Left uninitialised; only the first m_size units hold text, and value() reads no further.
    std::array<char16_t, MdnsTxtProcessor::kStringBudget> m_units;
};

// Entries "key:value" with the highest value first; equal values keep the map's (key) order.
void addEntriesByValueDescending(TxtListFitter& fitter, const ProjectCounts& counts) {
    // Points at the map's own key instead of copying it, so the map must stay unchanged while the
    // entries are in use.
    struct Entry {
        const QString* key;
        qint64 value;
        qsizetype position;
    };
    QVarLengthArray<Entry, 16> entries;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        entries.append({&it.key(), it.value(), entries.size()});
    }
    // std::sort is not stable, so the position settles ties and the same map always gives the same
    // text: {a: 3, b: 7, c: 3} becomes "b:7,a:3,c:3". With the highest first, a full record loses
    // the lowest values.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.value != b.value ? a.value > b.value : a.position < b.position;
    });
    std::array<char16_t, 20> digits;
    for (const Entry& entry : entries) {
        // One digit buffer serves every entry because add() copies the parts before the next
        // number overwrites it.
        fitter.add({*entry.key, u":", decimalText(entry.value, digits)});
    }
}

// The projects busiest first; equal counts, and all of them without counts, keep the given order.
void addBusiestFirst(TxtListFitter& fitter, const QStringList& projectIds, const std::optional<ProjectCounts>& counts) {
    if (!counts || counts->isEmpty()) {
        for (const QString& id : projectIds) {
            fitter.add(id);
        }
        return;
    }
    struct Ranked {
        const QString* id;
        qint64 count;
        qsizetype position;
    };
    QVarLengthArray<Ranked, 16> ranked;
    for (const QString& id : projectIds) {
        // A project without a count ranks as 0: the ids a, b, c with the counts {c: 4} come out as
        // c, a, b.
        ranked.append({&id, counts->value(id, 0), ranked.size()});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.count != b.count ? a.count > b.count : a.position < b.position;
    });
    for (const Ranked& project : ranked) {
        fitter.add(*project.id);
    }
}

// The first "=" of a TXT string ends its key, so a key holding one would be read back as a shorter
// key with a different value.
bool isPrintableAsciiKey(const QString& key) {
    if (key.isEmpty()) {
        return false;
    }
    return std::all_of(key.cbegin(), key.cend(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7e && c != QLatin1Char('='); });
}

// Calls `use` with both parts of each comma-separated entry that splits on ":" into exactly two parts.
template <typename F>
void forEachColonPair(QStringView value, F&& use) {
    // The bound is "<=" so that the text after the last comma is visited too, even when it is
    // empty. From "a:1,b,c:2:3,d:4" only (a, 1) and (d, 4) are passed on. Either part may be
    // empty; the caller decides what that means.
    for (qsizetype start = 0; start <= value.size();) {
        qsizetype end = start;
        qsizetype colon = -1;
        int colons = 0;
        for (; end < value.size() && value[end] != u','; ++end) {
            if (value[end] == u':' && colons++ == 0) {
                colon = end;
            }
        }
        if (colons == 1) {
            use(value.sliced(start, colon - start), value.sliced(colon + 1, end - colon - 1));
        }
        start = end + 1;
    }
}

// Four decimal parts of 0 to 255 without leading zeros, the way IPv4 addresses are written: every
// address parser takes such a text as an address, so it needs no general parse.
bool isPlainDottedQuad(QStringView text) {
    int parts = 0;
    for (const QStringView part : QStringTokenizer(text, u'.')) {
        const bool digits = !part.isEmpty() && part.size() <= 3 &&
                            std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        // The length limit keeps toInt far from overflow. A part such as "010" is refused because
        // parsers differ on whether a leading zero means octal; isPlausibleAddress then leaves the
        // text to QHostAddress.
        if (++parts > 4 || !digits || (part.size() > 1 && part[0] == u'0') || part.toInt() > 255) {
            return false;
        }
    }
    return parts == 4;
}

} // namespace

const QString& MdnsTxtProcessor::keyText(MdnsTxtKey key) {
    return txtKeyTable()[static_cast<std::size_t>(key)];
}

std::optional<MdnsTxtKey> MdnsTxtProcessor::keyOf(QStringView text) {
    const auto& keys = txtKeyTable();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The match is exact and case-sensitive, so "TS" finds nothing.
        if (keys[i].size() == text.size() && keys[i] == text) {
            return static_cast<MdnsTxtKey>(i);
        }
    }
    return std::nullopt;
}

std::optional<MdnsTxtKey> MdnsTxtProcessor::keyOf(QByteArrayView utf8) {
    // The keys are ASCII, so a key's UTF-8 bytes are its code units one for one.
    const auto& keys = txtKeyTable();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Read as Latin-1, a byte above 0x7f becomes a character that no ASCII key contains, so
        // invalid UTF-8 needs no check of its own.
        if (keys[i].size() == utf8.size() && QLatin1StringView(utf8.data(), utf8.size()) == keys[i]) {
            return static_cast<MdnsTxtKey>(i);
        }
    }
    return std::nullopt;
}

int MdnsTxtProcessor::utf8Length(QStringView text) {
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
            // The 4 bytes cover both halves of the pair, so the low surrogate is stepped over;
            // otherwise it would be counted again as a lone one.
            length += 4;
            ++i;
        } else {
            length += 3;
        }
    }
    return length;
}

QString MdnsTxtProcessor::fitList(const QString& key, const QStringList& items) {
    TxtListFitter fitter(key);
    for (const QString& item : items) {
        fitter.add(item);
    }
    return fitter.value();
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
    // toNextBoundary gives -1 past the end, which ends the loop. Beside "device_name" 242 bytes
    // are left, so 81 "€" signs (243 bytes) are cut to 80 (240 bytes). If even the first character
    // is too long, the cut stays at 0 and the result is empty.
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
    using K = MdnsTxtKey;
    MdnsTxtAttributes attributes;
    attributes.reserve(kMdnsTxtKeyCount + extraKeys.size());
    // put writes its key even with an empty value, while putList drops the key when nothing
    // fitted. The device id, user id and name are therefore in every record.
    const auto put = [&attributes](K key, const QString& value) { attributes.append({keyText(key), value}); };
    const auto putFitted = [&put](K key, const QString& value) { put(key, fitValue(keyText(key), value)); };
    const auto putList = [&attributes](const QString& key, QString fitted) {
        if (!fitted.isEmpty()) {
            attributes.append({key, std::move(fitted)});
        }
    };

    putFitted(K::deviceId, info.deviceId());
    putFitted(K::userId, info.userId());
    putFitted(K::deviceName, info.deviceName());
    {
        // Ranked by the change counts, so when the ids do not all fit, the least busy projects are
        // the ones left out.
        TxtListFitter projects(keyText(K::projectIds));
        addBusiestFirst(projects, info.availableProjectIds(), info.changelogCounts());
        putList(keyText(K::projectIds), projects.value());
    }
    static const QString schemaVersion = QString::number(LocalDeviceInfo::kSchemaVersion);
    // Numbers skip the fitting: a qint64 has at most 20 characters, far fewer than any of the
    // fixed keys leaves free.
    put(K::schemaVer, schemaVersion);
    const QString now = QString::number(clock.now().millisecondsSinceEpoch());
    put(K::ts, now);
    put(K::annEpoch, now);
    // Hashed over all project ids and not over the fitted list above, so a receiver whose list was
    // shortened sees that the hash does not match it.
    put(K::projHash, ProjectManifestHash::fromProjectIds(info.availableProjectIds()));
    if (!info.localIpAddress().isEmpty()) {
        putFitted(K::ipAddr, info.localIpAddress());
    }
    put(K::wsPort, QString::number(info.wsPort()));
    if (info.pinnedDeviceId()) {
        putFitted(K::pinnedDeviceId, *info.pinnedDeviceId());
    }
    if (info.pinnedDevicesByProject()) {
        TxtListFitter pins(keyText(K::pinnedDevs));
        // The map is ordered by project id in code units.
        for (auto it = info.pinnedDevicesByProject()->cbegin(); it != info.pinnedDevicesByProject()->cend(); ++it) {
            // A pin equal to the global one is left out to save room: with the global pin X, {p1:
            // X, p2: Y} is sent as "p2:Y". So "pinned_devs" alone does not show every project's
            // pin; it has to be read together with "pinned_device_id".
            if (!info.pinnedDeviceId() || it.value() != *info.pinnedDeviceId()) {
                pins.add({it.key(), u":", it.value()});
            }
        }
        putList(keyText(K::pinnedDevs), pins.value());
    }
    {
        TxtListFitter secondary(keyText(K::ipAddr2));
        for (const QString& address : info.candidateIpAddresses()) {
            // The main address already went out as "ip_addr", and parseCandidateIps puts that one
            // first, so repeating it would only use up the budget.
            if (!address.isEmpty() && address != info.localIpAddress()) {
                secondary.add(address);
            }
        }
        putList(keyText(K::ipAddr2), secondary.value());
    }
    if (info.changelogCounts() && !info.changelogCounts()->isEmpty()) {
        TxtListFitter counts(keyText(K::clCounts));
        addEntriesByValueDescending(counts, *info.changelogCounts());
        putList(keyText(K::clCounts), counts.value());
    }
    if (info.lastChangeAt()) {
        put(K::lastChangeAt, QString::number(*info.lastChangeAt()));
    }
    if (info.localMaxIndex() && !info.localMaxIndex()->isEmpty()) {
        TxtListFitter indexes(keyText(K::clLmax));
        addEntriesByValueDescending(indexes, *info.localMaxIndex());
        putList(keyText(K::clLmax), indexes.value());
    }
    // An empty id is treated like an absent one here, whereas "pinned_device_id" is written
    // whenever the optional holds a value.
    if (info.changelogDeviceId() && !info.changelogDeviceId()->isEmpty()) {
        putFitted(K::clDevId, *info.changelogDeviceId());
    }
    if (info.changelogDeviceIdLegacy() && !info.changelogDeviceIdLegacy()->isEmpty()) {
        putFitted(K::clDevIdLeg, *info.changelogDeviceIdLegacy());
    }

    for (const ExtraKey& extra : extraKeys) {
        // Compares with what has been written so far, earlier extra keys included, so the first of
        // two equal extra keys wins. A fixed key that was skipped for lack of a value is not
        // taken, and an extra key of that name goes through.
        const bool taken = std::any_of(attributes.cbegin(), attributes.cend(),
                                       [&extra](const auto& attribute) { return attribute.first == extra.key; });
        if (!taken && isPrintableAsciiKey(extra.key)) {
            putList(extra.key, fitList(extra.key, extra.items));
        }
    }
    return attributes;
}

QString MdnsTxtProcessor::stripCollisionSuffix(const QString& serviceName) {
    // Most names carry no suffix; only those ending in ")" need the pattern.
    if (!serviceName.endsWith(QLatin1Char(')'))) {
        return serviceName;
    }
    // Removes one suffix at the very end: "a (2) (3)" becomes "a (2)", and "a (x)" stays as it is
    // because only digits count.
    static const QRegularExpression suffix(QStringLiteral("\\s*\\(\\d+\\)$"));
    QString stripped = serviceName;
    const QRegularExpressionMatch match = suffix.match(serviceName);
    if (match.hasMatch()) {
        stripped.truncate(match.capturedStart());
    }
    return stripped;
}

void MdnsTxtProcessor::addCandidateIp(QStringList& candidates, QStringView address) {
    const QStringView trimmed = address.trimmed();
    // The cheap tests first: the dialable test needs a string of its own.
    if (candidates.size() >= kMaxCandidateIps || trimmed.size() > kMaxAddressLength || candidates.contains(trimmed)) {
        return;
    }
    QString text = trimmed.toString();
    // Tested before it is added, so refused addresses do not use up any of the places in the list.
    if (isDialableIpv4(text)) {
        candidates.append(std::move(text));
    }
}

QStringList MdnsTxtProcessor::parseCandidateIps(const QString& primary, const std::optional<QString>& ipAddr2,
                                                const QStringList& resolverAddresses) {
    QStringList candidates;
    // The order decides who is dropped once the list is full: the resolver's addresses go first.
    // The primary must pass the same test, so the first candidate is not necessarily the primary.
    addCandidateIp(candidates, primary);
    if (ipAddr2) {
        for (const QStringView entry : QStringTokenizer(*ipAddr2, u',')) {
            addCandidateIp(candidates, entry);
        }
    }
    for (const QString& address : resolverAddresses) {
        addCandidateIp(candidates, address);
    }
    return candidates;
}

std::optional<ProjectCounts> MdnsTxtProcessor::parseChangelogCounts(const std::optional<QString>& clCounts,
                                                                    const std::optional<QString>& changelogCount,
                                                                    const QStringList& projectIds) {
    // "cl_counts" has the same "project:number" form as "cl_lmax", so one reader serves both.
    if (const auto parsed = parseLocalMaxIndex(clCounts)) {
        return parsed;
    }
    // Reached also when "cl_counts" is present but has no valid entry. The single number names no
    // project and is credited to the first one: "12" with the projects p1 and p2 gives {p1: 12}.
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
    forEachColonPair(*pinnedDevs, [&pins](QStringView project, QStringView device) {
        if (!project.isEmpty() && !device.isEmpty()) {
            // A repeated project replaces the earlier entry: "p1:d1,p1:d2" gives {p1: d2}.
            pins.insert(project.toString(), device.toString());
        }
    });
    return pins.isEmpty() ? std::nullopt : std::optional<ProjectPins>(std::move(pins));
}

std::optional<ProjectCounts> MdnsTxtProcessor::parseLocalMaxIndex(const std::optional<QString>& clLmax) {
    if (!clLmax || clLmax->isEmpty()) {
        return std::nullopt;
    }
    ProjectCounts values;
    forEachColonPair(*clLmax, [&values](QStringView project, QStringView number) {
        // A bad number costs only its own entry: "p1:5,p2:x,p3:7" gives {p1: 5, p3: 7}.
        if (const auto value = parseInteger(number)) {
            values.insert(project.toString(), *value);
        }
    });
    return values.isEmpty() ? std::nullopt : std::optional<ProjectCounts>(std::move(values));
}

std::optional<qint64> MdnsTxtProcessor::parseInteger(QStringView text) {
    // An optional "-" and 1 to 18 digits cannot overflow; anything else goes the general way.
    const QStringView digits = text.startsWith(u'-') ? text.sliced(1) : text;
    const bool plain = !digits.isEmpty() && digits.size() <= 18 &&
                       std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (plain) {
        qint64 value = 0;
        for (const QChar c : digits) {
            value = value * 10 + (c.unicode() - u'0');
        }
        // The lengths differ only when a leading "-" was taken off.
        return digits.size() == text.size() ? value : -value;
    }
    bool ok = false;
    // Takes the 19-digit numbers, a leading "+" and the malformed texts. A number beyond the
    // qint64 range gives none and is not clamped.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool MdnsTxtProcessor::isPlausibleAddress(const QString& address) {
    const QString trimmed = address.trimmed();
    // The length is checked first, so an overlong text from the network never reaches the address
    // parser.
    if (trimmed.isEmpty() || trimmed.size() > kMaxAddressLength) {
        return false;
    }
    if (isPlainDottedQuad(trimmed)) {
        return true;
    }
    QHostAddress parsed;
    // Parses IP literals only and looks up no host name. Passing means an address of either
    // family, not a dialable one; addCandidateIp makes that stricter test.
    return parsed.setAddress(trimmed);
}

} // namespace tovrin
