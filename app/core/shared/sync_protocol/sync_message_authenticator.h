#pragma once

#include "core/util/date_time.h"
#include "core/util/json_fwd.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovrin {

// Signs and checks sync messages with the pairing key shared by two devices. Both sides must build
// the same canonical text bit for bit, so this is the only writer of it.
class SyncMessageAuthenticator {
public:
    // Keys shorter than this are refused: a stored key that is empty or cut short must never let a
    // forged request through.
    static constexpr qsizetype minimumKeyLength = 32;

    // Compact text of {"message_id", "payload", "timestamp", "type"} with every map ordered by key
    // (UTF-16 code units). Throws FormatException for a value that has no JSON text (NaN, infinity,
    // binary).
    static QString canonicalize(const std::optional<QString>& messageId, const Json& payload, const DateTime& timestamp,
                                const QString& type);

    // Base64 (44 characters) of HMAC-SHA256 over the UTF-8 bytes of the canonical text. Throws
    // StateError for a key shorter than minimumKeyLength.
    static QString sign(const QString& canonical, const QByteArray& key);

    // Compares in constant time; false for an empty signature or a short key, never throws for a
    // bad signature.
    static bool verify(const QString& canonical, const QString& signature, const QByteArray& key);
};

} // namespace tovrin
