/*
 * Shows a node's parameters as a table and lets them be added, edited in place, reordered and
 * acted on through a menu. A cubit holds which row is open; its stateChanged signal makes render
 * throw the content away and build it again from m_rows and that state. One key field and one
 * value field live as long as the table and are lent to the open row, so they have to be taken
 * back before old content is deleted. Saving and reordering are handed to the service without
 * waiting, and m_rows is not changed by them here.
 */
#include "features/node_info/presentation/widgets/nameplate_parameter_table_widget.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/validation/max_length_validator.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/general_data_cubit.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/state/nameplate_parameter_table_cubit.h"
#include "features/node_info/presentation/widgets/double_input_bottom_sheet_widget.h"
#include "features/node_info/presentation/widgets/field_focus_highlight.h"
#include "features/node_info/presentation/widgets/info_actions_interactor.h"
#include "features/node_info/presentation/widgets/nameplate_add_row_widget.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_row_widget.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSvgWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tovrin {
namespace {

constexpr int kNameplateDropIndicatorHeight = 2;

std::shared_ptr<NameplateParameterTableCubit> makeNameplateTableCubit() {
    // Each table takes a fresh holder of its own and closes it with itself.
    if (sl().isRegistered<NameplateParameterTableCubit>()) {
        return sl().get<NameplateParameterTableCubit>();
    }
    return std::make_shared<NameplateParameterTableCubit>();
}

// The style rule names the box by its object name, so the border and background do not spread to
// the labels and rows inside it. The object name therefore has to be usable in a style sheet
// selector.
QFrame* nameplateBorderedBox(const QString& objectName, const AppColorTokens& tokens) {
    auto* box = new QFrame;
    box->setObjectName(objectName);
    box->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: %3px; background: %4; }")
                           .arg(objectName, tokens.border.name())
                           .arg(NameplateParameterTableWidget::kFrameCornerRadius)
                           .arg(tokens.surface.name()));
    return box;
}

QLabel* nameplateTableText(const QString& text, int pointSize, QFont::Weight weight, const QColor& color) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

// FieldFocusMixin is a base and so is built before the members, which lets m_scheduler be read
// back from it. The rows, their highlight frames and the drag animation then share that scheduler.
NameplateParameterTableWidget::NameplateParameterTableWidget(QList<GeneralData> rows,
                                                             std::shared_ptr<InfoActionsInteractor> interactor,
                                                             std::shared_ptr<InfoActionsService> service,
                                                             std::optional<QString> focusEntityId, QWidget* parent,
                                                             std::shared_ptr<Scheduler> scheduler)
    : QWidget(parent), FieldFocusMixin(this, scheduler), m_rows(std::move(rows)), m_interactor(std::move(interactor)),
      m_service(std::move(service)), m_scheduler(focusScheduler()), m_cubit(makeNameplateTableCubit()) {
    setObjectName(QStringLiteral("nameplateParameterTable"));
    m_raise = std::make_unique<ScheduledAnimation>(m_scheduler);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);

    m_keyField =
        new NameplateParameterField(QStringLiteral("nameplateKeyField"), tovrin::tr(QStringLiteral("parameter")), this);
    m_valueField =
        new NameplateParameterField(QStringLiteral("nameplateValueField"), tovrin::tr(QStringLiteral("value")), this);
    // The fields belong to the table and stay hidden until an open row takes them in and shows
    // them.
    m_keyField->hide();
    m_valueField->hide();
    connect(m_keyField, &QLineEdit::textChanged, this, [this] { onKeyTextChanged(); });
    connect(m_keyField, &QLineEdit::returnPressed, this, [this] { m_valueField->setFocus(Qt::TabFocusReason); });
    connect(m_valueField, &QLineEdit::returnPressed, this, [this] { submitOpenRow(); });
    // Escape leaves an open row as it was, and the keyboard goes back to the row.
    m_keyField->installEventFilter(this);
    m_valueField->installEventFilter(this);
    // Every change of the cubit's state leads to a full rebuild, so methods that open or close a
    // row only change the state and do not touch the row widgets.
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { render(); });

    render();
    focusField(focusEntityId);
}

