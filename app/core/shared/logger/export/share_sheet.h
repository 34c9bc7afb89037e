#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

// How a share ended: handed on (at least one file), or dismissed by the user.
enum class ShareResult { shared, dismissed };

// The system's way of handing files to another program or person. Completes once the user is done
// with the sheet, saying how it ended; the files may be removed from then on. Throws when the offer
// fails.
class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    virtual QCoro::Task<ShareResult> shareFiles(QStringList paths, QString subject) = 0;
};

} // namespace tovrin
