#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// The name of a template's next copy: "<base> (Copy N)" with N one above the highest number the
// owner's templates already use for that base.
class TemplateCopyName {
public:
    // The name without its last "(Copy n)" and any run of "(Copy)" after that, trimmed; the trimmed
    // name itself when nothing would be left.
    static QString extractBaseName(const QString& name);
    // existingNames are the names of the owner's templates. Throws std::overflow_error when the next
    // number does not fit a 64-bit signed integer.
    static QString computeNextCopyName(const QString& name, const QStringList& existingNames);
};

} // namespace tovrin
