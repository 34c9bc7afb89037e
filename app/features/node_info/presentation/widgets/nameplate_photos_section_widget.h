#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/util/scheduler.h"
#include "features/node_info/presentation/state/media_data_state.h"
#include "features/node_info/presentation/state/nameplate_photos.h"
#include "features/node_info/presentation/state/scheduled_animation.h"
#include "features/node_info/presentation/widgets/carousel_arrow_button.h"
#include "features/node_info/presentation/widgets/node_info_page_view.h"

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace tovrin {

class FileImageCache;
class InfoActionsService;
class MediaDataInteractor;
class NameplatePhotosCarouselCubit;

// The photos of a node below its nameplate parameters: a header, the room the photos take against the
// limit, a carousel (one photo per page, 250 high, with arrows on a desktop and "2 / 5" below) that
// opens the full-window viewer, and the link to add photos (a box when there are none). A cut node
// shows its photos only: no add link, no delete in the viewer, nothing at all without photos. The
// content follows the node's photos; the carousel's page is kept by a holder of its own.
class NameplatePhotosSectionWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCarouselHeight = 250;
    static constexpr int kCornerRadius = 12;
    static constexpr int kArrowInset = 8;
    static constexpr int kAddBoxSize = 58;
    static constexpr std::chrono::milliseconds kPageDuration{300};
    static constexpr std::chrono::milliseconds kFocusScrollDuration{400};
    static constexpr qreal kFocusScrollAlignment = 0.1;

    // Null scheduler: the registered one. Null carousel holder: a new one from the registry (made here
    // without one); the section closes it when it goes. Null cache: the registered one, if any.
    NameplatePhotosSectionWidget(std::shared_ptr<InfoActionsService> service,
                                 std::shared_ptr<MediaDataInteractor> interactor, bool isCut,
                                 std::optional<QString> focusEntityId, QWidget* parent = nullptr,
                                 std::shared_ptr<Scheduler> scheduler = nullptr,
                                 std::shared_ptr<NameplatePhotosCarouselCubit> carousel = nullptr,
                                 std::shared_ptr<FileImageCache> cache = nullptr);
    ~NameplatePhotosSectionWidget() override;

    // What is shown, and the page shown (clamped to the photos).
    const QList<NameplatePhoto>& photos() const { return m_photos; }
    int shownPage() const;
    const std::shared_ptr<NameplatePhotosCarouselCubit>& carouselCubit() const { return m_carousel; }
    bool isMediaFocusApplied() const { return m_mediaFocusApplied; }

    // The parts of the content; null when not shown.
    QWidget* header() const { return m_header; }
    QLabel* sizeLabel() const { return m_sizeLabel; }
    NodeInfoPageView* pageView() const { return m_pageView; }
    CarouselArrowButton* previousButton() const { return m_previousButton; }
    CarouselArrowButton* nextButton() const { return m_nextButton; }
    QLabel* indicator() const { return m_indicator; }
    QAbstractButton* addLink() const { return m_addLink; }
    QAbstractButton* addBox() const { return m_addBox; }
    QLabel* errorLabel() const { return m_errorLabel; }
    InkButton* retryButton() const { return m_retryButton; }

    // Opens the viewer at the photo; answers it (null without a window).
    QWidget* openViewer(int index);
    // The viewer's two actions: saving a copy of the photo elsewhere, and deleting it after asking.
    void handleDownloadPhoto(int index, const QString& fileName = QString());
    QCoro::Task<bool> handleDeletePhoto(QWidget* context, int index);
    // Turns the carousel a page back or on, as the arrows do.
    void showPreviousPage();
    void showNextPage();

    // "37.4/200 MB" for a total in bytes.
    static QString sizeText(qint64 totalBytes);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void buildContent();
    QWidget* buildCarousel(QWidget* parent, int page);
    void buildError(const MediaDataError& error);
    void clear();
    void onCarouselPage();
    void updateDecorations();
    void loadVisiblePhotos();
    void maybeApplyMediaFocus();
    void onAddMediaData();
    void animateToPage(int page);

    std::shared_ptr<InfoActionsService> m_service;
    std::shared_ptr<MediaDataInteractor> m_interactor;
    bool m_isCut;
    std::optional<QString> m_focusEntityId;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<NameplatePhotosCarouselCubit> m_carousel;
    std::shared_ptr<FileImageCache> m_cache;
    bool m_mediaFocusApplied = false;
    // The state last built from; a loading state keeps the photos of the last loaded one in view.
    std::optional<MediaDataState> m_builtState;
    QList<NameplatePhoto> m_photos;

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_header;
    QPointer<QLabel> m_sizeLabel;
    QPointer<NodeInfoPageView> m_pageView;
    QPointer<CarouselArrowButton> m_previousButton;
    QPointer<CarouselArrowButton> m_nextButton;
    QPointer<QLabel> m_indicator;
    QPointer<QAbstractButton> m_addLink;
    QPointer<QAbstractButton> m_addBox;
    QPointer<QLabel> m_errorLabel;
    QPointer<InkButton> m_retryButton;
    QList<QPointer<QWidget>> m_pages;

    ScheduledAnimation m_focusScroll;
    Timer m_clampTimer;
    Timer m_focusTimer;
};

} // namespace tovrin
