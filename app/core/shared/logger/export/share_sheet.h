#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

// The system's way of handing files to another program or person. Completes once the files were
// offered; whether the user finished or cancelled is not reported. Throws when the offer fails.
class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    virtual QCoro::Task<void> shareFiles(QStringList paths, QString subject) = 0;
};

} // namespace tovrin
