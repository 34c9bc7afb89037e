#pragma once

#include "core/error/exceptions.h"
#include "core/presentation/state/cubit_observer.h"
#include "core/presentation/state/state_description.h"
#include "core/util/stream.h"

#include <QObject>
#include <QPointer>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovrin {

// The untyped half of every state holder: closing, the type name and the process-wide observer.
//
// Creation is reported on the next turn of the event loop, not from the constructor: while the
// constructor runs, the object's run-time type is still this base class, and a report from there
// would name every holder "Cubit<...>". A report that is still pending is made first whenever the
// holder reports anything else, so the observer always sees creation first, with the initial state.
// Only holders built while an observer is installed are reported at creation.
class CubitBase : public QObject {
    Q_OBJECT

public:
    ~CubitBase() override;

    // The run-time class name without namespaces ("TemplateCubit"). Fixed from the first turn of the
    // event loop after construction on; not meaningful inside a constructor or destructor before that.
    QString typeName() const;

    bool isClosed() const { return m_closed; }

    // Reports the close, then ends the stream (listeners get done after the states already queued).
    // Afterwards emitState throws and safeEmit does nothing. A second close does nothing.
    void close();

    // Reports an error to the observer; the state is left alone.
    void addError(std::exception_ptr error, const std::optional<QString>& stackTrace = std::nullopt);

    // The one observer of every holder; null removes it.
    static void setObserver(std::shared_ptr<CubitObserver> observer);
    static std::shared_ptr<CubitObserver> observer();

Q_SIGNALS:
    // After every state actually emitted (synchronously, unlike the stream).
    void stateChanged();

protected:
    explicit CubitBase(QObject* parent);

    virtual StateDescription describeCurrentState() const = 0;
    virtual void closeStream() = 0;

    // Calls the observer with current and next state descriptions; does nothing without an observer,
    // so states are only turned into text when someone reads it.
    template <typename Describe>
    void reportChange(Describe&& describe) {
        const auto current = observer();
        if (!current) {
            return;
        }
        flushCreationReport(*current);
        runGuarded(QStringLiteral("state holder observer"), [&] {
            auto [from, to] = describe();
            current->onChange(typeName(), from, to);
        });
    }

    [[noreturn]] void failEmitAfterClose();

    // For the typed destructor: the holder ends without the derived part. The close is reported only
    // when the type name was already fixed; a holder that did not live to see one turn of the event
    // loop is dropped silently (its creation was never reported either).
    void closeOnDestruction();

private:
    void completeConstruction();
    void flushCreationReport(CubitObserver& observer);

    bool m_closed = false;
    bool m_creationPending = false;
    QString m_typeName;
};

// A state holder over immutable value states. State must be copyable, comparable with == and have a
// text form for the observer (see StateWithText: a member `QString toString() const` or a free
// `toString(const State&)` found by argument-dependent lookup).
template <typename State>
requires std::copy_constructible<State> && std::equality_comparable<State> && StateWithText<State>
class Cubit : public CubitBase {
public:
    explicit Cubit(State initialState, QObject* parent = nullptr)
        : CubitBase(parent), m_state(std::move(initialState)) {}

    ~Cubit() override {
        if (!isClosed()) {
            closeOnDestruction();
            m_controller.close();
        }
    }

    const State& state() const { return m_state; }

    // The states emitted from now on, each delivered on a later turn of the event loop, in order.
    Stream<State> stream() const { return m_controller.stream(); }

protected:
    // Makes state the current state and tells the observer and the listeners. A state equal to the
    // current one is dropped once anything has been emitted; the first emission always goes out, so
    // listeners hear it even when it equals the initial state. Throws StateError after close (and
    // reports it to the observer first).
    void emitState(State state) {
        if (isClosed()) {
            failEmitAfterClose();
        }
        if (m_emitted && state == m_state) {
            return;
        }
        reportChange([&] { return std::pair(describeState(m_state), describeState(state)); });
        m_state = std::move(state);
        m_emitted = true;
        m_controller.add(m_state);
        Q_EMIT stateChanged();
    }

    // Emits unless the holder is closed. True when the state was handed to emitState (an equal state
    // it drops still counts), false when the holder was closed and nothing happened.
    bool safeEmit(State state) {
        if (isClosed()) {
            return false;
        }
        emitState(std::move(state));
        return true;
    }

    // safeEmit as a function value for code that outlives its caller: false once the holder is gone.
    std::function<bool(State)> safeEmitter() {
        return
            [guard = QPointer<Cubit>(this)](State state) { return guard ? guard->safeEmit(std::move(state)) : false; };
    }

    StateDescription describeCurrentState() const override { return describeState(m_state); }
    void closeStream() override { m_controller.close(); }

private:
    State m_state;
    bool m_emitted = false;
    StreamController<State> m_controller;
};

} // namespace tovrin
