// Fuzz entry of the mDNS packet reader: decode, pick out the service instances, read their TXT
// strings and parse them as announcements, and check that what decodes also re-encodes stably. Built
// as a libFuzzer target with clang; the seed corpus beside it runs through the same function as a test.

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class DnsFuzzWallClock final : public tovrin::WallClock {
public:
    tovrin::DateTime now() const override { return tovrin::DateTime::utc(2026, 1, 1); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovrin;
    const QByteArrayView packet(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto decoded = DnsMessageCodec::decode(packet);
    if (decoded.isLeft()) {
        return 0;
    }
    HlcClock clock(std::make_shared<DnsFuzzWallClock>());
    MdnsAttributeCache cache;
    for (const MdnsServiceEntry& entry : serviceEntriesFrom(decoded.right(), velkSyncServiceType())) {
        const DnsTxtAttributes read = attributesFromTxtStrings(entry.txt);
        const std::optional<QString> host = entry.ipv4Addresses.isEmpty()
                                                ? std::nullopt
                                                : std::optional<QString>(entry.ipv4Addresses.first().toString());
        const QString instance = QString::fromUtf8(entry.instance.labels().value(0));
        (void)MdnsAnnouncementParser::parse(read.attributes, clock, host, cache, std::nullopt, *AppLogger::discovery(),
                                            {}, entry.port, instance);
    }
    // A decoded message always re-encodes, and its encoding is a fixed point.
    const QByteArray once = DnsMessageCodec::encode(decoded.right());
    const auto again = DnsMessageCodec::decode(once);
    if (again.isLeft() || DnsMessageCodec::encode(again.right()) != once) {
        std::abort();
    }
    return 0;
}
