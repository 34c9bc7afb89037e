/*
 * Draws a node's performance parameters from two cubits: one holds the loaded data and the
 * selection, the other says which of three inputs (new name, value, rename) is open. A change in
 * either runs render(), which throws the page away and builds a new one, while the three line
 * edits live as long as the tab and are lent to whichever page shows them. Taps and keys change
 * the cubits rather than the widgets, and the next render shows the outcome. Leaving an input
 * submits or closes it, so code that moves inputs about sets m_rendering first, and code that
 * opens an input calls closeOpenInput() first. Changes to the data run as detached tasks whose
 * failures end in a toast.
 */
#include "features/node_info/presentation/widgets/performance_tab_widget.h"

#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/validation/validator_factory.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/performance_data_cubit.h"
#include "features/node_info/presentation/state/performance_edit_cubit.h"
#include "features/node_info/presentation/widgets/delete_parameter_dialogue_content_widget.h"
#include "features/node_info/presentation/widgets/performance_add_parameter_button_widget.h"
#include "features/node_info/presentation/widgets/performance_data_card_widget.h"
#include "features/node_info/presentation/widgets/performance_inline_parameter_text_field_widget.h"
#include "features/node_info/presentation/widgets/performance_parameter_list_widget.h"
#include "features/node_info/presentation/widgets/performance_parameter_tile_widget.h"

#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tovrin {

namespace {

// Spaces count as nothing typed, so leaving an input that holds "   " closes it instead of
// submitting it.
bool performanceInputIsBlank(const QLineEdit* input) {
    return input->text().trimmed().isEmpty();
}

// Plain text keeps Qt from reading a message with angle brackets as markup.
QLabel* performanceCentredText(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(text);
    return label;
}

} // namespace

// The order matters here: the inputs must exist before the first render(), because render() walks
// over the three of them and may place one in the page it builds.
PerformanceTabWidget::PerformanceTabWidget(std::shared_ptr<PerformanceDataCubit> dataCubit,
                                           std::shared_ptr<PerformanceEditCubit> editCubit, OpenTimeline openTimeline,
                                           UserIdSource userId, bool isCut, std::optional<QString> focusEntityId,
                                           QWidget* parent, std::shared_ptr<Scheduler> scheduler)
    : QWidget(parent), m_dataCubit(std::move(dataCubit)), m_editCubit(std::move(editCubit)),
      m_openTimeline(std::move(openTimeline)), m_userId(std::move(userId)), m_isCut(isCut),
      m_focusEntityId(std::move(focusEntityId)), m_scheduler(std::move(scheduler)) {
    setObjectName(QStringLiteral("nodeInfoPage_performance"));
    setAccessibleName(tovrin::tr(QStringLiteral("performance")));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);

    m_newNameInput = makeInput(QStringLiteral("performanceNewParameterInput"), QStringLiteral("parameterName"));
    m_valueInput = makeInput(QStringLiteral("performanceValueInput"), QStringLiteral("value"));
    m_renameInput = makeInput(QStringLiteral("performanceRenameInput"), QStringLiteral("parameterName"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    m_newNameInput->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; color: %1; "
                                                 "padding: 6px 0; }")
                                      .arg(tokens.textPrimary.name()));
    m_valueInput->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid %1; "
                                               "background: transparent; color: %2; padding: 4px 0; }")
                                    .arg(tokens.accent.name(), tokens.textPrimary.name()));
    m_valueInput->setAlignment(Qt::AlignRight);
    styleRenameInput();

    // Enter goes through the same submit methods as leaving the input, so both ways validate
    // alike.
    connect(m_newNameInput, &QLineEdit::returnPressed, this, [this] { submitNewParameter(); });
    connect(m_valueInput, &QLineEdit::returnPressed, this, [this] { submitValue(); });
    connect(m_renameInput, &QLineEdit::returnPressed, this, [this] { submitRename(); });
    // textEdited is sent for the user's typing but not for setText() or clear(). A red input turns
    // normal with the first key typed, while code that fills or empties an input has to reset the
    // error itself.
    connect(m_newNameInput, &QLineEdit::textEdited, this, [this] { setNewNameError(false); });
    connect(m_renameInput, &QLineEdit::textEdited, this, [this] { setRenameError(false); });

    // Both cubits lead to the same render(), which reads the two states afresh and returns early
    // if neither differs from what is shown.
    connect(m_dataCubit.get(), &CubitBase::stateChanged, this, [this] { render(); });
    connect(m_editCubit.get(), &CubitBase::stateChanged, this, [this] { render(); });
    render();
}

