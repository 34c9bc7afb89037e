// Fuzz entry of the joiner's frame reader: one frame's text through the sharing envelope; what decodes
// must re-encode to a fixed point, and every payload reader either reads it or refuses it with a
// format error.

#include "core/error/exceptions.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/db_sync_chunk.h"
#include "features/project_sharing/domain/entities/sharing_payloads.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "sharing_fuzz_entries.h"

#include <cstdlib>

namespace {

// A fixed instant in place of the clock. It is handed to both decodes below, so a frame that takes
// its time from it decodes to the same message again, and a given input gives the same result on
// each run.
const tovrin::DateTime kSharingFrameFuzzNow = tovrin::DateTime::utc(2026, 1, 1);

// Runs one payload reader and drops its result. Only FormatException counts as a refusal; another
// exception type leaves this function and ends the run as a failure.
template <typename Read>
void sharingFrameFuzzRead(const tovrin::Json& payload, Read read) {
    try {
        (void)read(payload);
    } catch (const tovrin::FormatException&) {
    }
}

} // namespace

int sharingFrameFuzzOne(const std::uint8_t* data, std::size_t size) {
    using namespace tovrin;
    // The size is passed on because the bytes need not end in a null. Invalid UTF-8 becomes
    // replacement characters instead of stopping the run here.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::optional<WsSyncMessage> message;
    try {
        message = WsSyncMessage::fromJson(text, kSharingFrameFuzzNow);
    } catch (const FormatException&) {
        // Refused input is a normal outcome, so it counts as a pass.
        return 0;
    }
    // The input itself need not be reproduced, since its spacing may differ from what is written.
    // What has to be stable is the first written text: reading it gives an equal message, and
    // writing that gives the same text again.
    const QString once = message->toJson();
    const WsSyncMessage reread = WsSyncMessage::fromJson(once, kSharingFrameFuzzNow);
    if (!(reread == *message) || reread.toJson() != once) {
        std::abort();
    }
    // Readers are tried whatever the message type says, so each one also meets payloads shaped for
    // another.
    if (const Json* payload = message->payload()) {
        sharingFrameFuzzRead(*payload, JoinRequestPayload::read);
        sharingFrameFuzzRead(*payload, JoinAcceptedPayload::read);
        sharingFrameFuzzRead(*payload, JoinRejectedPayload::read);
        sharingFrameFuzzRead(*payload, ChunkAckPayload::read);
        sharingFrameFuzzRead(*payload, DbSyncCompletePayload::read);
        sharingFrameFuzzRead(*payload, FileBeginPayload::read);
        sharingFrameFuzzRead(*payload, FileResumePayload::read);
        sharingFrameFuzzRead(*payload, FileChunkPayload::read);
        sharingFrameFuzzRead(*payload, FileAckPayload::read);
        sharingFrameFuzzRead(*payload, FilesCompletePayload::read);
        sharingFrameFuzzRead(*payload, SyncReadyPayload::read);
        sharingFrameFuzzRead(*payload, ResumeRequestPayload::read);
        sharingFrameFuzzRead(*payload, ResumeAcceptedPayload::read);
        // Wrapped in a lambda because fromPayload also accepts a shared payload, and an overloaded
        // name alone cannot be deduced as Read.
        sharingFrameFuzzRead(*payload, [](const Json& value) { return DbSyncChunk::fromPayload(value); });
        // The same payload through the shared form, which can take another path than the copy-free
        // Json reference above.
        try {
            (void)DbSyncChunk::fromPayload(message->sharedPayload());
        } catch (const FormatException&) {
        }
    }
    (void)isChangelogSyncMessageType(message->type());
    (void)JoinRejectionReason::fromCode(message->type());
    return 0;
}

#ifdef TOVRIN_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return sharingFrameFuzzOne(data, size);
}
#endif
