#pragma once

#include "core/util/scheduler.h"
#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/presentation/state/nameplate_parameter_table_state.h"
#include "features/node_info/presentation/state/scheduled_animation.h"
#include "features/node_info/presentation/widgets/field_focus_mixin.h"
#include "features/node_info/presentation/widgets/nameplate_add_row_widget.h"

#include <QList>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace tovrin {

class FieldFocusHighlight;
class InfoActionsInteractor;
class InfoActionsService;
class NameplateParameterField;
class NameplateParameterRowWidget;
class NameplateParameterTableCubit;

// The nameplate parameters as a table edited in place: a tap opens a row for editing, the add button
// opens a row for a new parameter, the check icon or the value's Enter submits, a long press drags a row
// to another place, and a row's menu duplicates or deletes it. Read-only while the node is cut: no add
// button, no menu, taps open nothing and drops are ignored.
//
// The table is built afresh after every reload of the parameters; each new table scrolls to the
// search hit's row again and marks it.
class NameplateParameterTableWidget final : public QWidget, public FieldFocusMixin {
    Q_OBJECT
public:
    static constexpr int kFrameCornerRadius = 12;
    static constexpr int kRowCornerRadius = 8;
    static constexpr int kAddButtonHeight = 28;
    static constexpr int kGapAfterFrame = 16;
    static constexpr qsizetype kMaxLength = 50;
    // A dragged row is raised to this elevation over this time.
    static constexpr qreal kDragElevation = 2;
    static constexpr std::chrono::milliseconds kDragRaiseDuration{200};

    // Null scheduler: the registered one.
    NameplateParameterTableWidget(QList<GeneralData> rows, std::shared_ptr<InfoActionsInteractor> interactor,
                                  std::shared_ptr<InfoActionsService> service, std::optional<QString> focusEntityId,
                                  QWidget* parent = nullptr, std::shared_ptr<Scheduler> scheduler = nullptr);
    ~NameplateParameterTableWidget() override;

    bool isCut() const;
    const QList<GeneralData>& rows() const { return m_rows; }
    const std::shared_ptr<NameplateParameterTableCubit>& tableCubit() const { return m_cubit; }
    // The two fields of the open row (kept by the table while no row is open).
    NameplateParameterField* keyField() const { return m_keyField; }
    NameplateParameterField* valueField() const { return m_valueField; }
    bool hasKeyError() const { return m_keyError; }
    // The shown parts; null while not shown.
    QWidget* frame() const { return m_frame; }
    QWidget* emptyState() const { return m_emptyState; }
    QWidget* addButton() const { return m_addButton; }
    NameplateAddRowWidget* addRow() const { return m_addRow; }
    QList<NameplateParameterRowWidget*> rowWidgets() const;
    // The elevation of the row being dragged (0 while none is).
    qreal dragElevation() const { return m_dragElevation; }
    // The row menu last opened (null once it closed or when none was).
    QMenu* rowMenu() const { return m_rowMenu; }

    // The drop of the list: the row at oldIndex was dropped to end at newIndex.
    void onReorder(int oldIndex, int newIndex);
    // Where a row dragged from oldIndex ends when dropped into the gap before row `gap` (0 … count).
    static int reorderTarget(int oldIndex, int gap);

    void startAdding();
    void startEditing(const GeneralData& row);
    // Submits the open row (the check icon and the value's Enter).
    void submitOpenRow();
    void showRowOptions(QPoint globalPosition, const GeneralData& row);
    // Moves the row at index one place up (-1) or down (+1), as a drag there would.
    void moveRow(int index, int step);
    // The shown (not edited) row of that id, or null.
    QWidget* rowFor(const QString& rowId) const;
    // The row that gets the keyboard back once the current event is done (after its edit), if any.
    const std::optional<QString>& pendingRowFocus() const { return m_pendingRowFocus; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Validated {
        QString key;
        QString value;
    };

    void render();
    void takeBackFields();
    QWidget* buildFrame(const std::optional<QString>& editedId, bool adding);
    QWidget* buildEmptyState();
    QWidget* buildAddButton();
    std::optional<Validated> validateInputs();
    void submitAdd();
    void submitEdit(const std::optional<QString>& editedId);
    void clearInputs();
    void onKeyTextChanged();
    void setKeyError(bool error);
    void focusAfterFrame(QWidget* field);
    void focusRowAfterFrame(const QString& rowId);

    void beginDrag(int index);
    void dragTo(QPoint globalPosition);
    void endDrag(QPoint globalPosition);
    int gapAt(QPoint globalPosition) const;

    QList<GeneralData> m_rows;
    std::shared_ptr<InfoActionsInteractor> m_interactor;
    std::shared_ptr<InfoActionsService> m_service;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<NameplateParameterTableCubit> m_cubit;

    NameplateParameterField* m_keyField = nullptr;
    NameplateParameterField* m_valueField = nullptr;
    bool m_keyError = false;

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_frame;
    QPointer<QWidget> m_emptyState;
    QPointer<QWidget> m_addButton;
    QPointer<NameplateAddRowWidget> m_addRow;
    QPointer<QWidget> m_rowsBox;
    QList<QPointer<FieldFocusHighlight>> m_rowFrames;
    QPointer<QWidget> m_dropIndicator;
    QPointer<QMenu> m_rowMenu;
    std::optional<int> m_dragIndex;
    std::unique_ptr<ScheduledAnimation> m_raise;
    qreal m_dragElevation = 0;
    std::optional<QString> m_pendingRowFocus;
};

} // namespace tovrin
