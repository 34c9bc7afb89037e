#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tovrin {

class SyncConstants {
public:
    // The object types each schema version added, in order; version 3 added none.
    static const std::map<int, QStringList>& supportedObjectTypesByVersion();

    // The object types a session of `version` exchanges, in order of first appearance; nothing (no
    // restriction) below version 2. Versions above the newest are read as the newest.
    static std::optional<QStringList> objectTypesForVersion(int version);
};

} // namespace tovrin