// The fields are child widgets and are destroyed after this body has run. The filter is taken off
// first, so that none of their events reaches eventFilter, which reads the cubit, once the cubit
// is closed.
NameplateParameterTableWidget::~NameplateParameterTableWidget() {
    m_keyField->removeEventFilter(this);
    m_valueField->removeEventFilter(this);
    dispose();
    m_cubit->close();
}

// While this is true, adding, starting an edit, moving a row and opening its options return at
// once, and neither the empty state nor the add button is built.
bool NameplateParameterTableWidget::isCut() const {
    return m_interactor->isCut();
}

// The cast holds because buildFrame puts a NameplateParameterRowWidget in each frame. Frames that
// have been deleted are skipped, so a position in this list can differ from the row's index.
QList<NameplateParameterRowWidget*> NameplateParameterTableWidget::rowWidgets() const {
    QList<NameplateParameterRowWidget*> widgets;
    for (const QPointer<FieldFocusHighlight>& frame : m_rowFrames) {
        if (frame) {
            widgets.append(static_cast<NameplateParameterRowWidget*>(frame->child()));
        }
    }
    return widgets;
}

// Turns a gap between rows into the index the row ends up with. With row 1 dragged, gap 3 gives
// index 2, because the rows below it move up one; gaps 1 and 2 both give 1, which leaves it in
// place.
int NameplateParameterTableWidget::reorderTarget(int oldIndex, int gap) {
    // Moving down, the row leaves its own place above the gap.
    return gap > oldIndex ? gap - 1 : gap;
}

// Moves the fields out of an open row. Left there, they would be deleted together with the row's
// content, and m_keyField and m_valueField would dangle.
void NameplateParameterTableWidget::takeBackFields() {
    for (NameplateParameterField* field : {m_keyField, m_valueField}) {
        if (field->parentWidget() != this) {
            field->hide();
            field->setParent(this);
        }
    }
}