PerformanceTabWidget::~PerformanceTabWidget() {
    // Leaving the inputs here must not submit anything.
    m_rendering = true;
    // The inputs are child widgets, deleted by the QWidget destructor after this class's own
    // members are gone. Without the filter, focus events sent during that time no longer look for
    // this object's eventFilter().
    for (QLineEdit* input : {m_newNameInput, m_valueInput, m_renameInput}) {
        input->removeEventFilter(this);
    }
}

// Makes an input that starts hidden as a direct child of the tab. That parent is also the mark of
// an input not in use: render() and takeBackInputs() compare parentWidget() with the tab to tell
// whether a page holds it.
QLineEdit* PerformanceTabWidget::makeInput(const QString& objectName, const QString& hintKey) {
    auto* input = new QLineEdit(this);
    input->setObjectName(objectName);
    input->setAccessibleName(tovrin::tr(hintKey));
    input->setPlaceholderText(tovrin::tr(hintKey));
    // No cap: a text past the limit is kept and told under the input (the submission then refuses it
    // with the same message), rather than cut without a word.
    // Typed text reads like the label it replaces.
    QFont font = input->font();
    font.setPointSize(14);
    input->setFont(font);
    input->hide();
    // Routes the loss of focus to eventFilter(), which is how leaving an input becomes a
    // submission.
    input->installEventFilter(this);
    return input;
}

// Null in the initial, loading and error states. The result points into a state rather than
// holding a copy, so read what is needed from it before a call that may change the cubit.
const PerformanceDataLoaded* PerformanceTabWidget::loadedState() const {
    return m_dataCubit->state().as<PerformanceDataLoaded>();
}

// Brings lent inputs home before their page goes. A Qt parent deletes its children, so an input
// left in the old page would be destroyed with it and the member pointers would dangle.
void PerformanceTabWidget::takeBackInputs() {
    for (QLineEdit* input : {m_newNameInput, m_valueInput, m_renameInput}) {
        if (input->parentWidget() != this) {
            input->hide();
            input->setParent(this);
        }
    }
}

