#pragma once

#include "core/presentation/routing/window_close_guard.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/domain/entities/event_attachment.h"
#include "features/node_info/presentation/state/pending_attachment.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QScrollArea;

namespace tovrin {

class DesktopServices;
class EventFormAttachmentLimitsIndicator;
class EventFormAttachmentPickerService;
class EventFormAttachmentSectionWidget;
class EventFormCubit;
class EventFormTagInputFieldWidget;
class EventsCubit;
class FileImageCache;
class IdGenerator;
class ImagePickerCubit;
class ImageStorageService;
class InkButton;
class ServiceLocator;
class SvgIconButton;
class WallClock;
struct EventFormRouteData;

// The event form: title, description, tags, photos and files of a new event of a node, or of the event
// being edited. It saves through the node's EventsCubit and links the picked attachments after the event
// is stored; leaving with unsaved changes asks first. It makes and closes its own EventFormCubit and
// borrows the events and image-picker holders.
class EventFormScreenComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleMaxLength = 200;
    static constexpr int kDescriptionMaxLength = 400;

    struct Dependencies {
        QString userId;
        std::shared_ptr<EventsCubit> eventsCubit;
        std::shared_ptr<ImagePickerCubit> imagePickerCubit;
        bool isCut = false;
        std::optional<Event> event;
        std::shared_ptr<ImageStorageService> storage;
        std::shared_ptr<IdGenerator> ids;
        std::shared_ptr<DesktopServices> desktop;
        std::shared_ptr<const WallClock> wallClock;
        // Null: thumbnails decode without a cache.
        std::shared_ptr<FileImageCache> cache;
        // Empty: the storage's copy and the file system's lengths.
        std::function<QCoro::Task<QString>(QString, QString)> copyToStorage;
        std::function<qint64(const QString&)> fileSize;
        // Deletes stored copies no row names (the registry's StoredFileCleaner); empty: copies the form
        // drops stay for the start-up sweep.
        std::function<void(const QStringList&)> releaseStoredFiles;

        static Dependencies fromRegistry(ServiceLocator& locator, const EventFormRouteData& route);
    };

    explicit EventFormScreenComponent(Dependencies dependencies, QWidget* parent = nullptr);
    ~EventFormScreenComponent() override;

    const std::shared_ptr<EventFormCubit>& formCubit() const { return m_formCubit; }
    const std::shared_ptr<EventFormAttachmentPickerService>& pickerService() const { return m_picker; }