// Rebuilds everything under the table from the current state. It works on a copy of that state,
// and the order is fixed: take the fields back, end any drag, retire the old content, then build
// the new.
void NameplateParameterTableWidget::render() {
    const NameplateParameterTableState state = m_cubit->state();
    const std::optional<QString> editedId = state.editingId();
    const bool adding = state.isAdding();
    const bool showFrame = !m_rows.isEmpty() || adding;

    // The cubit can name a row that is not in the list. Clearing is queued because it resets the
    // cubit, and the signal from that would call render again from inside render.
    if (editedId &&
        std::none_of(m_rows.begin(), m_rows.end(), [&](const GeneralData& row) { return row.id() == *editedId; })) {
        QMetaObject::invokeMethod(
            this, [this] { clearInputs(); }, Qt::QueuedConnection);
    }

    takeBackFields();
    // A drag refers to frames that are about to go, so it ends here; a later dragTo or endDrag
    // finds no index and does nothing.
    m_dragIndex.reset();
    m_raise->stop();
    m_dragElevation = 0;
    if (m_content) {
        // A row may be rebuilt from inside its own event (a tap, a submit): it goes once that returns.
        m_content->hide();
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    // The old widgets live on until deleteLater takes effect, and some of these members are set
    // only in certain states. Clearing them all keeps a pointer to an old add row or drop
    // indicator from being used with the new content.
    m_rowFrames.clear();
    m_frame = nullptr;
    m_emptyState = nullptr;
    m_addButton = nullptr;
    m_addRow = nullptr;
    m_rowsBox = nullptr;
    m_dropIndicator = nullptr;
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The frame is shown when there are rows or one is being added. With neither, the empty state
    // takes its place, and when the table is cut as well the content stays blank.
    if (showFrame) {
        m_frame = buildFrame(editedId, adding);
        column->addWidget(m_frame);
        column->addSpacing(kGapAfterFrame);
    } else if (!isCut()) {
        m_emptyState = buildEmptyState();
        column->addWidget(m_emptyState);
        column->addSpacing(kGapAfterFrame);
    }
    if (!isCut()) {
        m_addButton = buildAddButton();
        column->addWidget(m_addButton);
    }
    m_layout->addWidget(m_content);
}

QWidget* NameplateParameterTableWidget::buildFrame(const std::optional<QString>& editedId, bool adding) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QFrame* box = nameplateBorderedBox(QStringLiteral("nameplateParameterFrame"), tokens);
    box->setAccessibleName(tovrin::tr(QStringLiteral("nameplateDetails")));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);

    auto* header = new QWidget(box);
    header->setObjectName(QStringLiteral("nameplateTableHeader"));
    auto* headerLayout = new QHBoxLayout(header);
    // The left margin is 8 + 16 + 8 = 32: a row's own margin, its leading column and the spacing
    // after it. This puts the header titles above the key and value columns.
    headerLayout->setContentsMargins(8 + NameplateInputRow::kLeadingWidth + 8, 8, 36, 8);
    headerLayout->setSpacing(8);
    QLabel* parameterTitle =
        nameplateTableText(tovrin::tr(QStringLiteral("parameter")), 12, QFont::DemiBold, tokens.textSecondary);
    QLabel* valueTitle =
        nameplateTableText(tovrin::tr(QStringLiteral("value")), 12, QFont::DemiBold, tokens.textSecondary);
    headerLayout->addWidget(parameterTitle, 1);
    headerLayout->addWidget(valueTitle, 1);
    layout->addWidget(header);

    if (!m_rows.isEmpty()) {
        m_rowsBox = new QWidget(box);
        m_rowsBox->setObjectName(QStringLiteral("nameplateRows"));
        m_rowsBox->setAccessibleName(tovrin::tr(QStringLiteral("nameplate.parameters")));
        AccessibleSemantics::set(m_rowsBox, QAccessible::List);
        auto* rowsLayout = new QVBoxLayout(m_rowsBox);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        for (int i = 0; i < m_rows.size(); ++i) {
            const GeneralData& row = m_rows.at(i);
            const bool editing = editedId && *editedId == row.id();
            NameplateParameterRowWidget::Actions actions;
            // These callbacks outlive the loop and the arguments of this method, so the row, its
            // index and the edited id are captured by value. The index stays right because a
            // rebuild replaces the callbacks together with the frames they count.
            actions.onStartEditing = [this, row] { startEditing(row); };
            actions.onSubmitEdit = [this, editedId] { submitEdit(editedId); };
            actions.onOptions = [this, row](QPoint position) { showRowOptions(position, row); };
            actions.drag.onStart = [this, i](QPoint) { beginDrag(i); };
            actions.drag.onMove = [this](QPoint position) { dragTo(position); };
            actions.drag.onEnd = [this](QPoint position) { endDrag(position); };
            actions.onMove = [this, i](int step) { moveRow(i, step); };
            // Only the row being edited gets the shared fields. A widget has one parent at a time,
            // so giving them to a second row would pull them out of the first.
            auto* rowWidget =
                new NameplateParameterRowWidget(row, i, editing, editing ? m_keyField : nullptr,
                                                editing ? m_valueField : nullptr, std::move(actions), m_scheduler);
            auto* frame = new FieldFocusHighlight(focusKeyFor(row.id()), rowWidget, kRowCornerRadius,
                                                  isFieldHighlighted(row.id()), m_scheduler, m_rowsBox);
            rowsLayout->addWidget(frame);
            m_rowFrames.append(frame);
        }
        // The indicator is kept out of the layout, so that it takes no room between the rows;
        // dragTo places it over them by hand.
        auto* indicator = new QWidget(m_rowsBox);
        indicator->setObjectName(QStringLiteral("nameplateDropIndicator"));
        indicator->setFixedHeight(kNameplateDropIndicatorHeight);
        indicator->setStyleSheet(QStringLiteral("background: %1;").arg(tokens.accent.name()));
        indicator->hide();
        m_dropIndicator = indicator;
        layout->addWidget(m_rowsBox);
    }
    if (adding) {
        // The add row borrows the same two fields as an edited row and submits through
        // submitOpenRow, just as Enter in the value field does.
        m_addRow = new NameplateAddRowWidget(
            m_keyField, m_valueField, [this] { submitOpenRow(); }, box);
        layout->addWidget(m_addRow);
    }
    return box;
}