// Rebuilds the page for the current pair of states. The steps depend on their order: note the
// focus, take the inputs back, drop the old page, build the new one, restore the focus.
void PerformanceTabWidget::render() {
    const PerformanceDataState dataState = m_dataCubit->state();
    const PerformanceEditState edit = m_editCubit->state();
    if (m_shownData == dataState && m_shownEdit == edit) {
        return;
    }
    m_shownData = dataState;
    m_shownEdit = edit;

    // Has to be read before anything moves, since hiding or reparenting a widget takes its focus
    // away.
    QWidget* focused = QApplication::focusWidget();
    QLineEdit* focusedInput = nullptr;
    for (QLineEdit* input : {m_newNameInput, m_valueInput, m_renameInput}) {
        if (input == focused) {
            focusedInput = input;
        }
    }
    // A tile with the keyboard, or the tile whose value or name was being typed, has it again once the
    // tiles are made anew.
    std::optional<QString> focusedTile;
    // The ancestor check leaves out a focused tile that belongs to another tab widget. In the
    // branches below m_editedParameterId is still the one from the previous render, because it is
    // updated further down. When a value for parameter "a" is submitted, the edit state is idle by
    // now, yet "a" is still known here and its tile gets the keyboard back.
    if (auto* tile = qobject_cast<PerformanceParameterTileWidget*>(focused); tile != nullptr && isAncestorOf(tile)) {
        focusedTile = tile->parameterId();
    } else if (focusedInput == m_valueInput && m_editedParameterId) {
        focusedTile = m_editedParameterId;
    } else if (focusedInput == m_renameInput && m_editedParameterId) {
        focusedTile = m_editedParameterId;
    }
    // Remembers whose input is open for the next render, which needs it once the edit state no
    // longer tells.
    if (const auto* value = edit.as<PerformanceEditEditingValue>()) {
        m_editedParameterId = value->parameterId;
    } else if (const auto* name = edit.as<PerformanceEditEditingName>()) {
        m_editedParameterId = name->parameterId;
    } else {
        m_editedParameterId.reset();
    }
    // Moving the inputs about takes their focus for a moment: that is no leaving of an input.
    m_rendering = true;
    // Comes before the page is scheduled for deletion, and under m_rendering, so the FocusOut it
    // causes is not taken for the user leaving the input.
    takeBackInputs();
    if (m_page) {
        // The page may be rebuilt from inside one of its own events: it goes once that event returns.
        m_page->hide();
        // The old page lives on until the event loop deletes it; out of the layout, it takes no
        // room beside its successor.
        m_layout->removeWidget(m_page);
        m_page->deleteLater();
    }
    // These pointed into the old page. Each builder sets the ones its page has, so null means not
    // shown, which setNewNameError() and the focus code below rely on.
    m_progress = nullptr;
    m_scrollArea = nullptr;
    m_card = nullptr;
    m_hint = nullptr;
    m_list = nullptr;
    m_newParameterField = nullptr;
    m_addButton = nullptr;
    m_errorLabel = nullptr;

    if (const auto* loaded = dataState.as<PerformanceDataLoaded>()) {
        m_page = buildLoaded(*loaded, edit);
    } else if (const auto* error = dataState.as<PerformanceDataError>()) {
        m_page = buildError(*error);
    } else if (dataState.is<PerformanceDataLoading>()) {
        auto* progress = new Loading;
        progress->setObjectName(QStringLiteral("performanceLoading"));
        progress->setAccessibleName(tovrin::tr(QStringLiteral("loading")));
        m_progress = progress;
        m_page = progress;
    } else {
        m_page = new QWidget;
        m_page->setObjectName(QStringLiteral("performanceInitial"));
    }
    // The builders return widgets without a parent; from here on the tab owns the page.
    m_page->setParent(this);
    m_layout->addWidget(m_page);
    m_page->show();
    // An input whose parent is no longer the tab was placed in the new page and goes on taking
    // keys. Otherwise the focus goes to the remembered tile, if it is still listed. Tiles are
    // matched by id, because an index may mean another parameter after a change of the list.
    if (focusedInput != nullptr && focusedInput->parentWidget() != this) {
        focusedInput->setFocus(Qt::OtherFocusReason);
    } else if (focusedTile && m_list) {
        for (PerformanceParameterTileWidget* tile : m_list->tiles()) {
            if (tile->parameterId() == *focusedTile) {
                tile->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    m_rendering = false;

    // Left until the page is complete and m_rendering is off again, as it may lead to a change of
    // selection and so to another render.
    if (const auto* loaded = dataState.as<PerformanceDataLoaded>()) {
        applySearchFocus(*loaded);
    }
}

// Builds the scrolling column: the selected parameter's card, the hint, the tiles and, at the end,
// either the new name field or the add button. It also decides which tile borrows an input. On a
// cut node no input is placed and there is no add button, whatever the edit state says.
QWidget* PerformanceTabWidget::buildLoaded(const PerformanceDataLoaded& loaded, const PerformanceEditState& edit) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    const bool adding = edit.is<PerformanceEditAddingParameter>() && !m_isCut;
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("performanceScrollArea"));
    area->setAccessibleName(tovrin::tr(QStringLiteral("performance")));
    // Keeps the scroll area from being a keyboard stop of its own between the tiles.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("performanceContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kSidePadding, kSectionGap, kSidePadding, kSectionGap);
    column->setSpacing(0);

    const int selected = loaded.selectedIndex;
    // The index is checked against the list because nothing here guarantees that they match: with
    // three parameters, 0 to 2 give a card, while -1 or 3 give none. While a parameter is being
    // added the card is hidden too.
    if (!loaded.parameters.isEmpty() && !adding && selected >= 0 && selected < loaded.parameters.size()) {
        m_card = new PerformanceDataCardWidget(
            loaded.parameters.at(selected).name(), loaded.latestValues, [this] { openSelectedTimeline(); }, content);
        column->addWidget(m_card);
        column->addSpacing(kSectionGap);
    }

    m_hint = new QLabel(tovrin::tr(QStringLiteral("selectParameterHint")), content);
    m_hint->setObjectName(QStringLiteral("selectParameterHint"));
    m_hint->setAccessibleName(m_hint->text());
    m_hint->setWordWrap(true);
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, tokens.textSecondary);
    m_hint->setPalette(hintPalette);
    column->addWidget(m_hint);
    column->addSpacing(12);

    PerformanceParameterListWidget::Options options;
    options.parameters = loaded.parameters;
    // While a new parameter is being named, the selection is not passed on to the list, in line
    // with the hidden card.
    if (!adding) {
        options.selectedIndex = selected;
    }
    options.allLatestValues = loaded.allLatestValues;
    options.isCut = m_isCut;
    // The tile is named by parameter id, not by selection, so a value or a name can be typed for a
    // tile that is not selected.
    if (!m_isCut) {
        if (const auto* name = edit.as<PerformanceEditEditingName>()) {
            options.inputParameterId = name->parameterId;
            options.shownInput = PerformanceParameterTileWidget::Input::name;
            options.input = m_renameInput;
        } else if (const auto* value = edit.as<PerformanceEditEditingValue>()) {
            options.inputParameterId = value->parameterId;
            options.shownInput = PerformanceParameterTileWidget::Input::value;
            options.input = m_valueInput;
        }
    }
    // The callbacks capture copies, not references into the loaded state, so they stay valid after
    // the cubit moves on. Selecting works by index, which fits because the tiles are made anew
    // when the data changes; the other actions carry the parameter or its id.
    options.actionsFor = [this](int index, const PerformanceParameter& parameter) {
        PerformanceParameterTileWidget::Actions actions;
        actions.onSelect = [this, index] { selectByTap(index); };
        actions.onTapName = [this, parameter] { startRenaming(parameter); };
        actions.onTapValue = [this, id = parameter.id()] { startEnteringValue(id); };
        actions.onSubmitValue = [this] { submitValue(); };
        actions.onOptions = [this, parameter](QPoint position) { showOptions(position, parameter); };
        actions.onEnterValue = [this, id = parameter.id()] { startEnteringValue(id); };
        return actions;
    };
    options.scheduler = m_scheduler;
    m_list = new PerformanceParameterListWidget(std::move(options), content);
    column->addWidget(m_list);

    if (adding) {
        column->addSpacing(PerformanceParameterListWidget::kGap);
        // The field gets the kept error flag, so a rebuild while the name is refused does not lose
        // the red state.
        m_newParameterField = new PerformanceInlineParameterTextFieldWidget(
            m_newNameInput, m_newNameError, [this] { submitNewParameter(); }, content);
        column->addWidget(m_newParameterField);
    } else if (!m_isCut) {
        column->addSpacing(12);
        m_addButton = new PerformanceAddParameterButtonWidget([this] { startAddingParameter(); }, content);
        column->addWidget(m_addButton, 0, Qt::AlignLeft);
    }
    // Takes up the spare height, so a short list stays at the top.
    column->addStretch(1);

    // The scroll area takes ownership of the content here.
    area->setWidget(content);
    m_scrollArea = area;
    return area;
}