    QLineEdit* titleField() const { return m_titleField; }
    QLabel* titleError() const { return m_titleError; }
    QPlainTextEdit* descriptionField() const { return m_descriptionField; }
    QLabel* descriptionCounter() const { return m_descriptionCounter; }
    QLabel* descriptionError() const { return m_descriptionError; }
    EventFormTagInputFieldWidget* tagField() const { return m_tagField; }
    QLineEdit* tagEntry() const { return m_tagEntry; }
    // The chips of the standard tags not in use, in their order ("eventFormStandardTag_<tag>").
    QList<QWidget*> standardTagChips() const;
    EventFormAttachmentSectionWidget* photoSection() const { return m_photoSection; }
    EventFormAttachmentSectionWidget* fileSection() const { return m_fileSection; }
    EventFormAttachmentLimitsIndicator* limitsIndicator() const { return m_limits; }
    SvgIconButton* backButton() const { return m_backButton; }
    InkButton* cancelButton() const { return m_cancelButton; }
    InkButton* saveButton() const { return m_saveButton; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    // Why the last tag was refused (too long, one too many); hidden while there is nothing to tell.
    QLabel* tagMessage() const { return m_tagMessage; }
    // "New event" while creating, "Event details" while editing.
    QString screenTitle() const;

    // Never when the node is cut; else a changed (trimmed) title or description, changed tags, or a picked
    // photo or file. A removed existing attachment is already gone and does not count.
    bool hasUnsavedChanges() const;
    // Runs the title and description checks, showing their messages; true when both pass.
    bool validate();

    // Leaving: asks first when there are unsaved changes; closes without a result.
    QCoro::Task<void> handleBack();
    // Closing the window: with unsaved changes the same question as leaving; true when the changes may go
    // (or there are none). False while that question is already up.
    QCoro::Task<bool> mayCloseWindow();
    // Saves the event, links the finished attachments and closes with true; a failure keeps the form.
    QCoro::Task<void> save();

    void addTag(const QString& value);
    void toggleStandardTag(const QString& tag);
    QCoro::Task<void> pickPhoto();
    QCoro::Task<void> pickFile();
    QCoro::Task<void> removeExistingAttachment(EventAttachment attachment);
    // Drops a picked photo or file from the form; its stored copy goes with it.
    void removePendingAttachment(bool photo, int index);
    void previewExistingPhotos(const QList<EventAttachment>& photos, int index);
    void previewPendingPhotos(const QList<PendingAttachment>& photos, int index);
    QCoro::Task<void> openAttachmentFile(QString storedPath, QString name);

Q_SIGNALS:
    // The form is to close: with true after a save, with no value when left.
    void closeRequested(QVariant result);

private:
    void buildAppBar();
    QWidget* buildBody();
    void buildBottomBar();
    void render();
    void renderStandardTags();
    void renderSections();
    void onDescriptionChanged();
    void showTagMessage(const QString& message);
    QCoro::Task<void> runSave();
    // The copies of the finished pending entries, freed when the form is left without them; not while
    // a save runs, which may be linking them.
    void releasePendingCopies(const QList<PendingAttachment>& entries);
    // True at once without unsaved changes, else the user's answer to the discard question.
    QCoro::Task<bool> askToDiscard();

    Dependencies m_dependencies;
    std::shared_ptr<EventFormCubit> m_formCubit;
    std::shared_ptr<EventFormAttachmentPickerService> m_picker;
    QString m_initialTitle;
    QString m_initialDescription;
    QStringList m_initialTags;

    SvgIconButton* m_backButton = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QLineEdit* m_titleField = nullptr;
    QLabel* m_titleError = nullptr;
    QPlainTextEdit* m_descriptionField = nullptr;
    QLabel* m_descriptionCounter = nullptr;
    QLabel* m_descriptionError = nullptr;
    QLineEdit* m_tagEntry = nullptr;
    QLabel* m_tagMessage = nullptr;
    // The last tag submitted was refused with a message (too long, too many).
    bool m_tagRefused = false;
    // A tag refused as too long, put back in the field to be shortened.
    QString m_keptTag;
    EventFormTagInputFieldWidget* m_tagField = nullptr;
    QWidget* m_standardTags = nullptr;
    QList<QPointer<QWidget>> m_standardTagChips;
    EventFormAttachmentSectionWidget* m_photoSection = nullptr;
    EventFormAttachmentSectionWidget* m_fileSection = nullptr;
    EventFormAttachmentLimitsIndicator* m_limits = nullptr;
    InkButton* m_cancelButton = nullptr;
    InkButton* m_saveButton = nullptr;
    // The lists the views were last built from, compared by identity.
    const void* m_renderedTags = nullptr;
    QList<const void*> m_renderedLists;
    bool m_askingToLeave = false;
    // Set once the form asked to close: a late press (the page still sliding out) starts nothing.
    bool m_done = false;
};

// The page of "/node/:nodeId/event/new" and "/node/:nodeId/event/:eventId/edit" around the form. The
// router's back (and Escape) goes through the form's leaving, and the window's close asks the same
// question; the page closes with the form's result.
class EventFormScreen final : public QWidget, public WindowCloseGuard {
    Q_OBJECT
public:
    explicit EventFormScreen(EventFormScreenComponent::Dependencies dependencies, QWidget* parent = nullptr);

    EventFormScreenComponent* component() const { return m_component; }

    Q_INVOKABLE bool handleBack();
    QCoro::Task<bool> mayCloseWindow() override;

Q_SIGNALS:
    // Without a router: the page is to go, with the form's result.
    void closed(QVariant result);

private:
    void close(const QVariant& result);

    EventFormScreenComponent* m_component = nullptr;
};

} // namespace tovrin
