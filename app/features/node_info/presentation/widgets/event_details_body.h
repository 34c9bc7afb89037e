#pragma once

#include "core/util/time_format.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/domain/entities/event_attachment.h"
#include "features/node_info/presentation/state/event_details_attachments_state.h"
#include "features/node_info/presentation/state/event_details_header_state.h"
#include "features/node_info/presentation/state/event_details_route_data.h"
#include "features/node_info/presentation/widgets/event_photos_carousel.h"
#include "features/node_info/presentation/widgets/selectable_wrapped_text.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tovrin {

class DesktopServices;
class EventDetailsAttachmentsCubit;
class EventDetailsHeaderCubit;
class EventFileActionsSheet;
class FileImageCache;
class ImageStorageService;
class ImageViewer;
class Scheduler;
class SvgIconButton;

// The event details page: the app bar (back, the title "eventDetails", and unless the node is cut the
// options with edit and delete) over a scrolling column with the header (title, creation time, creator),
// the description, the photo carousel, the tags, the file count and the file tiles. It shows the event
// as the events holder has it now, and the attachments as the screen's attachments holder has them.
class EventDetailsBody final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInset = 16;
    static constexpr int kTitlePixelSize = 24;
    static constexpr int kDescriptionPixelSize = 14;
    static constexpr int kFileTileWidth = 64;
    static constexpr int kFileTileHeight = 80;
    static constexpr int kFileTileSpacing = 4;
    static constexpr int kFileTileRadius = 8;
    static constexpr int kTagSpacing = 4;
    static constexpr int kOptionsIconSize = 20;

    struct Dependencies {
        EventDetailsRouteData route;
        std::shared_ptr<EventDetailsAttachmentsCubit> attachments;
        // Owned here: closed when the body goes.
        std::shared_ptr<EventDetailsHeaderCubit> header;
        std::shared_ptr<ImageStorageService> storage;
        std::shared_ptr<DesktopServices> desktop;
        // Null: the registered one (or Qt's timers).
        std::shared_ptr<Scheduler> scheduler;
        // Null: the registered one, if any.
        std::shared_ptr<FileImageCache> cache;
        TimeFormatContext timeFormat = TimeFormatContext::fromSystemLocale();
    };

    explicit EventDetailsBody(Dependencies dependencies, QWidget* parent = nullptr);
    ~EventDetailsBody() override;

    // The event shown: the events holder's listed event of the route's id, else the route's event.
    Event displayedEvent() const;
    const Dependencies& dependencies() const { return m_dependencies; }

    SvgIconButton* backButton() const { return m_backButton; }
    // Null when the node is cut.
    SvgIconButton* optionsButton() const { return m_optionsButton; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    SelectableWrappedText* titleLabel() const { return m_titleLabel; }
    QLabel* createdAtLabel() const { return m_createdAtLabel; }
    // Null until the creator is resolved.
    QLabel* creatorLabel() const { return m_creatorLabel; }
    SelectableWrappedText* descriptionLabel() const { return m_descriptionLabel; }
    EventPhotosCarousel* carousel() const { return m_carousel; }
    // One chip per tag in the event's order, named "eventTag_<index>"; the highlighted ones carry the
    // property "highlighted".
    QList<QLabel*> tagChips() const;
    QLabel* fileCountLabel() const { return m_fileCountLabel; }
    // The file tiles in order, named "eventFileTile_<index>".
    QList<QWidget*> fileTiles() const;

    // The full-window viewer over the photos shown now, at the index; null without a window.
    ImageViewer* openPhotoViewer(int index);
    // The action sheet of a shown file; completes when the sheet has closed.
    QCoro::Task<void> showFileActions(EventAttachment attachment);
    // Opens the file with the desktop's default application: only a file inside the storage folder, and
    // a program or script only after the user confirmed it.
    QCoro::Task<void> openFile(EventAttachment attachment);
    // Hands the file to the desktop's share sheet, only when it lies inside the storage folder.
    // A file name given (a photo shared from the viewer) offers a copy under that name.
    QCoro::Task<void> shareFile(EventAttachment attachment, QString fileName = QString());
    // Asks, then removes the file and tells how it went.
    QCoro::Task<void> deleteFile(EventAttachment attachment);
    // Asks, then deletes the event; on success closes the screen.
    QCoro::Task<void> deleteEvent();
    // Opens the event form for the shown event; a save loads the attachments again.
    QCoro::Task<void> editEvent();
    // The options menu at a point of the screen.
    void showOptionsMenu(const QPoint& globalPosition);

Q_SIGNALS:
    // The screen is to close (the back button, or the event was deleted).
    void closeRequested();

private:
    void render();
    void buildContent();
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildTags(const Event& event, QWidget* parent);
    QWidget* buildFiles(const QList<EventAttachment>& files, QWidget* parent);
    QCoro::Task<bool> deletePhoto(QWidget* context, std::shared_ptr<QList<EventAttachment>> shown, int index);
    void sharePhoto(const std::shared_ptr<QList<EventAttachment>>& shown, int index, const QString& fileName);
    QCoro::Task<bool> confirm(QWidget* context, QString name, QString title, QString text, QString confirmLabel,
                              bool destructive);

    Dependencies m_dependencies;
    QVBoxLayout* m_column = nullptr;
    SvgIconButton* m_backButton = nullptr;
    SvgIconButton* m_optionsButton = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QPointer<QWidget> m_content;
    QPointer<SelectableWrappedText> m_titleLabel;
    QPointer<QLabel> m_createdAtLabel;
    QPointer<QLabel> m_creatorLabel;
    QPointer<SelectableWrappedText> m_descriptionLabel;
    QPointer<EventPhotosCarousel> m_carousel;
    QList<QPointer<QLabel>> m_tagChips;
    QPointer<QLabel> m_fileCountLabel;
    QList<QPointer<QWidget>> m_fileTiles;
    // What the content was last built from, so that an equal state builds nothing again.
    std::optional<Event> m_renderedEvent;
    std::optional<EventDetailsAttachmentsState> m_renderedAttachments;
    std::optional<EventDetailsHeaderState> m_renderedHeader;
};

} // namespace tovrin