// Shows the message carried by the error state as it stands; the page offers no control of its
// own.
QWidget* PerformanceTabWidget::buildError(const PerformanceDataError& error) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("performanceError"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    m_errorLabel = performanceCentredText(error.message, QStringLiteral("performanceErrorMessage"), page);
    column->addWidget(m_errorLabel);
    return page;
}

// The hit's parameter is selected once, after the first load that lists it.
void PerformanceTabWidget::applySearchFocus(const PerformanceDataLoaded& loaded) {
    // Without a search hit there is nothing to select, and once it was applied, later renders must
    // not pull the user's selection back to it.
    if (!m_focusEntityId || m_focusApplied) {
        return;
    }
    const auto found =
        std::find_if(loaded.parameters.cbegin(), loaded.parameters.cend(),
                     [&](const PerformanceParameter& parameter) { return parameter.id() == *m_focusEntityId; });
    // Returning before the flag is set lets a later load that does list the parameter still apply
    // the focus.
    if (found == loaded.parameters.cend()) {
        return;
    }
    // Set before the queued call runs, so a render in between does not queue a second selection.
    m_focusApplied = true;
    const int index = static_cast<int>(std::distance(loaded.parameters.cbegin(), found));
    const int shownIndex = loaded.selectedIndex;
    const std::shared_ptr<PerformanceDataCubit> holder = m_dataCubit;
    // Queued because this is reached from render(), and selecting there could change the state in
    // the middle of it. With the hit third in the list and the first selected, index is 2 and
    // shownIndex 0, so parameter 2 is selected; equal numbers do nothing. Qt drops the call if the
    // tab is gone by then, and the captured pointer keeps the cubit alive while it runs.
    QMetaObject::invokeMethod(
        this,
        [holder, index, shownIndex] {
            if (index != shownIndex && !holder->isClosed()) {
                detach(holder->selectParameter(index), QStringLiteral("PerformanceTab.searchFocus"));
            }
        },
        Qt::QueuedConnection);
}

