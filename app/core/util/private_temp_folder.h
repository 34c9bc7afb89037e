#pragma once

#include <QString>

namespace tovrin {

// Creates a new folder "<prefix><six random characters>" inside root, readable only by this user, that
// stays after the call; returns its path. Throws TovrinException when it cannot be created.
QString createPrivateTempFolder(const QString& root, const QString& prefix);

} // namespace tovrin
