/*
 * Builds the form for creating or editing an event and carries it from first render to closing.
 * Edits of tags and attachments go to a form cubit, whose stateChanged signal runs render(), which
 * rebuilds the parts whose lists differ. Saving writes the event through the events cubit, then
 * links the picked copies to its id, then refreshes. Back, cancel and window close share one
 * discard question, guarded by m_askingToLeave and m_done. Coroutines that touch the widget after
 * an await do so through a QPointer. The page wrapper turns the component's close request into a
 * navigator pop or removal.
 */
#include "features/node_info/presentation/widgets/event_form_screen.h"

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "core/presentation/image_viewer/image_viewer.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/images/file_image_cache.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/validation/composite_validator.h"
#include "core/shared/validation/max_length_validator.h"
#include "core/shared/validation/min_length_validator.h"
#include "core/shared/validation/not_empty_validator.h"
#include "core/shared/validation/validator_form_extension.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/domain/entities/event_attachment_type.h"
#include "features/node_info/presentation/state/event_form_cubit.h"
#include "features/node_info/presentation/state/event_form_route_data.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "features/node_info/presentation/widgets/event_attachment_opener.h"
#include "features/node_info/presentation/widgets/event_form_attachment_picker_service.h"
#include "features/node_info/presentation/widgets/event_form_attachment_section_widget.h"
#include "features/node_info/presentation/widgets/event_form_tag_input_field_widget.h"
#include "features/node_info/presentation/widgets/event_tags_wrap.h"

#include <QAccessibleActionInterface>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> eventFormScreenLog() {
    return AppLogger::tag(QStringLiteral("EventFormScreen"));
}

// Used both on each title change and by validate(), so the live message and the check before
// saving apply the same limits.
FormFieldValidator titleValidator() {
    return ValidatorFormExtension::toFormValidator(
        TextCompositeValidator({std::make_shared<NotEmptyValidator>(), std::make_shared<MinLengthValidator>(1),
                                std::make_shared<MaxLengthValidator>(EventFormScreenComponent::kTitleMaxLength)}));
}

// Has a maximum only, so an empty description passes.
FormFieldValidator descriptionValidator() {
    return ValidatorFormExtension::toFormValidator(TextCompositeValidator(
        {std::make_shared<MaxLengthValidator>(EventFormScreenComponent::kDescriptionMaxLength)}));
}

// Shows the check's message under a field, and has it read with the field; true when there is none.
bool showCheck(QLabel* error, const std::optional<QString>& message, QWidget* field) {
    // An absent message empties both the label and the accessible description, so an earlier error
    // is not read out after the field was corrected.
    error->setText(message.value_or(QString()));
    error->setVisible(message.has_value());
    if (field != nullptr) {
        field->setAccessibleDescription(message.value_or(QString()));
    }
    return !message.has_value();
}

// The page of the form inside the navigator, if it is there.
QWidget* eventFormPageOf(QWidget* widget, AppNavigator* navigator) {
    // Starts with the widget itself and climbs parent by parent, because the navigator knows its
    // pages and not the widgets nested in them. Null means the form is shown outside this
    // navigator.
    for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (navigator->matchOf(at) != nullptr) {
            return at;
        }
    }
    return nullptr;
}

// Colours are written as #AARRGGBB so that a translucent token keeps its alpha in the style sheet.
// One sheet covers both input types, and only the border colour changes on focus.
void styleInput(QWidget* input, const AppColorTokens& colors) {
    input->setStyleSheet(QStringLiteral("QLineEdit, QPlainTextEdit { border: 1px solid %1; border-radius: 8px; "
                                        "padding: 8px 10px; background: %2; color: %3; } "
                                        "QLineEdit:focus, QPlainTextEdit:focus { border-color: %4; }")
                             .arg(colors.border.name(QColor::HexArgb), colors.surface.name(QColor::HexArgb),
                                  colors.textPrimary.name(QColor::HexArgb), colors.primary.name(QColor::HexArgb)));
}

} // namespace

// Combines what the route carries with services from the locator. Storage, ids and desktop are
// fetched without a check, so they must be registered; the clock, image cache and file cleaner are
// optional.
EventFormScreenComponent::Dependencies
EventFormScreenComponent::Dependencies::fromRegistry(ServiceLocator& locator, const EventFormRouteData& route) {
    // The route is const, so its fields are copied: the cubits stay shared with the screen that
    // pushed the form, while the event becomes the form's own copy.
    Dependencies dependencies{.userId = route.userId,
                              .eventsCubit = route.eventsCubit,
                              .imagePickerCubit = route.imagePickerCubit,
                              .isCut = route.isCut,
                              .event = route.event};
    dependencies.storage = locator.get<ImageStorageService>();
    dependencies.ids = locator.get<IdGenerator>();
    dependencies.desktop = locator.get<DesktopServices>();
    if (locator.isRegistered<WallClock>()) {
        dependencies.wallClock = locator.get<WallClock>();
    } else {
        dependencies.wallClock = std::make_shared<SystemWallClock>();
    }
    if (locator.isRegistered<FileImageCache>()) {
        dependencies.cache = locator.get<FileImageCache>();
    }
    // Without a cleaner releaseStoredFiles stays empty, and releasePendingCopies() then does
    // nothing.
    if (locator.isRegistered<StoredFileCleaner>()) {
        const std::shared_ptr<StoredFileCleaner> cleaner = locator.get<StoredFileCleaner>();
        // The captured shared pointer keeps the cleaner alive for as long as the callback or a
        // copy of it exists.
        dependencies.releaseStoredFiles = [cleaner](const QStringList& storedPaths) {
            cleaner->releaseUnreferenced(storedPaths);
        };
    }
    return dependencies;
}