// Gives the keyboard to an input on the next turn of the event loop, when the page holding it has
// had its chance to appear. If the edit has been closed meanwhile the input is hidden and the call
// does nothing. With the input as context, the call is dropped when the input is destroyed.
void PerformanceTabWidget::focusAfterFrame(QLineEdit* input) {
    QMetaObject::invokeMethod(
        input,
        [input] {
            if (input->isVisible()) {
                input->setFocus(Qt::OtherFocusReason);
            }
        },
        Qt::QueuedConnection);
}

// Watches the inputs for loss of focus and passes the event on untouched, so the line edit still
// handles it as usual.
bool PerformanceTabWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && !m_rendering) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Another window or a popup taking the keyboard for a while is no leaving of the input.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            // The filter is installed on the three inputs alone, so watched is one of them.
            auto* input = static_cast<QLineEdit*>(watched);
            // Handled once the focus has settled: what took it may be about to open another input.
            QMetaObject::invokeMethod(
                this, [this, input] { onInputLeft(input); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Decides what leaving an input means, one turn after it lost the focus. Each branch asks for both
// the input and its matching edit state: after Enter has submitted, or another input has been
// opened, the state no longer matches and nothing is submitted twice.
void PerformanceTabWidget::onInputLeft(QLineEdit* input) {
    if (input->hasFocus()) {
        return;
    }
    const PerformanceEditState edit = m_editCubit->state();
    if (input == m_newNameInput && edit.is<PerformanceEditAddingParameter>()) {
        // While an earlier addition is still running the field stays open with its text, since
        // submitNewParameter() would refuse it anyway.
        if (m_inFlight) {
            return;
        }
        if (performanceInputIsBlank(m_newNameInput)) {
            m_newNameInput->clear();
            setNewNameError(false);
            m_editCubit->resetToIdle();
        } else {
            submitNewParameter();
        }
    } else if (input == m_valueInput && edit.is<PerformanceEditEditingValue>()) {
        if (performanceInputIsBlank(m_valueInput)) {
            m_valueInput->clear();
            m_editCubit->resetToIdle();
        } else {
            submitValue();
        }
    } else if (input == m_renameInput && edit.is<PerformanceEditEditingName>()) {
        // A rename has no blank case: an emptied name goes to the validator like any other text.
        submitRename();
    }
}

// clearFocus() sends the FocusOut that eventFilter() waits for, so a click on empty space submits
// or closes an input by the same path as moving to another control.
void PerformanceTabWidget::mousePressEvent(QMouseEvent* event) {
    // A press that no control took takes the focus from the whole tab, which closes an open input.
    if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    event->accept();
}

// Does at once what onInputLeft() does a turn later. Callers need this before they switch the edit
// state, because the submit methods read the parameter id from that state and the text from the
// shared inputs. A refused submission does not stop the caller, which goes on with its own step.
void PerformanceTabWidget::closeOpenInput() {
    const PerformanceEditState edit = m_editCubit->state();
    if (edit.is<PerformanceEditAddingParameter>()) {
        if (performanceInputIsBlank(m_newNameInput)) {
            m_newNameInput->clear();
            m_editCubit->resetToIdle();
        } else {
            submitNewParameter();
        }
    } else if (edit.is<PerformanceEditEditingValue>()) {
        if (performanceInputIsBlank(m_valueInput)) {
            m_valueInput->clear();
            m_editCubit->resetToIdle();
        } else {
            submitValue();
        }
    } else if (edit.is<PerformanceEditEditingName>()) {
        submitRename();
    }
}

void PerformanceTabWidget::showValidationError(const QString& message) {
    AppToast::show(this, message, tovrin::tr(QStringLiteral("error")), ToastType::error);
}

// The flag is kept besides being passed on, because the field may not exist now and is made anew
// with each page; buildLoaded() hands it to the next one.
void PerformanceTabWidget::setNewNameError(bool error) {
    m_newNameError = error;
    if (m_newParameterField) {
        m_newParameterField->setShowsError(error);
    }
}

// Runs on every key typed into the rename input, so it returns early rather than set the same
// style sheet again.
void PerformanceTabWidget::setRenameError(bool error) {
    if (m_renameError == error) {
        return;
    }
    m_renameError = error;
    styleRenameInput();
}

// This input keeps its look across pages, so the error lives in its style sheet and needs no
// render.
void PerformanceTabWidget::styleRenameInput() {
    const AppColorTokens& tokens = widgetColorTokens(this);
    const QString line = m_renameError ? tokens.error.name() : tokens.accent.name();
    const QString text = m_renameError ? tokens.error.name() : tokens.textPrimary.name();
    m_renameInput->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid %1; "
                                                "background: transparent; color: %2; padding: 4px 0; "
                                                "font-weight: bold; }")
                                     .arg(line, text));
}

