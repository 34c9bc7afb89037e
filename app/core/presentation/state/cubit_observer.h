#pragma once

#include "core/presentation/state/state_description.h"

#include <QString>

#include <exception>
#include <optional>

namespace tovrin {

// The process-wide hook that sees every state holder's creation, state changes, errors and closing
// (installed with CubitBase::setObserver). It gets plain values only, never the holder, so a report
// made while a holder is being destroyed cannot touch a half-destroyed object. Whatever it throws is
// reported as an uncaught error and never reaches the holder's caller.
class CubitObserver {
public:
    virtual ~CubitObserver() = default;

    virtual void onCreate(const QString& typeName, const StateDescription& initialState) = 0;
    virtual void onChange(const QString& typeName, const StateDescription& currentState,
                          const StateDescription& nextState) = 0;
    virtual void onError(const QString& typeName, std::exception_ptr error,
                         const std::optional<QString>& stackTrace) = 0;
    virtual void onClose(const QString& typeName) = 0;
};

} // namespace tovrin