// The order matters: the initial values feed the cubit, the cubit must exist before buildBody()
// hands it to the limits indicator, and the column layout must exist before the bars add
// themselves to it. The app bar, scroll area and bottom bar are added in that order, which is
// their order on screen.
EventFormScreenComponent::EventFormScreenComponent(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("eventFormScreenComponent"));
    // Dependencies need not come from fromRegistry(), so the clock gets its default here as well,
    // before the picker receives it.
    if (!m_dependencies.wallClock) {
        m_dependencies.wallClock = std::make_shared<SystemWallClock>();
    }
    // These values are both the starting content of the fields and the baseline for
    // hasUnsavedChanges(). For a new event they stay empty.
    if (m_dependencies.event) {
        m_initialTitle = m_dependencies.event->title();
        m_initialDescription = m_dependencies.event->description();
        m_initialTags = m_dependencies.event->tags();
    }
    // Starting the cubit with the same tags as the baseline makes an untouched form compare as
    // unchanged.
    m_formCubit = std::make_shared<EventFormCubit>(m_initialTags);
    m_picker = std::make_shared<EventFormAttachmentPickerService>(
        EventFormAttachmentPickerService::Dependencies{.storage = m_dependencies.storage,
                                                       .ids = m_dependencies.ids,
                                                       .desktop = m_dependencies.desktop,
                                                       .wallClock = m_dependencies.wallClock,
                                                       .copy = m_dependencies.copyToStorage,
                                                       .fileSize = m_dependencies.fileSize,
                                                       .releaseFiles = m_dependencies.releaseStoredFiles});

    const AppColorTokens& colors = widgetColorTokens(parent != nullptr ? parent : this);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, colors.background);
    setPalette(background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildAppBar();
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("eventFormScroll"));
    m_scrollArea->setAccessibleName(screenTitle());
    AccessibleSemantics::set(m_scrollArea, QAccessible::Pane);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidget(buildBody());
    column->addWidget(m_scrollArea, 1);
    buildBottomBar();

    // Connected only once the widgets are built, because render() uses the tag field and both
    // attachment sections without null checks.
    connect(m_formCubit.get(), &CubitBase::stateChanged, this, [this] { render(); });
    // Connecting does not replay the current state, so the first render is asked for directly.
    render();
    // Only an existing event can have stored attachments. They load in the background, so the form
    // is usable with empty sections until they arrive.
    if (m_dependencies.event) {
        detach(m_formCubit->loadExistingAttachments(m_dependencies.eventsCubit, m_dependencies.event->id()),
               QStringLiteral("EventForm.loadExistingAttachments"));
    }
}

// Running coroutines such as save() hold their own reference to the cubit, so it can outlive this
// widget. Closing it here tells them the form has ended.
EventFormScreenComponent::~EventFormScreenComponent() {
    m_formCubit->close();
}

// Relies on the constructor having installed the column layout, and on being called before the
// scroll area is added, which puts the bar on top.
void EventFormScreenComponent::buildAppBar() {
    const AppColorTokens& colors = widgetColorTokens(this);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("eventFormAppBar"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, colors.surface);
    bar->setPalette(barPalette);
    bar->setFixedHeight(48);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    // A tap callback cannot await, so the coroutine is detached under a name. The same
    // handleBack() serves the cancel button and the system back.
    m_backButton = new SvgIconButton(
        24, QStringLiteral("assets/icons/chevron-left.svg"),
        [this] { detach(handleBack(), QStringLiteral("EventForm.back")); }, colors.textPrimary, 6, bar);
    m_backButton->setObjectName(QStringLiteral("eventFormBack"));
    m_backButton->setAccessibleName(tovrin::tr(QStringLiteral("back")));
    m_backButton->setToolTip(m_backButton->accessibleName());
    row->addWidget(m_backButton);
    auto* title = eventFormLabel(screenTitle(), colors.textPrimary, 18, true, bar);
    title->setObjectName(QStringLiteral("eventFormTitle"));
    row->addWidget(title, 1);
    layout()->addWidget(bar);
}

