/*
 * Gives a mutation state its text through one lambda per alternative, so a new alternative without
 * a lambda does not compile. The outcome number is left out: successes 1 and 2 print alike though
 * they compare unequal.
 */
#include "features/graph/presentation/state/create_node_state.h"

#include "core/util/overloaded.h"

namespace tovrin {

QString CreateNodeState::toString() const {
    return std::visit(Overloaded{
                          [](const CreateNodeInitial&) { return QStringLiteral("CreateNodeInitial()"); },
                          [](const CreateNodeLoading&) { return QStringLiteral("CreateNodeLoading()"); },
                          [](const CreateNodeSuccess&) { return QStringLiteral("CreateNodeSuccess()"); },
                          [](const CreateNodeError& error) {
                              return QStringLiteral("CreateNodeError(message: ") + error.message + QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
