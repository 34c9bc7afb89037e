#pragma once

#include "core/presentation/state/cubit.h"
#include "core/util/subscription.h"
#include "features/node_info/presentation/state/event_card_summary_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class EventsCubit;
class ImageStorageService;

// The attachment line and the thumbnail of one event card. It follows the node's events: every state
// that the events holder emits (a reload after a change or a sync) computes the summary again.
class EventCardSummaryCubit final : public Cubit<EventCardSummaryState> {
    Q_OBJECT
public:
    EventCardSummaryCubit(std::shared_ptr<EventsCubit> eventsCubit,
                          std::shared_ptr<ImageStorageService> imageStorageService, QObject* parent = nullptr);

    // Holds the event and computes its summary from its attachments (none when they cannot be loaded).
    // Of summaries computed one over another, only the latest started is shown.
    QCoro::Task<void> loadSummary(QString eventId);

    const std::optional<QString>& eventId() const { return m_eventId; }

    // Stops following the events holder, then closes.
    void close();

private:
    std::shared_ptr<EventsCubit> m_eventsCubit;
    std::shared_ptr<ImageStorageService> m_imageStorageService;
    std::optional<QString> m_eventId;
    Subscription m_subscription;
    quint64 m_summaryGeneration = 0;
};

} // namespace tovrin
