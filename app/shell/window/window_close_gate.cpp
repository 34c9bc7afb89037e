#include "shell/window/window_close_gate.h"

#include "core/util/detach.h"

#include <QEvent>

namespace tovrin {

WindowCloseGate::WindowCloseGate(QWidget* window, Question question)
    : QObject(window), m_window(window), m_question(std::move(question)) {
    window->installEventFilter(this);
}

bool WindowCloseGate::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || event->type() != QEvent::Close || m_agreed) {
        return QObject::eventFilter(watched, event);
    }
    event->ignore();
    // A second close while the question is up changes nothing: the answer decides.
    if (!m_asking) {
        m_asking = true;
        // Asked on the next turn of the loop: an answer given at once would close the window from inside
        // this close, which Qt ignores.
        QMetaObject::invokeMethod(
            this, [this] { detach(ask(), QStringLiteral("WindowCloseGate.ask")); }, Qt::QueuedConnection);
    }
    return true;
}

QCoro::Task<void> WindowCloseGate::ask() {
    const QPointer<WindowCloseGate> self(this);
    auto asking = m_question();
    bool may = false;
    try {
        may = co_await std::move(asking);
    } catch (...) {
        // A screen that cannot answer keeps the window rather than dropping its work unasked; the error
        // goes to the log, and the next close asks again.
        if (!self.isNull()) {
            m_asking = false;
        }
        throw;
    }
    if (self.isNull()) {
        co_return;
    }
    m_asking = false;
    if (!may || m_window.isNull()) {
        co_return;
    }
    m_agreed = true;
    m_window->close();
    m_agreed = false;
}

} // namespace tovrin
