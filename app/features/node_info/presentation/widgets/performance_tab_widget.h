#pragma once

#include "core/error/handling/failures.h"
#include "core/presentation/widgets/controls/loading.h"
#include "features/node_info/domain/entities/performance_parameter.h"
#include "features/node_info/presentation/state/performance_data_state.h"
#include "features/node_info/presentation/state/performance_edit_state.h"
#include "features/node_info/presentation/widgets/performance_add_parameter_button_widget.h"
#include "features/node_info/presentation/widgets/performance_data_card_widget.h"
#include "features/node_info/presentation/widgets/performance_inline_parameter_text_field_widget.h"
#include "features/node_info/presentation/widgets/performance_parameter_list_widget.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace tovrin {

class PerformanceDataCubit;
class PerformanceEditCubit;
class Scheduler;

// The performance page of the node-details screen: the selected parameter's card, the hint, the
// parameter tiles, the new-parameter field and the add button. Names and values are typed inline: a
// new parameter through the field below the list, a rename and a new value inside the tile. An input
// left with text submits it, one left blank closes; a rename left is submitted either way.
//
// Read-only while the node is cut: no add button, no options, taps open no input. Changes that fail
// are told with an error toast.
class PerformanceTabWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 50;
    static constexpr int kSidePadding = 16;
    static constexpr int kSectionGap = 16;

    using OpenTimeline = std::function<void(const QString& parameterId, const QString& parameterName)>;
    // The loaded user's id, read at each use; none while no user is loaded.
    using UserIdSource = std::function<std::optional<QString>()>;

    // The scheduler times the tiles' long press; the registry's (or Qt's) when not given.
    PerformanceTabWidget(std::shared_ptr<PerformanceDataCubit> dataCubit,
                         std::shared_ptr<PerformanceEditCubit> editCubit, OpenTimeline openTimeline,
                         UserIdSource userId, bool isCut, std::optional<QString> focusEntityId,
                         QWidget* parent = nullptr, std::shared_ptr<Scheduler> scheduler = nullptr);
    ~PerformanceTabWidget() override;

    bool isCut() const { return m_isCut; }
    const std::optional<QString>& focusEntityId() const { return m_focusEntityId; }
    const std::shared_ptr<PerformanceEditCubit>& editCubit() const { return m_editCubit; }

    // The shown parts (null while not shown).
    PerformanceDataCardWidget* dataCard() const { return m_card; }
    QLabel* hintLabel() const { return m_hint; }
    PerformanceParameterListWidget* parameterList() const { return m_list; }
    PerformanceInlineParameterTextFieldWidget* newParameterField() const { return m_newParameterField; }
    PerformanceAddParameterButtonWidget* addButton() const { return m_addButton; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    QLabel* errorLabel() const { return m_errorLabel; }
    bool isShowingProgress() const { return m_progress != nullptr; }
    // The options menu last opened (null once closed) and the delete confirmation (null once closed).
    QMenu* optionsMenu() const { return m_optionsMenu; }
    QDialog* deleteDialog() const { return m_deleteDialog; }

    // The three inputs: the new parameter's name, a new value, a new name.
    QLineEdit* newNameInput() const { return m_newNameInput; }
    QLineEdit* valueInput() const { return m_valueInput; }
    QLineEdit* renameInput() const { return m_renameInput; }
    bool isSubmissionInFlight() const { return m_inFlight; }
    bool hasNewNameError() const { return m_newNameError; }
    bool hasRenameError() const { return m_renameError; }
    bool isFocusApplied() const { return m_focusApplied; }

    void startAddingParameter();
    void submitNewParameter();
    void startRenaming(const PerformanceParameter& parameter);
    void submitRename();
    void startEnteringValue(const QString& parameterId);
    void submitValue();
    // Closes the open input before another opens or a tile is selected: text is submitted, a blank
    // input closes (a rename is submitted either way).
    void closeOpenInput();
    void selectByTap(int index);
    void openSelectedTimeline();
    void showOptions(QPoint globalPosition, const PerformanceParameter& parameter);
    void duplicateParameter(const PerformanceParameter& parameter);
    void confirmDelete(const PerformanceParameter& parameter);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLineEdit* makeInput(const QString& objectName, const QString& hintKey);
    void render();
    void takeBackInputs();
    QWidget* buildLoaded(const PerformanceDataLoaded& loaded, const PerformanceEditState& edit);
    QWidget* buildError(const PerformanceDataError& error);
    void applySearchFocus(const PerformanceDataLoaded& loaded);
    void focusAfterFrame(QLineEdit* input);
    void onInputLeft(QLineEdit* input);
    void setNewNameError(bool error);
    void setRenameError(bool error);
    void styleRenameInput();
    void showValidationError(const QString& message);
    const PerformanceDataLoaded* loadedState() const;
    QCoro::Task<void> addParameterAndOpenValue(QString name, qint64 sortOrder, QString userId);
    // Waits for a change and shows an error toast (title key, message key + "Text") when it failed.
    static QCoro::Task<void> reportFailure(QPointer<QWidget> context, QCoro::Task<FailureOr<Unit>> change,
                                           QString titleKey);

    std::shared_ptr<PerformanceDataCubit> m_dataCubit;
    std::shared_ptr<PerformanceEditCubit> m_editCubit;
    OpenTimeline m_openTimeline;
    UserIdSource m_userId;
    bool m_isCut;
    std::optional<QString> m_focusEntityId;
    std::shared_ptr<Scheduler> m_scheduler;

    QLineEdit* m_newNameInput = nullptr;
    QLineEdit* m_valueInput = nullptr;
    QLineEdit* m_renameInput = nullptr;
    bool m_inFlight = false;
    bool m_newNameError = false;
    bool m_renameError = false;
    bool m_focusApplied = false;
    bool m_rendering = false;
    std::optional<PerformanceDataState> m_shownData;
    std::optional<PerformanceEditState> m_shownEdit;
    // The parameter whose value or name is being typed, as last shown.
    std::optional<QString> m_editedParameterId;

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_page;
    QPointer<Loading> m_progress;
    QPointer<QScrollArea> m_scrollArea;
    QPointer<PerformanceDataCardWidget> m_card;
    QPointer<QLabel> m_hint;
    QPointer<PerformanceParameterListWidget> m_list;
    QPointer<PerformanceInlineParameterTextFieldWidget> m_newParameterField;
    QPointer<PerformanceAddParameterButtonWidget> m_addButton;
    QPointer<QLabel> m_errorLabel;
    QPointer<QMenu> m_optionsMenu;
    QPointer<QDialog> m_deleteDialog;
};

} // namespace tovrin
