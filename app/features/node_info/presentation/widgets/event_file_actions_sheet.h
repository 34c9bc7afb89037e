#pragma once

#include "features/node_info/domain/entities/event_attachment.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tovrin {

class ActionRow;

// The actions on one file of an event, as the content of a bottom sheet: the file's name as the title,
// then "open", "share" and "delete" (in the error colour) with thin dividers between them. Each row
// closes the sheet first and then runs its action. Without a delete action (a node that is cut) the
// sheet offers no delete row.
class EventFileActionsSheet final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> open;
        std::function<void()> share;
        // None: no delete row.
        std::function<void()> remove;
    };

    static constexpr int kTopRadius = 16;

    EventFileActionsSheet(QString absolutePath, EventAttachment attachment, Actions actions, QWidget* parent = nullptr);

    const QString& absolutePath() const { return m_absolutePath; }
    const EventAttachment& attachment() const { return m_attachment; }
    ActionRow* openRow() const { return m_openRow; }
    ActionRow* shareRow() const { return m_shareRow; }
    // Null when the sheet offers no delete.
    ActionRow* deleteRow() const { return m_deleteRow; }

private:
    ActionRow* addRow(const QString& icon, const QString& labelKey, std::function<void()> action,
                      std::optional<QColor> color);

    QString m_absolutePath;
    EventAttachment m_attachment;
    ActionRow* m_openRow = nullptr;
    ActionRow* m_shareRow = nullptr;
    ActionRow* m_deleteRow = nullptr;
};

} // namespace tovrin
