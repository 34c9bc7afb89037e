/*
 * Works out which IPv4 addresses this device may announce to peers on the LAN. resolveLocalIps
 * calls gatherCandidates, repeats it after short waits while nothing is found, and reports to the
 * shared saturation state whether an address exists. gatherCandidates reads the interface source
 * afresh each time and applies the static name and address rules, which hold no state. Between
 * calls the service remembers the last good result and the last rejected Wi-Fi address, and both
 * serve only logging here. Failures are logged and end in an empty list.
 */
#include "features/lan_discovery/data/services/network_info_service_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/network/system_network_interface_source.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <array>

namespace tovrin {

namespace {

const QString kNetworkInfoTag = QStringLiteral("NetworkInfo");

// Virtual-machine, container, tunnel and host-only adapters.
constexpr std::array<const char*, 16> kVirtualNameFragments{
    "loopback", "virtual", "veth",       "parallels", "hyper-v", "vmware", "vmnet",     "docker",
    "wsl",      "vboxnet", "virtualbox", "virbr",     "vnic",    "utun",   "bridge100", "*"};
// Cellular modems.
constexpr std::array<const char*, 7> kCellularNamePrefixes{"rmnet", "ccmni", "pdp_ip", "wwan", "seth_", "epdg", "ims"};
// IPv4-over-IPv6 translation.
constexpr std::array<const char*, 2> kTranslationNameFragments{"clat", "v4-"};
constexpr std::array<const char*, 7> kPreferredNameFragments{"wi-fi", "wifi", "wlan", "ethernet", "eth0", "en0", "en1"};
// Left out of the candidates besides the ranges no peer dials: a second Parallels network, the
// documentation and benchmarking ranges, and Windows' hotspot address.
constexpr std::array<const char*, 6> kExtraVirtualPrefixes{"10.211.56.", "192.0.2.", "198.51.100.",
                                                           "203.0.113.", "198.18.",  "198.19."};

// Plain substring match without wildcards, so the "*" fragment matches only a name that holds an
// asterisk. The comparison is case-sensitive and the fragments are lower case, so callers must
// lower the name first.
template <std::size_t N>
bool networkNameContainsAny(const QString& lowerName, const std::array<const char*, N>& fragments) {
    for (const char* fragment : fragments) {
        if (lowerName.contains(QLatin1String(fragment))) {
            return true;
        }
    }
    return false;
}

} // namespace

NetworkInfoServiceImpl::NetworkInfoServiceImpl(std::shared_ptr<NetworkInterfaceSource> source,
                                               std::shared_ptr<MdnsSaturationState> saturationState,
                                               std::shared_ptr<Scheduler> scheduler)
    : m_source(std::move(source)), m_log(AppLogger::network()), m_saturationState(std::move(saturationState)),
      m_scheduler(std::move(scheduler)) {}

bool NetworkInfoServiceImpl::isVirtualAdapterName(const QString& interfaceName) {
    return networkNameContainsAny(interfaceName.toLower(), kVirtualNameFragments);
}

// Cellular names must match at the start, as a short one such as "ims" could otherwise hit inside
// an unrelated name. Virtual and translation fragments match anywhere: "v4-rmnet0" escapes the
// "rmnet" prefix but is caught by "v4-".
bool NetworkInfoServiceImpl::isExcludedInterfaceName(const QString& interfaceName) {
    const QString lower = interfaceName.toLower();
    for (const char* prefix : kCellularNamePrefixes) {
        if (lower.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return networkNameContainsAny(lower, kVirtualNameFragments) ||
           networkNameContainsAny(lower, kTranslationNameFragments);
}

// This only ranks an interface and does not admit it. "vEthernet (WSL)" is preferred because it
// contains "ethernet", yet it yields no candidate, since "veth" and "wsl" exclude it. The name is
// a second chance for interfaces whose kind the source reports as other.
bool NetworkInfoServiceImpl::isPreferredInterface(const LocalNetworkInterface& networkInterface) {
    return networkInterface.kind != NetworkInterfaceKind::other ||
           networkNameContainsAny(networkInterface.name.toLower(), kPreferredNameFragments);
}

bool NetworkInfoServiceImpl::isInVirtualRange(const QString& address) {
    if (isUndialableRangeIpv4(address) || address == QStringLiteral("192.168.137.1")) {
        return true;
    }
    for (const char* prefix : kExtraVirtualPrefixes) {
        if (address.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

bool NetworkInfoServiceImpl::isExcludedAddress(const QString& address) {
    // Not dialable covers loopback, link-local and 0.x as well as anything that is no plain IPv4 text.
    return !isDialableIpv4(address) || isInVirtualRange(address);
}

// The first gathering runs at once, and up to three more follow at 300 ms intervals, so an empty
// result takes at least 900 ms of waiting. An empty list means that there is nothing to announce.
// The caller is not told why, as the reason goes to the log alone.
QCoro::Task<QStringList> NetworkInfoServiceImpl::resolveLocalIps() {
    try {
        Gathering gathering = gatherCandidates();
        // An address often arrives a moment after the interface comes up.
        for (int round = 1; gathering.candidates.isEmpty() && round < kMaxGatherings; ++round) {
            auto wait = m_scheduler->delay(kGatherRetryDelay);
            co_await std::move(wait);
            gathering = gatherCandidates();
        }
        const bool found = !gathering.candidates.isEmpty();
        // Reported once, after the last gathering, so that an address arriving during the retries
        // is not first noted as missing.
        m_saturationState->noteLocalAddress(found);
        if (found) {
            // Replaced only by a non-empty result, so it survives an outage and lets the warning
            // below name the addresses that were lost.
            m_lastKnownGood = gathering.candidates;
            m_log->d(QStringLiteral("Candidate IPs: ") + gathering.candidates.join(QStringLiteral(", ")), Json(),
                     kNetworkInfoTag);
            co_return gathering.candidates;
        }
        // Announcing an address this device no longer has would send peers to a dead end (or to
        // another machine that took the address over).
        if (!m_lastKnownGood.isEmpty()) {
            m_log->w(QStringLiteral("No routable local address — refusing to announce last-known-good"),
                     Json{{"lastKnownGood", m_lastKnownGood.join(QStringLiteral(", "))}}, {}, kNetworkInfoTag);
        } else if (!gathering.virtualFallback) {
            m_log->w(QStringLiteral("Could not determine local IP address"), Json(), {}, kNetworkInfoTag);
        } else {
            m_log->w(QStringLiteral("No routable local address — refusing to announce virtual fallback"),
                     Json{{"vmFallback", *gathering.virtualFallback}}, {}, kNetworkInfoTag);
        }
        co_return QStringList();
    } catch (...) {
        m_log->e(QStringLiteral("Network error"), Json(), LogError(std::current_exception()), kNetworkInfoTag);
        // The result is empty, so the stack has no local address either.
        m_saturationState->noteLocalAddress(false);
        co_return QStringList();
    }
}

NetworkInfoServiceImpl::Gathering NetworkInfoServiceImpl::gatherCandidates() {
    const std::optional<QString> wifi = m_source->wifiIpv4Address();
    const QList<LocalNetworkInterface> interfaces = m_source->ipv4Interfaces();
    // Name and address must both pass. An ordinary address on a virtual adapter is rejected, and
    // so is an excluded range on an adapter with an ordinary name.
    const auto counts = [](const LocalNetworkInterface& networkInterface, const QString& address) {
        return !isExcludedInterfaceName(networkInterface.name) && !isExcludedAddress(address);
    };

    // Collected before the Wi-Fi address is looked at, because that address is accepted only if
    // one of these interfaces owns it.
    QStringList realAddresses;
    for (const LocalNetworkInterface& networkInterface : interfaces) {
        for (const QString& address : networkInterface.ipv4Addresses) {
            if (counts(networkInterface, address) && !realAddresses.contains(address)) {
                realAddresses.append(address);
            }
        }
    }

    Gathering result;
    if (wifi && !wifi->isEmpty()) {
        if (realAddresses.contains(*wifi)) {
            m_log->d(QStringLiteral("Got local IP address: ") + *wifi + QStringLiteral(" (Wi-Fi)"), Json(),
                     kNetworkInfoTag);
            result.candidates.append(*wifi);
        } else if (wifi != m_lastForeignWifiAddress) {
            // Some platforms report the address of a hotspot or virtual adapter as the Wi-Fi address.
            m_lastForeignWifiAddress = wifi;
            m_log->d(QStringLiteral("getWifiIP returned an address not owned by any real interface — ignoring for "
                                    "LAN candidates"),
                     Json{{"wifiIP", *wifi}, {"realAddresses", realAddresses.join(QStringLiteral(", "))}},
                     kNetworkInfoTag);
        }
    }

    for (const LocalNetworkInterface& networkInterface : interfaces) {
        m_log->d(QStringLiteral("Interface enumerated"),
                 Json{{"name", networkInterface.name},
                      {"addresses", networkInterface.ipv4Addresses.join(QStringLiteral(", "))},
                      {"isVirtual", isVirtualAdapterName(networkInterface.name)}},
                 kNetworkInfoTag);
    }

    QStringList preferred;
    QStringList others;
    for (const LocalNetworkInterface& networkInterface : interfaces) {
        const bool isPreferred = isPreferredInterface(networkInterface);
        for (const QString& address : networkInterface.ipv4Addresses) {
            if (counts(networkInterface, address)) {
                m_log->d(QStringLiteral("Got local IP address: ") + address + QStringLiteral(" (") +
                             networkInterface.name + QStringLiteral(")"),
                         Json(), kNetworkInfoTag);
                (isPreferred ? preferred : others).append(address);
            } else if (!result.virtualFallback && !address.startsWith(QStringLiteral("127."))) {
                result.virtualFallback = address;
            }
        }
    }
    // The Wi-Fi address turns up again here through its own interface and is skipped, which keeps
    // it in first place.
    for (const QString& address : preferred + others) {
        if (!address.isEmpty() && !result.candidates.contains(address)) {
            result.candidates.append(address);
        }
    }
    return result;
}

std::shared_ptr<NetworkInfoService> createNetworkInfoService(std::shared_ptr<MdnsSaturationState> saturationState,
                                                             std::shared_ptr<Scheduler> scheduler) {
    return std::make_shared<NetworkInfoServiceImpl>(std::make_shared<SystemNetworkInterfaceSource>(),
                                                    std::move(saturationState), std::move(scheduler));
}

} // namespace tovrin
