#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The local path a save dialog answered: a "file:" URL is taken as its local path; any other place (a URL
// of another scheme) cannot be written here and gives none.
std::optional<QString> localSaveDestination(const QString& chosen);

} // namespace tovrin
