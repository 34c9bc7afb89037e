#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace tovrin::test {

// Clicks a widget from inside a running event loop, the way a click from the window system arrives:
// whatever its handler deletes later is gone before the calls it queued after that run, exactly as in
// the application (QTest::mouseClick outside a loop lets those calls run first).
inline void clickInRunningLoop(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
    QEventLoop loop;
    const QPointer<QWidget> target(widget);
    QMetaObject::invokeMethod(
        &loop,
        [&loop, target, button] {
            if (target) {
                QTest::mouseClick(target, button);
            }
            // Queued behind everything the click posted.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    loop.exec();
}

} // namespace tovrin::test