void PerformanceTabWidget::startAddingParameter() {
    if (m_isCut) {
        return;
    }
    // Comes first, while the edit state still names the input that is open; afterwards its text
    // could no longer be submitted to the right place.
    closeOpenInput();
    setNewNameError(false);
    m_editCubit->startAddingParameter();
    focusAfterFrame(m_newNameInput);
}

// Adds the typed parameter. Without a user, on a cut node or while another addition runs, it does
// nothing and leaves the text alone. A refused name stays in the field, marked as an error.
void PerformanceTabWidget::submitNewParameter() {
    const std::optional<QString> userId = m_userId ? m_userId() : std::nullopt;
    if (m_inFlight || !userId || m_isCut) {
        return;
    }
    const QString name = m_newNameInput->text().trimmed();
    if (const std::optional<QString> message = failureMessage(ValidatorFactory::parameterName().validate(name))) {
        setNewNameError(true);
        showValidationError(*message);
        return;
    }
    // Blocks a second addition until addParameterAndOpenValue() has its result, so a quick second
    // Enter cannot add twice.
    m_inFlight = true;
    const auto* loaded = loadedState();
    // The count of the loaded parameters serves as the order: with three listed, the new one is
    // given 3. Without loaded data it is 0.
    const qint64 sortOrder = loaded != nullptr ? loaded->parameters.size() : 0;
    // The input is emptied and closed before the result is known, so losing the focus now finds an
    // idle state. After a failure the name has to be typed again.
    m_newNameInput->clear();
    m_editCubit->resetToIdle();
    setNewNameError(false);
    detach(addParameterAndOpenValue(name, sortOrder, *userId), QStringLiteral("PerformanceTab.addParameter"));
}

// The strings are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first suspension.
QCoro::Task<void> PerformanceTabWidget::addParameterAndOpenValue(QString name, qint64 sortOrder, QString userId) {
    // The tab may be closed during the wait. The guard is checked before any member is touched
    // again, and the local pointer keeps the cubit alive until the addition is done.
    const QPointer<PerformanceTabWidget> guard(this);
    const std::shared_ptr<PerformanceDataCubit> holder = m_dataCubit;
    auto adding = holder->addParameter(name, sortOrder, userId);
    const FailureOr<Unit> result = co_await std::move(adding);
    if (guard.isNull()) {
        co_return;
    }
    // Cleared ahead of the check for failure, so that a failed addition can be tried again.
    m_inFlight = false;
    if (result.isLeft()) {
        AppToast::show(this, tovrin::tr(QStringLiteral("failedToCreateParameterText")),
                       tovrin::tr(QStringLiteral("failedToCreateParameter")), ToastType::error);
        co_return;
    }
    // The state is read anew, as the one from before the wait may be gone. The value input opens
    // for the parameter selected now, and not at all if the tab has been hidden meanwhile.
    const auto* loaded = loadedState();
    if (isVisible() && loaded != nullptr && !loaded->parameters.isEmpty() && loaded->selectedIndex >= 0 &&
        loaded->selectedIndex < loaded->parameters.size()) {
        startEnteringValue(loaded->parameters.at(loaded->selectedIndex).id());
    }
}

