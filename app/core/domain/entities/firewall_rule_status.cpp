/*
 * Converts a firewall status to log data and reads one from the host's reply. fromMap goes through
 * the read helpers, which share field, so an absent key and a null one count alike; flags, single
 * texts and the integer are strict about type, while lists are lenient. toDataMap writes a
 * shortened map that leaves out values with nothing to tell, and toString wraps it as text. The
 * inboundOpen entry is computed on writing and not read back.
 */
#include "core/domain/entities/firewall_rule_status.h"

#include "core/error/exceptions.h"
#include "core/util/json.h"

#include <cstdint>
#include <limits>

namespace tovrin {

namespace {

Json listToJson(const QStringList& list) {
    // Starting from an array keeps an empty list as [] instead of null.
    Json array = Json::array();
    for (const QString& item : list) {
        array.push_back(item);
    }
    return array;
}

const Json* field(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return nullptr;
    }
    // Points into the map, so it is valid only while the map lives unchanged.
    return &*it;
}

FormatException wrongStatusType(const char* key, const char* expected) {
    return FormatException(
        QStringLiteral("FirewallRuleStatus.%1 must be %2").arg(QLatin1String(key), QLatin1String(expected)));
}

bool readBool(const Json& map, const char* key, bool fallback) {
    const Json* value = field(map, key);
    if (value == nullptr) {
        return fallback;
    }
    // No conversion is tried: 1 or "true" throws.
    if (!value->is_boolean()) {
        throw wrongStatusType(key, "a boolean");
    }
    return value->get<bool>();
}

QStringList readTexts(const Json& map, const char* key) {
    QStringList texts;
    const Json* value = field(map, key);
    if (value == nullptr || !value->is_array()) {
        return texts;
    }
    for (const Json& element : *value) {
        // ["a", 5, "b"] gives a and b; the number is skipped without an error.
        if (element.is_string()) {
            texts.append(QString::fromStdString(element.get<std::string>()));
        }
    }
    return texts;
}

std::optional<QString> readStatusText(const Json& map, const char* key) {
    const Json* value = field(map, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw wrongStatusType(key, "a text");
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> readInteger(const Json& map, const char* key) {
    const Json* value = field(map, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The unsigned case comes first because is_number_integer also accepts unsigned values, and
    // get<qint64> would turn 9223372036854775808, one above the maximum, into a negative number.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            throw wrongStatusType(key, "a 64-bit integer");
        }
        return static_cast<qint64>(number);
    }
    // Refuses floating-point numbers too, even whole ones such as 3.0.
    if (!value->is_number_integer()) {
        throw wrongStatusType(key, "an integer");
    }
    return value->get<qint64>();
}

// The firewall is off, or the rule is present and nothing blocks it.
bool isInboundOpen(const FirewallRuleStatus& status) {
    // With the firewall off the other flags do not count, so this is true even with
    // blockAllInbound set. Third-party firewalls are not considered.
    return !status.firewallEnabled || (status.present && !status.blockedByRule && !status.blockAllInbound);
}

} // namespace

Json FirewallRuleStatus::toDataMap() const {
    // Only what tells something: flags when set, lists when not empty, texts when present.
    Json map{{"present", present}, {"added", added}, {"inboundOpen", isInboundOpen(*this)}};
    if (blockedByRule) {
        map["blockedByRule"] = true;
        // A blockRepairable of false without blockedByRule is not written, so fromMap would read
        // it back as true.
        map["blockRepairable"] = blockRepairable;
    }
    if (!blockingRules.isEmpty()) {
        map["blockingRules"] = listToJson(blockingRules);
    }
    if (removedBlockingRules) {
        map["removedBlockingRules"] = true;
    }
    if (blockAllInbound) {
        map["blockAllInbound"] = true;
    }
    if (!firewallEnabled) {
        // Written only when off, since fromMap takes a missing key as on.
        map["firewallEnabled"] = false;
    }
    if (!thirdPartyFirewalls.isEmpty()) {
        map["thirdPartyFirewalls"] = listToJson(thirdPartyFirewalls);
    }
    // Generic because the optionals hold either QString or qint64.
    const auto putPresent = [&map](const char* key, const auto& value) {
        if (value) {
            map[key] = *value;
        }
    };
    putPresent("programPath", programPath);
    putPresent("programPathFinal", programPathFinal);
    putPresent("currentProfiles", currentProfiles);
    putPresent("inspection", inspection);
    putPresent("allowSource", allowSource);
    if (uacDeclined) {
        map["uacDeclined"] = true;
    }
    putPresent("error", error);
    return map;
}

QString FirewallRuleStatus::toString() const {
    return QStringLiteral("FirewallRuleStatus(") + toJsonText(toDataMap()) + u')';
}

FirewallRuleStatus FirewallRuleStatus::fromMap(const Json& map) {
    if (!map.is_object()) {
        throw FormatException(QStringLiteral("FirewallRuleStatus must be read from an object"));
    }
    FirewallRuleStatus status;
    // The fallbacks repeat the member defaults, so an empty object yields a default status, which
    // toDataMap writes as present, added and inboundOpen, all false.
    status.present = readBool(map, "present", false);
    status.added = readBool(map, "added", false);
    status.uacDeclined = readBool(map, "uacDeclined", false);
    status.blockedByRule = readBool(map, "blockedByRule", false);
    status.blockRepairable = readBool(map, "blockRepairable", true);
    status.blockingRules = readTexts(map, "blockingRules");
    status.removedBlockingRules = readBool(map, "removedBlockingRules", false);
    status.blockAllInbound = readBool(map, "blockAllInbound", false);
    status.firewallEnabled = readBool(map, "firewallEnabled", true);
    status.thirdPartyFirewalls = readTexts(map, "thirdPartyFirewalls");
    status.programPath = readStatusText(map, "programPath");
    status.programPathFinal = readStatusText(map, "programPathFinal");
    status.currentProfiles = readInteger(map, "currentProfiles");
    status.inspection = readStatusText(map, "inspection");
    status.allowSource = readStatusText(map, "allowSource");
    status.error = readStatusText(map, "error");
    return status;
}

} // namespace tovrin