QWidget* NameplateParameterTableWidget::buildEmptyState() {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QFrame* box = nameplateBorderedBox(QStringLiteral("nameplateEmptyState"), tokens);
    const QString title = tovrin::tr(QStringLiteral("noParametersYet"));
    const QString text = tovrin::tr(QStringLiteral("noParametersYetDescription"));
    box->setAccessibleName(title);
    box->setAccessibleDescription(text);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 24, 16, 24);
    layout->setSpacing(12);
    auto* picture =
        new QSvgWidget(SvgIconRenderer::resolveAssetPath(QStringLiteral("assets/icons/img_files_not_found.svg")), box);
    picture->setFixedSize(88, 111);
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    QLabel* titleLabel = nameplateTableText(title, 20, QFont::DemiBold, tokens.textPrimary);
    titleLabel->setObjectName(QStringLiteral("noParametersYet"));
    titleLabel->setAlignment(Qt::AlignHCenter);
    QLabel* textLabel = nameplateTableText(text, 16, QFont::Normal, tokens.textSecondary);
    textLabel->setObjectName(QStringLiteral("noParametersYetDescription"));
    textLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(titleLabel);
    layout->addWidget(textLabel);
    return box;
}

QWidget* NameplateParameterTableWidget::buildAddButton() {
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* button = new QPushButton(tovrin::tr(QStringLiteral("addParameter")));
    button->setObjectName(QStringLiteral("nameplateAddParameterButton"));
    button->setAccessibleName(tovrin::tr(QStringLiteral("addParameter")));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(kAddButtonHeight);
    button->setIcon(QIcon(SvgIconRenderer::pixmap(QStringLiteral("assets/icons/plus.svg"), 16, tokens.textSecondary,
                                                  devicePixelRatioF())));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; text-align: left; padding: 0; }")
                              .arg(tokens.textSecondary.name()));
    connect(button, &QPushButton::clicked, this, [this] { startAdding(); });
    // The wrapper with its stretch keeps the button at its natural width, so that the empty space
    // beside it is not clickable. The wrapper is what m_addButton holds, which is why eventFilter
    // looks for the button inside it.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

void NameplateParameterTableWidget::onKeyTextChanged() {
    // The error frame goes as soon as the key is edited.
    if (m_keyError) {
        setKeyError(false);
    }
}

// Keeps the table's flag and the field's frame in step. Setting the frame directly would leave
// m_keyError behind, and onKeyTextChanged would then not clear it.
void NameplateParameterTableWidget::setKeyError(bool error) {
    m_keyError = error;
    m_keyField->setShowsError(error);
}