void PerformanceTabWidget::startRenaming(const PerformanceParameter& parameter) {
    if (m_isCut) {
        return;
    }
    // Must precede setText(): all tiles share one rename input. If "a" is being renamed to "Load"
    // and the user taps the name of "b", "Load" is submitted for "a" before the text becomes the
    // name of "b".
    closeOpenInput();
    setRenameError(false);
    m_renameInput->setText(parameter.name());
    m_editCubit->startEditingName(parameter.id());
    focusAfterFrame(m_renameInput);
}

void PerformanceTabWidget::submitRename() {
    const auto* editing = m_editCubit->state().as<PerformanceEditEditingName>();
    if (editing == nullptr) {
        return;
    }
    // Copied out, because resetToIdle() below replaces the state that editing points into.
    const QString parameterId = editing->parameterId;
    const QString name = m_renameInput->text().trimmed();
    if (const std::optional<QString> message = failureMessage(ValidatorFactory::parameterName().validate(name))) {
        // The edit state is left as it is, so the input stays in the tile with the refused text,
        // in red, until it is corrected.
        setRenameError(true);
        showValidationError(*message);
        return;
    }
    detach(
        reportFailure(this, m_dataCubit->updateParameter(name, parameterId), QStringLiteral("failedToRenameParameter")),
        QStringLiteral("PerformanceTab.updateParameter"));
    m_renameInput->clear();
    m_editCubit->resetToIdle();
    setRenameError(false);
}

// Opens an empty value input in the parameter's tile. An open input is closed first, since a value
// typed for another tile sits in this same line edit and would be lost by clear().
void PerformanceTabWidget::startEnteringValue(const QString& parameterId) {
    if (m_isCut) {
        return;
    }
    closeOpenInput();
    m_valueInput->clear();
    m_editCubit->startEditingValue(parameterId);
    focusAfterFrame(m_valueInput);
}

// Blank text is ignored here and the input stays open; closing it is left to onInputLeft() and
// closeOpenInput(). A refused value is kept too, with a toast as the only sign.
void PerformanceTabWidget::submitValue() {
    const auto* editing = m_editCubit->state().as<PerformanceEditEditingValue>();
    const std::optional<QString> userId = m_userId ? m_userId() : std::nullopt;
    const QString value = m_valueInput->text().trimmed();
    if (editing == nullptr || value.isEmpty() || !userId) {
        return;
    }
    if (const std::optional<QString> message = failureMessage(ValidatorFactory::parameterValue().validate(value))) {
        showValidationError(*message);
        return;
    }
    // The id must be taken before resetToIdle(), which ends the state it is read from.
    const QString parameterId = editing->parameterId;
    m_valueInput->clear();
    m_editCubit->resetToIdle();
    detach(reportFailure(this, m_dataCubit->addValue(parameterId, *userId, value), QStringLiteral("failedToAddValue")),
           QStringLiteral("PerformanceTab.addValue"));
}

// A value still being typed is submitted first. It goes to the parameter named in the edit state,
// so the change of selection cannot redirect it.
void PerformanceTabWidget::selectByTap(int index) {
    closeOpenInput();
    detach(m_dataCubit->selectParameter(index), QStringLiteral("PerformanceTab.selectParameter"));
}

void PerformanceTabWidget::openSelectedTimeline() {
    const auto* loaded = loadedState();
    // The index is checked again at the moment of the tap, as is the callback, because calling an
    // empty std::function throws.
    if (loaded == nullptr || loaded->selectedIndex < 0 || loaded->selectedIndex >= loaded->parameters.size() ||
        !m_openTimeline) {
        return;
    }
    const PerformanceParameter& parameter = loaded->parameters.at(loaded->selectedIndex);
    m_openTimeline(parameter.id(), parameter.name());
}

