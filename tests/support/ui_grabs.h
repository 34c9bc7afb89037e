#pragma once

#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <QWidget>

namespace tovrin::test {

// Saves a picture of the widget as <name>.png in the folder named by TOVRIN_UI_GRABS_DIR, so that people
// can look at new screens; does nothing when the variable is not set. Returns the path written, or "".
inline QString saveGrab(QWidget* widget, const QString& name) {
    const QString folder = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TOVRIN_UI_GRABS_DIR"));
    if (folder.isEmpty() || widget == nullptr) {
        return QString();
    }
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path) ? path : QString();
}

} // namespace tovrin::test
