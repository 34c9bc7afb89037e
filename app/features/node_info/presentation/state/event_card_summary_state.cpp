/*
 * Renders the card summary state as one line of text, according to the alternative it holds.
 */
#include "features/node_info/presentation/state/event_card_summary_state.h"

#include "core/util/overloaded.h"

namespace tovrin {

QString EventCardSummaryState::toString() const {
    // No lambda here is a catch-all, so a state type added to the variant needs its own.
    return std::visit(Overloaded{
                          [](const EventCardSummaryInitial&) { return QStringLiteral("EventCardSummaryInitial()"); },
                          [](const EventCardSummaryLoaded& loaded) {
                              // Two attachments without a thumbnail give
                              // "EventCardSummaryLoaded(thumbnailPath: null, attachmentCount: 2)".
                              return QStringLiteral("EventCardSummaryLoaded(thumbnailPath: ") +
                                     loaded.thumbnailPath.value_or(QStringLiteral("null")) +
                                     QStringLiteral(", attachmentCount: ") + QString::number(loaded.attachmentCount) +
                                     QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
