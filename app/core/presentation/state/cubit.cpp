/*
 * Carries the untyped life cycle of a state holder and tells the shared observer about it. The
 * constructor posts completeConstruction to the event loop, where the type name is fixed and a
 * creation report still due is made. A change, error or close that comes earlier makes that report
 * first through flushCreationReport.
 */
#include "core/presentation/state/cubit.h"

#include "core/presentation/state/readable_type_name.h"
#include "core/util/event_loop.h"

#include <QCoreApplication>

namespace tovrin {

namespace {

std::shared_ptr<CubitObserver>& observerSlot() {
    static std::shared_ptr<CubitObserver> slot;
    return slot;
}

} // namespace

CubitBase::CubitBase(QObject* parent) : QObject(parent), m_creationPending(observerSlot() != nullptr) {
    // Without an application nothing is posted: the name is never stored, and creation is reported
    // only ahead of another report.
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    postToEventLoop(
        [guard = QPointer<CubitBase>(this)] {
            // The holder may have been deleted before this turn of the loop.
            if (guard) {
                guard->completeConstruction();
            }
        },
        QStringLiteral("state holder created"));
}

CubitBase::~CubitBase() = default;

void CubitBase::setObserver(std::shared_ptr<CubitObserver> observer) {
    observerSlot() = std::move(observer);
}

std::shared_ptr<CubitObserver> CubitBase::observer() {
    return observerSlot();
}

QString CubitBase::typeName() const {
    return m_typeName.isEmpty() ? readableTypeName(typeid(*this)) : m_typeName;
}

void CubitBase::completeConstruction() {
    m_typeName = readableTypeName(typeid(*this));
    if (const auto current = observer()) {
        flushCreationReport(*current);
    }
    // Cleared even if the observer was removed meanwhile, so one installed later gets no belated
    // creation report.
    m_creationPending = false;
}

void CubitBase::flushCreationReport(CubitObserver& observer) {
    if (!m_creationPending) {
        return;
    }
    // Cleared before the call, so an observer that reaches back into the holder cannot cause a
    // second creation report.
    m_creationPending = false;
    runGuarded(QStringLiteral("state holder observer"), [&] { observer.onCreate(typeName(), describeCurrentState()); });
}

void CubitBase::close() {
    if (m_closed) {
        return;
    }
    if (const auto current = observer()) {
        flushCreationReport(*current);
        runGuarded(QStringLiteral("state holder observer"), [&] { current->onClose(typeName()); });
    }
    m_closed = true;
    closeStream();
}

// Runs from the typed destructor, when typeid would no longer name the derived class, so only the
// stored name is used. It leaves the stream alone; that destructor closes it next.
void CubitBase::closeOnDestruction() {
    m_closed = true;
    const auto current = observer();
    if (!current || m_typeName.isEmpty()) {
        return;
    }
    // Creation was reported from completeConstruction if it was due; only the close is left.
    runGuarded(QStringLiteral("state holder observer"), [&] { current->onClose(m_typeName); });
}

void CubitBase::addError(std::exception_ptr error, const std::optional<QString>& stackTrace) {
    const auto current = observer();
    if (!current) {
        return;
    }
    flushCreationReport(*current);
    runGuarded(QStringLiteral("state holder observer"), [&] { current->onError(typeName(), error, stackTrace); });
}

void CubitBase::failEmitAfterClose() {
    const auto error =
        std::make_exception_ptr(StateError(QStringLiteral("Cannot emit new states after calling close")));
    // The observer hears of the misuse before the caller gets the same exception.
    addError(error);
    std::rethrow_exception(error);
}

} // namespace tovrin