void PerformanceTabWidget::showOptions(QPoint globalPosition, const PerformanceParameter& parameter) {
    if (m_isCut) {
        return;
    }
    // A menu entry may be chosen after the tab has gone, so the entries hold a guarded pointer to
    // it and their own copy of the parameter.
    const QPointer<PerformanceTabWidget> guard(this);
    QList<DropdownMenuEntry> entries;
    entries.append(
        {tovrin::tr(QStringLiteral("duplicate")), QStringLiteral("assets/icons/duplicate.svg"), [guard, parameter] {
             if (guard) {
                 guard->duplicateParameter(parameter);
             }
         }});
    entries.append(
        {tovrin::tr(QStringLiteral("delete")), QStringLiteral("assets/icons/delete.svg"), [guard, parameter] {
             if (guard) {
                 guard->confirmDelete(parameter);
             }
         }});
    m_optionsMenu = showDropdownMenu(this, globalPosition, entries);
    if (m_optionsMenu) {
        m_optionsMenu->setObjectName(QStringLiteral("performanceParameterMenu"));
    }
}

// Only the name is copied; the copy goes to the end of the list and is selected.
void PerformanceTabWidget::duplicateParameter(const PerformanceParameter& parameter) {
    const std::optional<QString> userId = m_userId ? m_userId() : std::nullopt;
    if (m_isCut || !userId) {
        return;
    }
    const auto* loaded = loadedState();
    // The copy's order is the current count: with four parameters it gets 4, behind the existing 0
    // to 3 if those were numbered the same way.
    const qint64 sortOrder = loaded != nullptr ? loaded->parameters.size() : 0;
    detach(reportFailure(this, m_dataCubit->addParameter(parameter.name(), sortOrder, *userId),
                         QStringLiteral("failedToCreateParameter")),
           QStringLiteral("PerformanceTab.duplicateParameter"));
}

// Asks before deleting. The buttons hold the cubit and the id themselves, so a confirmed deletion
// still goes ahead if the tab is gone by then; just its failure toast is lost.
void PerformanceTabWidget::confirmDelete(const PerformanceParameter& parameter) {
    if (m_isCut) {
        return;
    }
    const QPointer<PerformanceTabWidget> guard(this);
    const std::shared_ptr<PerformanceDataCubit> holder = m_dataCubit;
    const QString parameterId = parameter.id();
    auto* content = new DeleteParameterDialogueContentWidget();
    // Made with an empty action and given the real one below, because that action needs the button
    // to find the route to close.
    auto* confirm = new DeleteButton({});
    confirm->setObjectName(QStringLiteral("performanceDeleteParameterConfirm"));
    confirm->setOnTap([confirm, guard, holder, parameterId] {
        // The deletion is started and the dialog closes without waiting for it, so a failure shows
        // up as a toast after the dialog has gone.
        detach(reportFailure(guard.data(), holder->deleteParameter(parameterId),
                             QStringLiteral("failedToDeleteParameter")),
               QStringLiteral("PerformanceTab.deleteParameter"));
        RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted);
    });
    auto* cancel = new CancelButton();
    cancel->setObjectName(QStringLiteral("performanceDeleteParameterCancel"));
    m_deleteDialog = DialogOpener::openDialog(this, confirm, cancel, content);
}

// Waits for a change and reports nothing on success, as the new state redraws the page by itself.
// The context is a QPointer, so a widget destroyed during the wait reads as null and the failure
// is dropped. The message key is built from the title key: "failedToAddValue" gives
// "failedToAddValueText", so a new title key needs both translations.
QCoro::Task<void> PerformanceTabWidget::reportFailure(QPointer<QWidget> context, QCoro::Task<FailureOr<Unit>> change,
                                                      QString titleKey) {
    const FailureOr<Unit> result = co_await std::move(change);
    if (result.isRight() || context.isNull()) {
        co_return;
    }
    AppToast::show(context, tovrin::tr(titleKey + QStringLiteral("Text")), tovrin::tr(titleKey), ToastType::error);
}

} // namespace tovrin
