// Fuzz entry of the offer reader: one QR text. It never throws; an offer it accepts keeps at most four
// dialable addresses with the primary among them, a real port and a creation not after its expiry, and
// reads back the same from its own text.

#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "sharing_fuzz_entries.h"

#include <cstdlib>

int sharingOfferFuzzOne(const std::uint8_t* data, std::size_t size) {
    using namespace tovrin;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QrPayload> offer = QrPayload::fromQrString(text);
    if (!offer) {
        return 0;
    }
    const QStringList ips = offer->connectIps();
    if (ips.size() > QrPayload::kMaxConnectIps || !ips.contains(offer->ipAddress) || offer->port < 1 ||
        offer->port > 65535 || offer->createdAt.isAfter(offer->expiresAt)) {
        std::abort();
    }
    for (const QString& ip : ips) {
        if (!isDialableIpv4(ip)) {
            std::abort();
        }
    }
    if (QrPayload::fromQrString(offer->toQrString()) != offer) {
        std::abort();
    }
    return 0;
}

#ifdef TOVRIN_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return sharingOfferFuzzOne(data, size);
}
#endif