// The focus is set from the event loop, after the rebuild and the event that caused it are done.
// The field is the receiver of the queued call, so the call is dropped if the field is destroyed
// first.
void NameplateParameterTableWidget::focusAfterFrame(QWidget* field) {
    QMetaObject::invokeMethod(
        field, [field] { field->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
}

// The fields are emptied before the state changes, so the new row does not appear with text left
// from an earlier one.
void NameplateParameterTableWidget::startAdding() {
    if (isCut()) {
        return;
    }
    m_keyField->clear();
    m_valueField->clear();
    setKeyError(false);
    m_cubit->startAdding();
    focusAfterFrame(m_keyField);
}

// The row can be the copy held by the callback of the very widget that was clicked. The rebuild
// removes that widget with deleteLater, so the reference holds until this method returns.
void NameplateParameterTableWidget::startEditing(const GeneralData& row) {
    if (isCut()) {
        return;
    }
    m_keyField->setText(row.key());
    m_valueField->setText(row.value());
    // Needed although a text change clears the error too: setText emits nothing when the new key
    // equals the text already in the field, and the old error frame would stay.
    setKeyError(false);
    m_cubit->startEditing(row.id());
    focusAfterFrame(m_valueField);
}

// Moves a row by keyboard or assistive action. The target is already a final index, so it skips
// reorderTarget. Steps past either end are ignored: row 0 with -1 gives -1, and row 2 of 3 with +1
// gives 3.
void NameplateParameterTableWidget::moveRow(int index, int step) {
    const int target = index + step;
    if (isCut() || index < 0 || index >= m_rows.size() || target < 0 || target >= m_rows.size()) {
        return;
    }
    onReorder(index, target);
}

// Finds a row only in its display form. The result is null when the row is gone or still open for
// editing.
QWidget* NameplateParameterTableWidget::rowFor(const QString& rowId) const {
    for (NameplateParameterRowWidget* row : rowWidgets()) {
        if (row->rowId() == rowId && row->displayRow() != nullptr) {
            return row->displayRow();
        }
    }
    return nullptr;
}

// The row is looked up by id when the queued call runs, since the widget that shows it now may be
// replaced by then. Until that moment m_pendingRowFocus names the row that is to get the focus.
void NameplateParameterTableWidget::focusRowAfterFrame(const QString& rowId) {
    m_pendingRowFocus = rowId;
    const QPointer<NameplateParameterTableWidget> guard(this);
    QMetaObject::invokeMethod(
        this,
        [guard, rowId] {
            if (!guard) {
                return;
            }
            guard->m_pendingRowFocus.reset();
            // A table replaced meanwhile (its page reloaded) hands the focus on through its tab.
            if (QWidget* row = guard->rowFor(rowId); row != nullptr && row->isVisible()) {
                row->setFocus(Qt::OtherFocusReason);
            }
        },
        Qt::QueuedConnection);
}

// Handles Escape only while a row is open; when the table is idle the key goes on as usual.
// Returning true keeps the key from the field and from whatever contains the table, such as a
// dialog that closes on Escape.
bool NameplateParameterTableWidget::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_keyField || watched == m_valueField) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_cubit->state().isIdle()) {
        // The id is read before clearInputs, which resets the state it comes from. It decides
        // where the focus goes: back to the edited row, or to the add button after adding.
        const std::optional<QString> editedId = m_cubit->state().editingId();
        clearInputs();
        if (editedId) {
            focusRowAfterFrame(*editedId);
        } else if (m_addButton) {
            if (auto* add = m_addButton->findChild<QPushButton*>()) {
                add->setFocus(Qt::OtherFocusReason);
            }
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void NameplateParameterTableWidget::submitOpenRow() {
    // A copy of the state is used because submitEdit still needs the id after clearInputs has
    // reset the cubit.
    const NameplateParameterTableState state = m_cubit->state();
    if (state.isAdding()) {
        submitAdd();
    } else if (state.editingId()) {
        submitEdit(state.editingId());
    }
}

// Checks the trimmed texts, so blanks at either end are neither counted nor stored. It stops at
// the first failure and shows one message, key before value. Only a key failure sets the error
// frame here, as the value field frames itself when its text is too long. On failure the row stays
// open with what was typed.
std::optional<NameplateParameterTableWidget::Validated> NameplateParameterTableWidget::validateInputs() {
    const QString key = m_keyField->text().trimmed();
    const QString value = m_valueField->text().trimmed();
    const QString errorTitle = tovrin::tr(QStringLiteral("error"));
    if (const std::optional<QString> message =
            failureMessage(DoubleInputBottomSheetWidget::parameterKeyValidator().validate(key))) {
        setKeyError(true);
        AppToast::show(this, *message, errorTitle, ToastType::error);
        return std::nullopt;
    }
    if (const std::optional<QString> message = failureMessage(MaxLengthValidator(kMaxLength).validate(value))) {
        AppToast::show(this, *message, errorTitle, ToastType::error);
        return std::nullopt;
    }
    return Validated{key, value};
}

void NameplateParameterTableWidget::submitAdd() {
    const std::optional<Validated> inputs = validateInputs();
    if (!inputs) {
        return;
    }
    // The result is not awaited: the row closes at once, and the typed text is gone whether or not
    // the service manages to store it.
    detach(m_service->addGeneralData(inputs->key, inputs->value), QStringLiteral("addGeneralData"));
    setKeyError(false);
    clearInputs();
}

void NameplateParameterTableWidget::submitEdit(const std::optional<QString>& editedId) {
    if (!editedId) {
        return;
    }
    const std::optional<Validated> inputs = validateInputs();
    if (!inputs) {
        return;
    }
    // The keyboard goes back to the row it edited; the store may reload the page at once, so the row is
    // named before it.
    const bool hadKeyboard = m_keyField->hasFocus() || m_valueField->hasFocus();
    if (hadKeyboard) {
        m_pendingRowFocus = *editedId;
    }
    // The comparison uses the trimmed inputs, so typing a blank after an unchanged key is no
    // change. When something differs, only key and value are set in the changes, and copyWith
    // builds the updated entry from the row found.
    const auto found =
        std::find_if(m_rows.begin(), m_rows.end(), [&](const GeneralData& row) { return row.id() == *editedId; });
    // An unchanged edit, or one of a row that is gone, saves nothing.
    if (found != m_rows.end() && (found->key() != inputs->key || found->value() != inputs->value)) {
        GeneralData::Changes changes;
        changes.key = inputs->key;
        changes.value = inputs->value;
        detach(m_service->updateGeneralData(found->copyWith(changes)), QStringLiteral("updateGeneralData"));
    }
    setKeyError(false);
    clearInputs();
    if (hadKeyboard) {
        focusRowAfterFrame(*editedId);
    }
}

// Resetting the cubit is what closes the open row, through stateChanged and render. The texts are
// cleared separately because the fields outlive the row.
void NameplateParameterTableWidget::clearInputs() {
    m_cubit->reset();
    m_keyField->clear();
    m_valueField->clear();
}

void NameplateParameterTableWidget::showRowOptions(QPoint globalPosition, const GeneralData& row) {
    if (isCut()) {
        return;
    }
    // Rows are edited in place: the menu offers the rest.
    QList<DropdownMenuEntry> entries = m_interactor->buildActions(this, row);
    const QString editLabel = tovrin::tr(QStringLiteral("edit"));
    // The edit entry is recognised by its translated label, so this works only as long as the
    // interactor builds that label from the same translation key.
    entries.removeIf([&](const DropdownMenuEntry& entry) { return entry.label == editLabel; });
    m_rowMenu = showDropdownMenu(this, globalPosition, entries);
}

// Takes the row's old index and the index it ends up with, not a gap. An open row is closed first
// and what was typed in it is discarded. The node id comes from the first row, which is why an
// empty list returns early. The order of m_rows is left as it is; the move is handed to the cubit.
void NameplateParameterTableWidget::onReorder(int oldIndex, int newIndex) {
    if (isCut() || m_rows.isEmpty()) {
        return;
    }
    if (!m_cubit->state().isIdle()) {
        clearInputs();
    }
    detach(m_service->generalDataCubit()->reorderData(oldIndex, newIndex, m_rows.first().nodeId()),
           QStringLiteral("reorderData"));
}

void NameplateParameterTableWidget::beginDrag(int index) {
    if (index < 0 || index >= m_rowFrames.size() || !m_rowFrames.at(index)) {
        return;
    }
    m_dragIndex = index;
    // Raised while dragged, on the page's ground, rising over a short animation.
    FieldFocusHighlight* frame = m_rowFrames.at(index);
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, tokens.background);
    frame->setPalette(palette);
    frame->setAutoFillBackground(true);
    // The frame owns the effect and deletes it when another is set or when the frame itself goes.
    // The animation therefore holds it through a QPointer and checks that before each step.
    auto* shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setColor(tokens.shadow);
    shadow->setBlurRadius(0);
    shadow->setOffset(0, 0);
    frame->setGraphicsEffect(shadow);
    const QPointer<QGraphicsDropShadowEffect> raised(shadow);
    m_raise->start(kDragRaiseDuration, ScheduledAnimation::easeInOut(), [this, raised](qreal t) {
        // The elevation grows with the eased progress, and blur and offset follow it. At t = 0.5
        // the shadow is offset by half of kDragElevation and blurred by the whole of it.
        m_dragElevation = kDragElevation * t;
        if (raised) {
            raised->setBlurRadius(2 * m_dragElevation);
            raised->setOffset(0, m_dragElevation);
        }
    });
}

// Counts the rows whose middle lies above the pointer, so 0 means before the first row and the row
// count means after the last. With three rows 40 high the middles are at 19, 59 and 99, and a
// pointer at 70 gives gap 2.
int NameplateParameterTableWidget::gapAt(QPoint globalPosition) const {
    if (!m_rowsBox) {
        return 0;
    }
    const int y = m_rowsBox->mapFromGlobal(globalPosition).y();
    int gap = 0;
    for (const QPointer<FieldFocusHighlight>& frame : m_rowFrames) {
        if (frame && frame->geometry().center().y() < y) {
            ++gap;
        }
    }
    return gap;
}

void NameplateParameterTableWidget::dragTo(QPoint globalPosition) {
    if (!m_dragIndex || !m_dropIndicator || !m_rowsBox) {
        return;
    }
    const int gap = gapAt(globalPosition);
    int y = 0;
    // The line goes to the top edge of the row below the gap; after the last row there is none, so
    // the bottom edge of the last row is used.
    if (gap < m_rowFrames.size() && m_rowFrames.at(gap)) {
        y = m_rowFrames.at(gap)->geometry().top();
    } else if (!m_rowFrames.isEmpty() && m_rowFrames.last()) {
        y = m_rowFrames.last()->geometry().bottom();
    }
    // The line is centred on the edge, so a row top at 40 puts it at 39. At gap 0 that would be
    // -1, which the lower bound turns into 0 to keep the line fully visible.
    m_dropIndicator->setGeometry(0, std::max(0, y - kNameplateDropIndicatorHeight / 2), m_rowsBox->width(),
                                 kNameplateDropIndicatorHeight);
    m_dropIndicator->show();
    m_dropIndicator->raise();
}

void NameplateParameterTableWidget::endDrag(QPoint globalPosition) {
    // Without an index no drag is under way, for example because a rebuild ended it, and the drop
    // is ignored.
    if (!m_dragIndex) {
        return;
    }
    const int oldIndex = *m_dragIndex;
    m_dragIndex.reset();
    if (m_dropIndicator) {
        m_dropIndicator->hide();
    }
    // The animation is stopped before the shadow is removed, and setting a null effect deletes the
    // shadow made in beginDrag.
    m_raise->stop();
    m_dragElevation = 0;
    if (oldIndex < m_rowFrames.size() && m_rowFrames.at(oldIndex)) {
        m_rowFrames.at(oldIndex)->setGraphicsEffect(nullptr);
        m_rowFrames.at(oldIndex)->setAutoFillBackground(false);
    }
    // With three rows, dropping row 0 below the last gives gap 3 and index 2. The clamp needs at
    // least one row for its bounds to be in order; a set drag index ensures that, since beginDrag
    // accepts only the index of an existing frame.
    const int newIndex =
        std::clamp(reorderTarget(oldIndex, gapAt(globalPosition)), 0, static_cast<int>(m_rows.size()) - 1);
    // A drop that leaves the row where it was reports nothing.
    if (newIndex != oldIndex) {
        onReorder(oldIndex, newIndex);
    }
}

} // namespace tovrin
