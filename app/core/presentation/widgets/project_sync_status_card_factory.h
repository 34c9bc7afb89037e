#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tovrin {

// Makes the sync status card of a project's tree screen. The sync screens register it; the tree screen
// shows what it makes above its content while sync is on, and shows nothing when none is registered.
class ProjectSyncStatusCardFactory {
public:
    struct Inputs {
        QString projectId;
        // The project's name as the screen shows it now (the title of the sync details screen).
        std::function<QString()> projectName;
        // After every finished sync of the project: the screen loads what it brought.
        std::function<void()> onSyncCompleted;
    };

    virtual ~ProjectSyncStatusCardFactory() = default;

    // A new card with its own sync status holder, watching the project; the holder is closed when the card
    // goes.
    virtual QWidget* create(Inputs inputs, QWidget* parent) const = 0;
};

} // namespace tovrin