// Returns a widget without a parent; QScrollArea::setWidget() takes ownership of it. The fields
// are filled before their change signals are connected, so building the form does not count as
// editing it.
QWidget* EventFormScreenComponent::buildBody() {
    const AppColorTokens& colors = widgetColorTokens(this);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("eventFormBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    // The key is both the translation key and the end of the object name: "tags" gives
    // eventFormLabel_tags.
    const auto label = [&](const QString& key) {
        auto* fieldLabel = eventFormLabel(tovrin::tr(key), colors.textPrimary, 14, true, body);
        fieldLabel->setObjectName(QStringLiteral("eventFormLabel_") + key);
        column->addWidget(fieldLabel);
        return fieldLabel;
    };
    // Error labels start hidden, so they take no room in the column until there is a message to
    // show.
    const auto errorLabel = [&](const QString& name) {
        auto* error = eventFormLabel(QString(), colors.error, 12, false, body);
        error->setObjectName(name);
        error->setWordWrap(true);
        error->hide();
        column->addWidget(error);
        return error;
    };

    QLabel* titleLabel = label(QStringLiteral("fieldTitle"));
    // The initial text goes in before textChanged is connected, so a new form opens with an empty
    // title and no error. The check first runs on an edit or in validate().
    m_titleField = new QLineEdit(m_initialTitle, body);
    m_titleField->setObjectName(QStringLiteral("eventTitleField"));
    m_titleField->setAccessibleName(tovrin::tr(QStringLiteral("fieldTitle")));
    m_titleField->setPlaceholderText(tovrin::tr(QStringLiteral("eventTitle")));
    // No cap on typing or pasting: a title past the limit is kept and the limit is told under the field,
    // as names do, instead of cutting it without a word.
    styleInput(m_titleField, colors);
    titleLabel->setBuddy(m_titleField);
    column->addWidget(m_titleField);
    m_titleError = errorLabel(QStringLiteral("eventTitleFieldError"));
    // Every change, typed or set by assistive technology.
    connect(m_titleField, &QLineEdit::textChanged, this,
            [this] { showCheck(m_titleError, titleValidator()(m_titleField->text()), m_titleField); });

    column->addSpacing(8);
    label(QStringLiteral("description"));
    m_descriptionField = new QPlainTextEdit(body);
    m_descriptionField->setObjectName(QStringLiteral("eventDescriptionField"));
    m_descriptionField->setAccessibleName(tovrin::tr(QStringLiteral("description")));
    m_descriptionField->setPlaceholderText(tovrin::tr(QStringLiteral("enterDescription")));
    m_descriptionField->setPlainText(m_initialDescription);
    // Tab moves on to the next field instead of typing a tab character, so the keyboard can leave
    // the description.
    m_descriptionField->setTabChangesFocus(true);
    styleInput(m_descriptionField, colors);
    // Up to five visible lines.
    m_descriptionField->setFixedHeight(m_descriptionField->fontMetrics().lineSpacing() * 5 + 24);
    column->addWidget(m_descriptionField);
    m_descriptionCounter = eventFormLabel(QString(), colors.textSecondary, 12, false, body);
    m_descriptionCounter->setObjectName(QStringLiteral("eventDescriptionCounter"));
    m_descriptionCounter->setAlignment(Qt::AlignRight);
    column->addWidget(m_descriptionCounter);
    m_descriptionError = errorLabel(QStringLiteral("eventDescriptionFieldError"));
    connect(m_descriptionField, &QPlainTextEdit::textChanged, this, [this] { onDescriptionChanged(); });
    // setPlainText() ran before the signal was connected, so the counter needs this first call to
    // show the initial length.
    onDescriptionChanged();

    column->addSpacing(8);
    label(QStringLiteral("tags"));
    m_tagEntry = new QLineEdit;
    // New tags pass through addTag(), which reports refusals to the user. Removing, renaming and
    // clearing go straight to the cubit, and the state change redraws the field.
    m_tagField = new EventFormTagInputFieldWidget(
        m_tagEntry,
        EventFormTagInputFieldWidget::Callbacks{
            .onSubmitted = [this](const QString& value) { addTag(value); },
            .removeTag = [this](const QString& tag) { m_formCubit->removeTag(tag); },
            .updateTag = [this](const QString& oldTag, const QString& text) { m_formCubit->updateTag(oldTag, text); },
            .clearTags = [this] { m_formCubit->clearTags(); }},
        m_dependencies.desktop, body);
    column->addWidget(m_tagField);
    m_tagMessage = errorLabel(QStringLiteral("eventFormTagMessage"));
    // The refusal goes once what it refused is no longer typed.
    connect(m_tagEntry, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Blank text counts as empty too. A kept tag that is too long leaves its message in place
        // while it is being shortened.
        if (text.trimmed().isEmpty()) {
            showTagMessage(QString());
        }
    });
    auto* hint = eventFormLabel(tovrin::tr(QStringLiteral("typeAndPressEnter")), colors.textSecondary, 12, false, body);
    hint->setObjectName(QStringLiteral("eventFormTagHint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    m_standardTags = new EventTagsWrap(6, body);
    m_standardTags->setObjectName(QStringLiteral("eventFormStandardTags"));
    column->addWidget(m_standardTags);

    column->addSpacing(16);
    // Both sections start with empty inputs; the first render() fills them through
    // renderSections().
    m_photoSection = new EventFormAttachmentSectionWidget({}, body);
    m_photoSection->setObjectName(QStringLiteral("eventFormPhotoSection"));
    column->addWidget(m_photoSection);
    column->addSpacing(12);
    m_fileSection = new EventFormAttachmentSectionWidget({}, body);
    m_fileSection->setObjectName(QStringLiteral("eventFormFileSection"));
    column->addWidget(m_fileSection);
    column->addSpacing(8);
    m_limits = new EventFormAttachmentLimitsIndicator(m_formCubit, body);
    m_limits->setObjectName(QStringLiteral("eventFormAttachmentLimits"));
    column->addWidget(m_limits);
    // The stretch takes the spare height, so on a tall window the fields stay together at the top.
    column->addStretch();
    return body;
}

// Must run after the scroll area was added, since it appends to the same column and belongs below
// it.
void EventFormScreenComponent::buildBottomBar() {
    const AppColorTokens& colors = widgetColorTokens(this);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("eventFormBottomActions"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, colors.surface);
    bar->setPalette(barPalette);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    m_cancelButton = new InkButton(
        tovrin::tr(QStringLiteral("cancel")), [this] { detach(handleBack(), QStringLiteral("EventForm.cancel")); },
        bar);
    m_cancelButton->setObjectName(QStringLiteral("eventFormCancel"));
    m_cancelButton->setAccessibleName(m_cancelButton->label());
    m_cancelButton->setFillColor(colors.surface);
    m_cancelButton->setContentColor(colors.textPrimary);
    m_cancelButton->setBorder(InkButtonBorder{colors.border, 1});
    // Created without a tap handler, which is attached further down only when the form may be
    // saved.
    m_saveButton = new InkButton(tovrin::tr(QStringLiteral("save")), {}, bar);
    m_saveButton->setObjectName(QStringLiteral("eventFormSave"));
    m_saveButton->setAccessibleName(m_saveButton->label());
    // Pressed by assistive technology it saves at once, as a click does (a button's own press action
    // clicks only after a moment).
    AccessibleSemantics::set(m_saveButton, QAccessible::PushButton,
                             {{QAccessibleActionInterface::pressAction(), [this] { m_saveButton->click(); }}});
    // With isCut set the button is disabled and has no handler, and save() checks the flag once
    // more for other ways in.
    if (!m_dependencies.isCut) {
        m_saveButton->setOnTap([this] { detach(save(), QStringLiteral("EventForm.save")); });
    } else {
        m_saveButton->setEnabled(false);
    }
    row->addWidget(m_cancelButton, 1);
    row->addWidget(m_saveButton, 1);
    layout()->addWidget(bar);
}

void EventFormScreenComponent::onDescriptionChanged() {
    // Nothing typed or pasted is cut: past the limit the counter and the message say so, and saving
    // waits until the text is shortened.
    const QString text = m_descriptionField->toPlainText();
    // The size is of the raw text in UTF-16 units, so surrounding spaces count, and an emoji
    // outside the basic plane counts as two.
    m_descriptionCounter->setText(QString::number(text.size()) + QLatin1Char('/') +
                                  QString::number(kDescriptionMaxLength));
    QPalette counter = m_descriptionCounter->palette();
    // Text exactly at the limit keeps the normal colour; one unit more turns the counter to the
    // error colour.
    counter.setColor(QPalette::WindowText, text.size() > kDescriptionMaxLength ? widgetColorTokens(this).error
                                                                               : widgetColorTokens(this).textSecondary);
    m_descriptionCounter->setPalette(counter);
    showCheck(m_descriptionError, descriptionValidator()(text), m_descriptionField);
}

// A QPointer becomes null when its chip is destroyed, so the caller gets only chips that still
// exist.
QList<QWidget*> EventFormScreenComponent::standardTagChips() const {
    QList<QWidget*> chips;
    for (const QPointer<QWidget>& chip : m_standardTagChips) {
        if (chip) {
            chips.append(chip);
        }
    }
    return chips;
}

// Runs after each state change, so it must be cheap when little changed. The loading mark is set
// each time, while the tag and attachment widgets are rebuilt only when their lists look different
// from the last render.
void EventFormScreenComponent::render() {
    const EventFormState& state = m_formCubit->state();
    // A change of isSaving alone rebuilds nothing.
    const void* tags = state.tags().constData();
    // The buffer address stands for the list: Qt's implicitly shared lists keep one buffer across
    // copies until a copy is modified, so contents need no comparing.
    const QList<const void*> lists{state.pendingPhotos().constData(), state.pendingFiles().constData(),
                                   state.existingPhotos().constData(), state.existingFiles().constData()};
    if (m_saveButton != nullptr) {
        m_saveButton->setLoading(state.isSaving());
    }
    // The stored list has four entries after any render, so it is empty only before the first one.
    const bool firstRender = m_renderedLists.isEmpty();
    // The count is compared next to the address, so a list that changed its length in the same
    // buffer is still noticed. The last count is kept as a property on the tag field.
    if (firstRender || tags != m_renderedTags || state.tags().size() != m_tagField->property("shownCount").toInt()) {
        m_renderedTags = tags;
        m_tagField->setProperty("shownCount", static_cast<int>(state.tags().size()));
        m_tagField->setTags(state.tags());
        // The suggestions depend on the chosen tags alone, so they are rebuilt together with them.
        renderStandardTags();
    }
    if (firstRender || lists != m_renderedLists) {
        // Stored before the sections are rebuilt, so a render set off from within that work would
        // not find the same lists new again.
        m_renderedLists = lists;
        renderSections();
    }
}

// Rebuilds the row of suggested tags, leaving out those already on the event. Removing a tag from
// the event therefore brings its chip back at the next render.
void EventFormScreenComponent::renderStandardTags() {
    // The cast relies on buildBody() having stored an EventTagsWrap in this more general pointer.
    auto* wrap = static_cast<EventTagsWrap*>(m_standardTags);
    wrap->takeAll();
    for (const QPointer<QWidget>& chip : std::as_const(m_standardTagChips)) {
        if (chip) {
            // Deletion waits for the event loop, because this can run inside the click of the very
            // chip that goes: toggleStandardTag() adds the tag, the state changes and render()
            // comes here. Hiding it makes it vanish at once.
            chip->hide();
            chip->deleteLater();
        }
    }
    m_standardTagChips.clear();
    const AppColorTokens& colors = widgetColorTokens(this);
    const QStringList& used = m_formCubit->state().tags();
    for (const QString& tag : EventFormCubit::standardTags()) {
        if (used.contains(tag)) {
            continue;
        }
        // The tag is captured by value, since the loop variable is gone by the time the chip is
        // tapped.
        auto* chip = new InkButton(
            QStringLiteral("#") + tag, [this, tag] { toggleStandardTag(tag); }, wrap);
        chip->setObjectName(QStringLiteral("eventFormStandardTag_") + tag);
        chip->setAccessibleName(tovrin::tr(QStringLiteral("eventForm.addStandardTag"), {{QStringLiteral("tag"), tag}}));
        chip->setFillColor(colors.surfaceSubtle);
        chip->setContentColor(colors.textPrimary);
        chip->setBorder(InkButtonBorder{colors.borderLight, 1});
        auto* plus = new CIcon(14, QStringLiteral("assets/icons/plus.svg"), colors.textSecondary);
        // The icon and its container let the mouse through, so that clicks on them reach the chip
        // beneath.
        plus->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* content = new QWidget;
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(8, 0, 10, 0);
        row->setSpacing(4);
        row->addWidget(plus);
        auto* text = eventFormLabel(QStringLiteral("#") + tag, colors.textPrimary, 13, false, content);
        row->addWidget(text);
        chip->setChild(content);
        chip->setFixedHeight(30);
        wrap->add(chip);
        m_standardTagChips.append(chip);
    }
}

// Gives both sections their lists and callbacks anew. The callbacks lead back into this component,
// which changes the cubit, and the following state change brings a new render.
void EventFormScreenComponent::renderSections() {
    const EventFormState& state = m_formCubit->state();
    // Photos and files share one limit: with one place left both sections still offer adding, and
    // once the limit is reached both stop.
    const bool canAdd = m_formCubit->totalAttachmentsCount() < EventFormCubit::kMaxAttachments;
    // Callbacks held by the sections check this pointer, so a late call after the form is
    // destroyed does nothing.
    const QPointer<EventFormScreenComponent> self(this);
    // Both sections use this one handler, as a stored attachment is removed by its id whatever its
    // kind.
    const auto removeExisting = [self](const EventAttachment& attachment) {
        if (self) {
            detach(self->removeExistingAttachment(attachment), QStringLiteral("EventForm.removeExisting"));
        }
    };
    m_photoSection->setInputs(EventFormAttachmentSectionWidget::Inputs{
        .iconAsset = QStringLiteral("assets/icons/image.svg"),
        .title = tovrin::tr(QStringLiteral("uploadPhotos")),
        .subtitle = tovrin::tr(QStringLiteral("uploadFilesUpTo")),
        .onAdd =
            [self] {
                if (self) {
                    detach(self->pickPhoto(), QStringLiteral("EventForm.pickPhoto"));
                }
            },
        .existing = state.existingPhotos(),
        .pending = state.pendingPhotos(),
        .onRemoveExisting = removeExisting,
        .onRemovePending =
            [self](int index) {
                if (self) {
                    // The flag tells which of the two pending lists the index belongs to; the
                    // sections number their entries separately.
                    self->removePendingAttachment(true, index);
                }
            },
        .onTapExisting =
            [self](const EventAttachment&, int index) {
                if (self) {
                    // The list is read from the state at the moment of the tap, and the preview
                    // checks the index against that list.
                    self->previewExistingPhotos(self->m_formCubit->state().existingPhotos(), index);
                }
            },
        .onTapPending =
            [self](const PendingAttachment&, int index) {
                if (self) {
                    self->previewPendingPhotos(self->m_formCubit->state().pendingPhotos(), index);
                }
            },
        .isPhoto = true,
        .canAdd = canAdd,
        .storage = m_dependencies.storage,
        .cache = m_dependencies.cache});
    m_fileSection->setInputs(EventFormAttachmentSectionWidget::Inputs{
        .iconAsset = QStringLiteral("assets/icons/ic_attachment.svg"),
        .title = tovrin::tr(QStringLiteral("attachFiles")),
        .subtitle = tovrin::tr(QStringLiteral("uploadFilesUpTo")),
        .onAdd =
            [self] {
                if (self) {
                    detach(self->pickFile(), QStringLiteral("EventForm.pickFile"));
                }
            },
        .existing = state.existingFiles(),
        .pending = state.pendingFiles(),
        .onRemoveExisting = removeExisting,
        .onRemovePending =
            [self](int index) {
                if (self) {
                    self->removePendingAttachment(false, index);
                }
            },
        .onTapExisting =
            [self](const EventAttachment& attachment, int) {
                if (self) {
                    // Path and name are handed over as values, because opening continues after the
                    // callback and its attachment reference are gone.
                    detach(self->openAttachmentFile(attachment.storedPath(), attachment.fileName()),
                           QStringLiteral("EventForm.openFile"));
                }
            },
        .onTapPending =
            [self](const PendingAttachment& entry, int) {
                if (self) {
                    detach(self->openAttachmentFile(entry.path(), entry.name()), QStringLiteral("EventForm.openFile"));
                }
            },
        .isPhoto = false,
        .canAdd = canAdd,
        .storage = m_dependencies.storage,
        .cache = m_dependencies.cache});
    // The indicator reads the shared cubit itself, so it needs only a nudge once the lists have
    // changed.
    m_limits->refresh();
}

// Decides whether leaving needs a question. Stored attachments are not compared, since removing
// one takes effect at once and leaves nothing to discard.
bool EventFormScreenComponent::hasUnsavedChanges() const {
    // A form with isCut set cannot be saved, so asking about unsaved changes would offer no real
    // choice.
    if (m_dependencies.isCut) {
        return false;
    }
    const EventFormState& state = m_formCubit->state();
    // Text is trimmed as runSave() trims it, so a space added at the end is no change. Tags are
    // compared in order: a, b against b, a counts as changed.
    return m_titleField->text().trimmed() != m_initialTitle ||
           m_descriptionField->toPlainText().trimmed() != m_initialDescription || state.tags() != m_initialTags ||
           !state.pendingPhotos().isEmpty() || !state.pendingFiles().isEmpty();
}

// Both checks run before the results are joined; putting the calls themselves around && would hide
// the description's message whenever the title fails.
bool EventFormScreenComponent::validate() {
    const bool titleValid = showCheck(m_titleError, titleValidator()(m_titleField->text()), m_titleField);
    const bool descriptionValid =
        showCheck(m_descriptionError, descriptionValidator()(m_descriptionField->toPlainText()), m_descriptionField);
    return titleValid && descriptionValid;
}

// Takes a tag from the entry field or a standard chip and turns the cubit's outcome into what the
// user sees. A tag that is too long stays in the entry for correction, while one past the maximum
// number is cleared and named in the message.
void EventFormScreenComponent::addTag(const QString& value) {
    const std::shared_ptr<TaggedLogger> log = eventFormScreenLog();
    log->d(QStringLiteral("[EventFormScreen._addTag] Tag submission received"), Json{{"value", value}});
    const EventFormCubit::AddTagOutcome outcome = m_formCubit->addTag(value);
    // Read by save() right after it submits the draft, to stop when the tag was refused. An
    // outcome other than these two does not count as a refusal.
    m_tagRefused =
        outcome == EventFormCubit::AddTagOutcome::tooLong || outcome == EventFormCubit::AddTagOutcome::tooMany;
    if (outcome == EventFormCubit::AddTagOutcome::tooLong) {
        // Kept, so that it can be shortened: a tag past the limit is told, never dropped without a word.
        m_keptTag = value.trimmed();
        // The text is set before the message, because the change signal reacts to blank text by
        // clearing the message; this text is not blank, so the message that follows stands.
        m_tagEntry->setText(m_keptTag);
        showTagMessage(tovrin::tr(QStringLiteral("eventForm.tagTooLong"),
                                  {{QStringLiteral("count"), QString::number(EventFormCubit::kMaxTagLength)}}));
        return;
    }
    // A tag kept a moment ago from the same paste stays in the field with its message.
    if (!m_keptTag.isEmpty() && m_tagEntry->text() == m_keptTag) {
        // For a paste submitted as one overlong tag and then "b", the first is kept in the entry;
        // when "b" comes through here it is added, but the entry and the message about the first
        // remain.
        return;
    }
    m_keptTag.clear();
    // Clearing comes before the message is set: the change signal of the emptied entry wipes any
    // message, so the other order would erase the refusal at once.
    m_tagEntry->clear();
    log->d(QStringLiteral("[EventFormScreen._addTag] Input controller cleared"));
    if (outcome == EventFormCubit::AddTagOutcome::tooMany) {
        // The message names the tag in its normalized form, since the entry no longer shows it.
        showTagMessage(tovrin::tr(QStringLiteral("eventForm.tooManyTags"),
                                  {{QStringLiteral("count"), QString::number(EventFormCubit::kMaxTags)},
                                   {QStringLiteral("tag"), EventFormCubit::normalizeTag(value)}}));
    } else {
        showTagMessage(QString());
    }
}

// An empty message hides the label and also removes the description that assistive technology
// reads with the entry.
void EventFormScreenComponent::showTagMessage(const QString& message) {
    m_tagMessage->setText(message);
    m_tagMessage->setVisible(!message.isEmpty());
    m_tagEntry->setAccessibleDescription(message);
}

// Only ever adds, despite its name; a chosen tag is taken off again in the tag field. The test
// covers a chip tapped again before it has been removed.
void EventFormScreenComponent::toggleStandardTag(const QString& tag) {
    if (!m_formCubit->state().tags().contains(tag)) {
        addTag(tag);
    }
    // The chip goes once chosen: the keyboard stays in the tag field, not on whatever follows the chip
    // (a tag's remove button, which Space would press).
    m_tagEntry->setFocus(Qt::OtherFocusReason);
}

// The presence of an event decides between editing and creating, here as in runSave(). The title
// also names the scroll area and the page for assistive technology.
QString EventFormScreenComponent::screenTitle() const {
    return tovrin::tr(m_dependencies.event ? QStringLiteral("eventDetails") : QStringLiteral("newEvent"));
}

// Answers whether the form may be left, with true and no dialog when nothing changed. It only
// asks; releasing files and closing are up to handleBack() and mayCloseWindow().
QCoro::Task<bool> EventFormScreenComponent::askToDiscard() {
    if (!hasUnsavedChanges()) {
        co_return true;
    }
    const QPointer<EventFormScreenComponent> self(this);
    // Blocks a second question while the dialog is open, as another back press or a window close
    // can arrive during the wait.
    m_askingToLeave = true;
    auto asking = EventAttachmentOpener::confirm(
        this, QStringLiteral("discardChanges"), tovrin::tr(QStringLiteral("discardChanges")),
        tovrin::tr(QStringLiteral("discardChangesText")), tovrin::tr(QStringLiteral("yesDiscard")), false,
        tovrin::tr(QStringLiteral("keepEditing")));
    const bool discard = co_await std::move(asking);
    // The form can be destroyed while the dialog is open; the flag lives in the form, but the
    // answer is a local and can still be returned.
    if (!self.isNull()) {
        m_askingToLeave = false;
    }
    co_return discard;
}

// Shared path of the back button, cancel and the system back. It closes the form at most once,
// because m_done is set before anything is released or emitted.
QCoro::Task<void> EventFormScreenComponent::handleBack() {
    if (m_askingToLeave || m_done) {
        co_return;
    }
    const QPointer<EventFormScreenComponent> self(this);
    auto asking = askToDiscard();
    const bool leave = co_await std::move(asking);
    // m_done is tested again after the wait: a save already running can finish while the question
    // is open and close the form itself.
    if (self.isNull() || !leave || m_done) {
        co_return;
    }
    m_done = true;
    // What was picked and not saved goes; copies still being made find the form closed and go then.
    const EventFormState left = m_formCubit->state();
    // While a save is running this returns without freeing anything, since the save may be linking
    // those very files to the event.
    releasePendingCopies(left.pendingPhotos() + left.pendingFiles());
    m_formCubit->close();
    // An invalid QVariant means the form was left without saving; the page passes it on as no
    // result.
    Q_EMIT closeRequested(QVariant());
}

// Frees the stored copies behind pending entries that will not become part of an event. It does
// nothing without a cleaner callback or while a save is running, so callers must have the saving
// flag down if the files are to go.
void EventFormScreenComponent::releasePendingCopies(const QList<PendingAttachment>& entries) {
    if (!m_dependencies.releaseStoredFiles || m_formCubit->state().isSaving()) {
        return;
    }
    QStringList copies;
    for (const PendingAttachment& entry : entries) {
        // An entry still loading has no finished copy to free yet, so its path is left out.
        if (!entry.isLoading()) {
            copies << entry.path();
        }
    }
    if (!copies.isEmpty()) {
        m_dependencies.releaseStoredFiles(copies);
    }
}

// Serves both pending lists. The cubit drops the entry first and the copy is freed afterwards, so
// the form no longer shows a file that is being deleted.
void EventFormScreenComponent::removePendingAttachment(bool photo, int index) {
    const EventFormState& state = m_formCubit->state();
    const QList<PendingAttachment>& entries = photo ? state.pendingPhotos() : state.pendingFiles();
    // The index comes from what a section last displayed, so it is checked against the current
    // list before use.
    if (index < 0 || index >= entries.size()) {
        return;
    }
    // Copied out of the list, because the removal below changes the state that the references
    // point into.
    const PendingAttachment entry = entries.at(index);
    if (photo) {
        m_formCubit->removePendingPhoto(index);
    } else {
        m_formCubit->removePendingFile(index);
    }
    // A copy still being made finds its entry gone and is freed when it ends.
    releasePendingCopies({entry});
}

// Answers the window's question whether it may close. Unlike handleBack() it neither sets m_done
// nor emits closeRequested; the cubit is closed by the destructor when the window takes the form
// down.
QCoro::Task<bool> EventFormScreenComponent::mayCloseWindow() {
    if (m_done) {
        co_return true;
    }
    // The question is already on screen, so this attempt to close is turned down and the open
    // dialog decides.
    if (m_askingToLeave) {
        co_return false;
    }
    const QPointer<EventFormScreenComponent> self(this);
    auto asking = askToDiscard();
    const bool leave = co_await std::move(asking);
    // Skipped when the form finished during the wait, as a completed save or back has already
    // dealt with its copies.
    if (leave && !self.isNull() && !m_done) {
        // The window goes with the form: what was picked and not saved goes too.
        const EventFormState left = m_formCubit->state();
        releasePendingCopies(left.pendingPhotos() + left.pendingFiles());
    }
    co_return leave;
}

// Wraps runSave() with the checks before it and the saving flag around it. The steps go from draft
// tag to validation to writing, so nothing is written while a field or tag is refused.
QCoro::Task<void> EventFormScreenComponent::save() {
    // The isSaving test stops a second press from creating the event twice.
    if (m_dependencies.isCut || m_done || m_formCubit->state().isSaving()) {
        co_return;
    }
    // A tag still being typed counts, as it does when a click on Save takes the focus from the field
    // first; pressed by an accessibility action or a shortcut, the focus stays where it was.
    m_tagRefused = false;
    // Submitting the draft calls addTag(), which sets m_tagRefused. The flag is reset just before,
    // so an older refusal cannot block this save.
    m_tagField->submitDraftTag();
    // The refusal message is already on screen, so stopping here needs no further notice.
    if (m_tagRefused) {
        co_return;
    }
    if (!validate()) {
        co_return;
    }
    // Held locally because the form widget may be gone when runSave() returns; after the wait only
    // this pointer is used, no member.
    const std::shared_ptr<EventFormCubit> form = m_formCubit;
    form->setSaving(true);
    std::exception_ptr failure;
    // A handler may not contain co_await, and the flag must be reset on both paths, so the
    // exception is stored and thrown again once that is done.
    try {
        auto saving = runSave();
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever the outcome, also when an error escaped.
    form->setSaving(false);
    if (failure) {
        // Passed on to whoever awaits or detached this coroutine, so the error is not lost.
        std::rethrow_exception(failure);
    }
}

// Writes the event, links the attachments that are ready, refreshes the list and asks to close. If
// the event itself cannot be written, the form stays open with its input; an attachment that fails
// does not undo the event and only adds a second toast.
QCoro::Task<void> EventFormScreenComponent::runSave() {
    const QPointer<EventFormScreenComponent> self(this);
    const std::shared_ptr<EventFormCubit> form = m_formCubit;
    const std::shared_ptr<EventsCubit> events = m_dependencies.eventsCubit;
    // Title, description and tags are read before the first wait, so later edits or the loss of
    // the form do not alter what is written.
    const QString title = m_titleField->text().trimmed();
    const QString description = m_descriptionField->toPlainText().trimmed();
    const QStringList tags = form->state().tags();
    const bool creating = !m_dependencies.event.has_value();
    // Takes the widget as an argument instead of capturing this, as after a wait the form must
    // first be checked through self.
    const auto failed = [](QWidget* context) {
        AppToast::show(context, tovrin::tr(QStringLiteral("failedToSaveEventText")),
                       tovrin::tr(QStringLiteral("failedToSaveEvent")), ToastType::error);
    };
    QString eventId;
    if (creating) {
        // A new event needs an owner as well as the cubit; an update needs only the cubit, since
        // the event already exists.
        if (m_dependencies.userId.isEmpty() || !events) {
            failed(this);
            co_return;
        }
        auto creatingEvent = events->createEventItem(description, tags, title, m_dependencies.userId);
        const std::optional<QString> created = co_await std::move(creatingEvent);
        if (!created) {
            if (!self.isNull()) {
                failed(self);
            }
            co_return;
        }
        // The id exists only once the event was created, which is why attachments are linked after
        // the write and not along with it.
        eventId = *created;
    } else {
        eventId = m_dependencies.event->id();
        if (!events) {
            failed(this);
            co_return;
        }
        auto updating = events->updateEventItem(description, eventId, tags, title);
        const bool updated = co_await std::move(updating);
        if (!updated) {
            if (!self.isNull()) {
                failed(self);
            }
            co_return;
        }
    }
    // Everything below needs the form for its toasts and closing, so it ends here if the form went
    // away during the write.
    if (self.isNull()) {
        co_return;
    }

    // Read after the write, so attachments picked meanwhile are included, and copied, so the loops
    // do not depend on a state that changes across the waits.
    const EventFormState state = form->state();
    int notLinked = 0;
    QList<std::pair<PendingAttachment, EventAttachmentType>> uploadable;
    for (const PendingAttachment& photo : state.pendingPhotos()) {
        // A photo whose copy is unfinished cannot be linked; it is counted so the user hears that
        // it is missing.
        if (photo.isLoading()) {
            ++notLinked;
        } else {
            uploadable.append({photo, EventAttachmentType::photo});
        }
    }
    for (const PendingAttachment& file : state.pendingFiles()) {
        if (file.isLoading()) {
            ++notLinked;
        } else {
            uploadable.append({file, EventAttachmentType::file});
        }
    }
    // Holds entries whose copy is complete but whose link failed. With three photos, one still
    // loading and one failing to link, notLinked ends at 2 and this list has 1 entry.
    QList<PendingAttachment> unlinked;
    // Links one after another and goes on after a failure. The loop uses only locals, so it runs
    // to its end even if the form is destroyed in between.
    for (const auto& [entry, type] : uploadable) {
        auto linking = events->addAttachment(eventId, entry.name(), entry.path(), entry.size(), type);
        const std::optional<EventAttachment> linked = co_await std::move(linking);
        if (!linked) {
            ++notLinked;
            unlinked << entry;
        }
    }
    if (self.isNull()) {
        co_return;
    }
    // Comes after the linking so that the refreshed list already contains the new attachments.
    auto refreshing = events->refreshData();
    co_await std::move(refreshing);
    if (self.isNull()) {
        co_return;
    }
    if (creating) {
        AppToast::show(self, tovrin::tr(QStringLiteral("eventAddedSuccessfullyText")),
                       tovrin::tr(QStringLiteral("eventAddedSuccessfully")), ToastType::success);
    } else {
        AppToast::show(self, tovrin::tr(QStringLiteral("eventUpdatedSuccessfullyText")),
                       tovrin::tr(QStringLiteral("eventUpdatedSuccessfully")), ToastType::success);
    }
    // Shown in addition to the success toast, because the event was stored and only some of its
    // files are missing.
    if (notLinked > 0) {
        eventFormScreenLog()->w(QStringLiteral("Some attachments were not linked to the event"),
                                Json{{"eventId", eventId}, {"count", notLinked}});
        AppToast::show(self, tovrin::tr(QStringLiteral("someAttachmentsFailedToUploadText")),
                       tovrin::tr(QStringLiteral("someAttachmentsFailedToUpload")), ToastType::error);
    }
    // Set before the form closes, so a back press or window close arriving now does not ask about
    // changes that were just saved.
    self->m_done = true;
    // No row came for the copies whose link failed; those still being made find the form closed.
    form->setSaving(false);
    // The saving flag had to be cleared first, or this call would return without freeing anything.
    // Linked copies are left out, since the event now refers to them.
    self->releasePendingCopies(unlinked);
    form->close();
    // The value true travels through the page and the router and becomes the answer of
    // pushEventForm().
    Q_EMIT self->closeRequested(QVariant(true));
}

QCoro::Task<void> EventFormScreenComponent::pickPhoto() {
    // The local reference keeps the picker alive until the picking ends, even if the form and its
    // own reference go first.
    const std::shared_ptr<EventFormAttachmentPickerService> picker = m_picker;
    auto picking = picker->pickPhoto(this, m_formCubit, m_dependencies.imagePickerCubit);
    co_await std::move(picking);
}

QCoro::Task<void> EventFormScreenComponent::pickFile() {
    const std::shared_ptr<EventFormAttachmentPickerService> picker = m_picker;
    auto picking = picker->pickFile(this, m_formCubit);
    co_await std::move(picking);
}

// Deletes a stored attachment at once, without waiting for save. The parameter is a value because
// the coroutine outlasts the callback whose reference it was called with.
QCoro::Task<void> EventFormScreenComponent::removeExistingAttachment(EventAttachment attachment) {
    const QPointer<EventFormScreenComponent> self(this);
    const std::shared_ptr<EventsCubit> events = m_dependencies.eventsCubit;
    const std::shared_ptr<EventFormCubit> form = m_formCubit;
    if (!events || m_dependencies.isCut) {
        co_return;
    }
    auto removing = events->removeAttachment(attachment.id());
    const bool removed = co_await std::move(removing);
    // The entry leaves the form only after the removal succeeded; on failure it stays visible,
    // matching what is stored.
    if (removed && !self.isNull()) {
        form->removeExistingAttachment(attachment);
    }
}

// Every photo is resolved and not just the tapped one, because the viewer receives the whole list
// with a starting index.
void EventFormScreenComponent::previewExistingPhotos(const QList<EventAttachment>& photos, int index) {
    QStringList paths;
    for (const EventAttachment& photo : photos) {
        paths.append(m_dependencies.storage->resolveStoredPath(photo.storedPath()));
    }
    if (index >= 0 && index < paths.size()) {
        ImageViewer::open(this, paths, index);
    }
}

void EventFormScreenComponent::previewPendingPhotos(const QList<PendingAttachment>& photos, int index) {
    QStringList paths;
    for (const PendingAttachment& photo : photos) {
        paths.append(m_dependencies.storage->resolveStoredPath(photo.path()));
    }
    // The lists are matched one to one, so an index valid for the photos is valid for the paths. A
    // negative or outdated index, or an empty list, opens nothing.
    if (index >= 0 && index < paths.size()) {
        ImageViewer::open(this, paths, index);
    }
}

// Takes its strings by value, so they stay valid while the coroutine is suspended.
QCoro::Task<void> EventFormScreenComponent::openAttachmentFile(QString storedPath, QString name) {
    auto opening = EventAttachmentOpener::openFile(this, m_dependencies.storage, m_dependencies.desktop,
                                                   std::move(storedPath), std::move(name), eventFormScreenLog());
    co_await std::move(opening);
}

// --- page

EventFormScreen::EventFormScreen(EventFormScreenComponent::Dependencies dependencies, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("eventFormScreen"));
    m_component = new EventFormScreenComponent(std::move(dependencies), this);
    // Taken from the component, so it must follow its creation; the page is then announced with
    // the same title as the app bar shows.
    setAccessibleName(m_component->screenTitle());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_component);
    // The component only asks to be closed; the page decides how, so the form itself needs no
    // knowledge of the navigator.
    connect(m_component, &EventFormScreenComponent::closeRequested, this,
            [this](const QVariant& result) { close(result); });
}

// Returns true at once to say the back press was taken, although the form may stay: the discard
// question runs on in the detached coroutine.
bool EventFormScreen::handleBack() {
    detach(m_component->handleBack(), QStringLiteral("EventForm.systemBack"));
    return true;
}

QCoro::Task<bool> EventFormScreen::mayCloseWindow() {
    return m_component->mayCloseWindow();
}

// Closes the page in the navigator when there is one, and otherwise leaves it to the holder
// through the closed signal.
void EventFormScreen::close(const QVariant& result) {
    // An invalid QVariant becomes an empty optional, so the awaiting side can tell leaving from a
    // real answer.
    const std::optional<QVariant> answer = result.isValid() ? std::optional<QVariant>(result) : std::nullopt;
    if (AppRouter* router = AppRouter::of(this); router != nullptr && router->navigator() != nullptr) {
        AppNavigator* navigator = router->navigator();
        if (QWidget* page = eventFormPageOf(this, navigator)) {
            // A pop takes the top page, which need not be this one: a save can finish while
            // another page lies above the form. In that case exactly this page is removed and
            // still delivers its answer.
            if (page == navigator->topPage()) {
                router->pop(answer);
            } else {
                navigator->remove(page, answer);
            }
            return;
        }
    }
    // Reached when there is no router or navigator, or when the form is not inside one of its
    // pages.
    Q_EMIT closed(result);
}

} // namespace tovrin
