// Fuzz entry of the sync frame reader: one frame through the socket's frame rule and the envelope, as
// text and as bytes; the frame's readers; every change-record map it carries (and the frame itself) through
// the wire map. What decodes must re-encode to a fixed point, and a record read from the wire must read
// back the same from its own map. Built as a libFuzzer target with clang; the seed corpus beside it runs
// through the same function as a test.

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class SyncFuzzWallClock final : public tovrin::WallClock {
public:
    tovrin::DateTime now() const override { return tovrin::DateTime::utc(2026, 1, 1); }
};

const tovrin::DateTime kSyncFuzzNow = tovrin::DateTime::utc(2026, 1, 1);

void syncFuzzRecord(const tovrin::SyncChangelogMapper& mapper, const tovrin::Json& map) {
    using namespace tovrin;
    const std::optional<ChangelogEntry> read = mapper.fromMap(map);
    if (!read) {
        return;
    }
    std::optional<ChangelogEntry> again = mapper.fromMap(SyncChangelogMapper::toMap(*read));
    if (!again) {
        std::abort();
    }
    again->receivedAt = read->receivedAt;
    if (!(*again == *read)) {
        std::abort();
    }
}

void syncFuzzFrame(const tovrin::WsChangelogMessage& message, const tovrin::SyncChangelogMapper& mapper) {
    using namespace tovrin;
    // A decoded frame re-encodes, and its encoding is a fixed point.
    const QString once = message.toJson();
    const WsChangelogMessage reread = WsChangelogMessage::fromJson(once, kSyncFuzzNow);
    if (reread.toJson() != once) {
        std::abort();
    }
    try {
        (void)message.readChangelog();
    } catch (const FormatException&) {
    }
    try {
        (void)message.readErrorMessage();
    } catch (const FormatException&) {
    }
    try {
        (void)message.readFileTransfer();
    } catch (const FormatException&) {
    }
    (void)message.hasValidSignature(QByteArray(32, 'k'));
    if (const Json* payload = message.payload()) {
        const auto changelogs = payload->find("changelogs");
        if (changelogs != payload->end() && changelogs->is_array()) {
            for (const Json& map : *changelogs) {
                syncFuzzRecord(mapper, map);
            }
        }
        syncFuzzRecord(mapper, *payload);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovrin;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const SyncChangelogMapper mapper(std::make_shared<HlcClock>(std::make_shared<SyncFuzzWallClock>()),
                                     AppLogger::sync());
    // As bytes: strict UTF-8 through the frame rule, then the envelope.
    try {
        if (const std::optional<Json> value = parseWsFrame(bytes)) {
            syncFuzzRecord(mapper, *value);
            syncFuzzFrame(WsChangelogMessage::fromValue(*value, kSyncFuzzNow), mapper);
        }
    } catch (const FormatException&) {
    }
    // As the text a socket hands over.
    try {
        syncFuzzFrame(WsChangelogMessage::fromJson(QString::fromUtf8(bytes), kSyncFuzzNow), mapper);
    } catch (const FormatException&) {
    }
    return 0;
}
