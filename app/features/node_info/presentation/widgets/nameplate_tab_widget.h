#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/controls/loading.h"
#include "features/node_info/presentation/state/general_data_state.h"
#include "features/node_info/presentation/widgets/nameplate_creator_info_widget.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_table_widget.h"
#include "features/node_info/presentation/widgets/nameplate_photos_section_widget.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace tovrin {

class InfoActionsInteractor;
class InfoActionsService;
class MediaDataInteractor;
class Scheduler;

// The nameplate page of the node-details screen: the title, who created the first parameter and when,
// the parameter table and, below it, the place of the photos section. Rebuilt on every new state of the
// nameplate holder: a progress indicator while loading, the error's message with a way to load again,
// the content once loaded (table and photos built afresh, so a search focus applies again after each
// reload).
class NameplateTabWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopGap = 20;
    static constexpr int kTitleGap = 8;
    static constexpr int kCreatorGap = 16;
    static constexpr int kSectionGap = 24;
    static constexpr int kTitlePointSize = 24;
    static constexpr int kRetryButtonMinWidth = 200;

    // Null scheduler: the registered one (the table's focus and frames are timed by it).
    NameplateTabWidget(std::shared_ptr<InfoActionsService> service, std::shared_ptr<InfoActionsInteractor> interactor,
                       std::shared_ptr<MediaDataInteractor> mediaInteractor, bool isCut,
                       std::optional<QString> focusEntityId, QWidget* parent = nullptr,
                       std::shared_ptr<Scheduler> scheduler = nullptr);
    ~NameplateTabWidget() override;

    bool isCut() const { return m_isCut; }
    const std::optional<QString>& focusEntityId() const { return m_focusEntityId; }
    // The state last shown.
    const GeneralDataState& shownState() const { return m_shownState; }

    // The current table and creator line (null unless loaded), the loading indicator, and the error view
    // with its message and retry button (null unless in error).
    NameplateParameterTableWidget* table() const { return m_table; }
    NameplateCreatorInfoWidget* creatorInfo() const { return m_creatorInfo; }
    NameplatePhotosSectionWidget* photosSection() const { return m_photosSection; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    QLabel* errorLabel() const { return m_errorLabel; }
    InkButton* retryButton() const { return m_retryButton; }
    bool isShowingProgress() const;

private:
    void render();
    QWidget* buildLoaded(const GeneralDataLoaded& loaded);
    QWidget* buildError(const GeneralDataError& error);
    void retry();

    std::shared_ptr<InfoActionsService> m_service;
    std::shared_ptr<InfoActionsInteractor> m_interactor;
    std::shared_ptr<MediaDataInteractor> m_mediaInteractor;
    bool m_isCut;
    std::optional<QString> m_focusEntityId;
    std::shared_ptr<Scheduler> m_scheduler;
    GeneralDataState m_shownState;
    // The row that had the keyboard when the page went, to get it back in the next page.
    std::optional<QString> m_focusedRowId;

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_page;
    QPointer<Loading> m_progress;
    QPointer<QScrollArea> m_scrollArea;
    QPointer<NameplateParameterTableWidget> m_table;
    QPointer<NameplateCreatorInfoWidget> m_creatorInfo;
    QPointer<NameplatePhotosSectionWidget> m_photosSection;
    QPointer<QLabel> m_errorLabel;
    QPointer<InkButton> m_retryButton;
};

} // namespace tovrin
