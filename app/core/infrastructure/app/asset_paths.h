#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Finds the files that ship beside the program (icons, the translation catalogue, documents), named
// by their relative asset path such as "assets/icons/x.svg". An installed program has them in its own
// folder. A program run from a build folder may find a stale copy or none there, so each folder above
// the program's is tried in turn, which reaches the source tree's assets.
class AssetPaths {
public:
    // The absolute path of the existing file, or an empty text when the file is nowhere to be found
    // or the name is not a plain relative path under "assets/" (absolute, empty, or with "..").
    static QString resolve(const QString& assetPath);

    // Makes the search start at another folder than the program's (tests only); none restores it.
    static void setProgramDirOverride(const std::optional<QString>& dir);
};

} // namespace tovrin
