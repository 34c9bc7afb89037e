/*
 * Shows the tags of an event as chips followed by a text entry, and turns typing, pasting, chip
 * edits and removals into callbacks to the owner. The tag list flows one way: a user action calls
 * a callback, and the chips change once the owner passes a list to setTags, which rebuilds the
 * row. At most one tag is edited at a time; its chip is replaced by a line editor until
 * finishEditing ends the edit. Focus changes matter throughout: an event filter on the entry and
 * the editor submits a draft or ends an edit when the keyboard leaves. The paste, copy and clear
 * icons sit in a strip placed by hand over the right edge.
 */
#include "features/node_info/presentation/widgets/event_form_tag_input_field_widget.h"

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/event_form_cubit.h"
#include "features/node_info/presentation/widgets/event_tags_wrap.h"

#include <QAccessibleActionInterface>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

namespace {

constexpr int kTagFieldIconSize = 18;
constexpr int kTagFieldSpacing = 6;

std::shared_ptr<TaggedLogger> tagFieldLog() {
    return AppLogger::tag(QStringLiteral("EventFormTagInputFieldWidget"));
}

// Joins what stood around a comma instead of splitting there: "work,home" becomes "workhome". The
// paste button does not pass through here; it hands the clipboard text to splitTagText with its
// commas.
QString withoutCommas(QString text) {
    text.remove(QLatin1Char(','));
    return text;
}

// Stricter than withoutCommas, for the chip editor: that holds exactly one tag, so whitespace goes
// too. "my tag" becomes "mytag".
QString withoutCommasOrSpaces(const QString& text) {
    QString kept;
    for (const QChar c : text) {
        if (c != QLatin1Char(',') && !c.isSpace()) {
            kept.append(c);
        }
    }
    return kept;
}

// One tag: "#" and the tag, with a remove icon; a tap on the chip outside the icon starts editing it.
// From the keyboard it is a stop of its own: Enter, Space or F2 edits it, Delete or Backspace removes it;
// assistive technology presses it to edit it.
class EventFormTagChip final : public QFrame {
public:
    // onRemove is needed twice, by the keys through m_onRemove and by the icon. It is therefore
    // copied in the initializer list and moved only later into the icon; moving it in the list
    // would leave the icon with an empty function.
    EventFormTagChip(const QString& tag, std::function<void()> onTap, std::function<void()> onRemove, QWidget* parent)
        : QFrame(parent), m_onTap(std::move(onTap)), m_onRemove(onRemove) {
        const AppColorTokens& colors = widgetColorTokens(parent);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("#") + tag);
        // The namespace is spelled out because inside a QObject subclass a plain tr would find
        // QObject::tr first.
        setAccessibleDescription(tovrin::tr(QStringLiteral("eventForm.tagChipHint")));
        AccessibleSemantics::set(this, QAccessible::Button,
                                 {{QAccessibleActionInterface::pressAction(), [this] { tap(); }}});
        // The QFrame selector matches this chip, which has no Q_OBJECT and so reports itself as a
        // QFrame. It also reaches child frames, and QLabel is one, which is why the label below
        // switches its own border and background off.
        setStyleSheet(QStringLiteral("EventFormTagChip, QFrame { background: %1; border: 1px solid %2; "
                                     "border-radius: 6px; }")
                          .arg(colors.surfaceSubtle.name(QColor::HexArgb), colors.borderLight.name(QColor::HexArgb)));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 2, 4, 2);
        row->setSpacing(2);
        auto* label = new QLabel(QStringLiteral("#") + tag, this);
        // Without this, QLabel guesses the format, and a tag that looks like HTML would be
        // rendered as rich text instead of shown as typed.
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QStringLiteral("eventFormTagText"));
        label->setStyleSheet(QStringLiteral("border: none; background: transparent; color: %1;")
                                 .arg(colors.textPrimary.name(QColor::HexArgb)));
        row->addWidget(label);
        auto* remove = new SvgIconButton(14, QStringLiteral("assets/icons/x.svg"), std::move(onRemove),
                                         colors.textSecondary, 2, this);
        remove->setObjectName(QStringLiteral("eventFormTagRemove"));
        remove->setAccessibleName(tovrin::tr(QStringLiteral("removeTag"), {{QStringLiteral("tag"), tag}}));
        remove->setToolTip(remove->accessibleName());
        remove->setStyleSheet(QStringLiteral("border: none;"));
        // The chip's own keys remove it: one stop per tag is enough.
        remove->setFocusPolicy(Qt::NoFocus);
        row->addWidget(remove);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release, and only inside the chip, so a press can still be called off by
        // dragging away before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            tap();
        }
    }

    // Both actions may lead to a rebuild that replaces this very chip, so each case returns
    // straight after its callback. Deletion is deferred there, which keeps the chip alive until
    // this handler has returned.
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_F2:
            event->accept();
            tap();
            return;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            event->accept();
            if (m_onRemove) {
                m_onRemove();
            }
            return;
        // Other keys go to the base class, which leaves them unaccepted so that they can travel on
        // to the parent widgets.
        default:
            QFrame::keyPressEvent(event);
        }
    }

    // Draws the focus ring over the normal frame, since the style sheet border looks the same with
    // and without focus.
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        if (!hasFocus()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(widgetColorTokens(this).primary, 2));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so a 2 pixel ring reaches 1 pixel to each side. Insetting
        // the rectangle by 1 keeps it from being clipped at the chip's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }

private:
    void tap() {
        if (m_onTap) {
            m_onTap();
        }
    }

    std::function<void()> m_onTap;
    std::function<void()> m_onRemove;
};

} // namespace

// The caller creates the entry and must pass a valid one, as it is used at once. Reparenting gives
// it to this widget's tree, which deletes it along with the field. A null desktop is allowed: the
// paste icon then stays hidden and copying does nothing.
EventFormTagInputFieldWidget::EventFormTagInputFieldWidget(QLineEdit* entry, Callbacks callbacks,
                                                           std::shared_ptr<DesktopServices> desktop, QWidget* parent)
    : QFrame(parent), m_entry(entry), m_callbacks(std::move(callbacks)), m_desktop(std::move(desktop)) {
    setObjectName(QStringLiteral("eventFormTagField"));
    setAccessibleName(tovrin::tr(QStringLiteral("tags")));
    setMinimumHeight(kMinHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    const AppColorTokens& colors = widgetColorTokens(parent != nullptr ? parent : this);

    // The right margin below comes to 3 * (18 + 8) + 8 = 86 pixels, room for three icons whether
    // or not they are all visible.
    auto* column = new QVBoxLayout(this);
    // The right inset keeps the text clear of the icons.
    column->setContentsMargins(10, 8, 3 * (kTagFieldIconSize + 8) + 8, 8);
    m_wrap = new EventTagsWrap(kTagFieldSpacing, this);
    column->addWidget(m_wrap);

    m_entry->setParent(m_wrap);
    m_entry->setObjectName(QStringLiteral("eventFormTagEntry"));
    m_entry->setAccessibleName(tovrin::tr(QStringLiteral("tags")));
    m_entry->setFrame(false);
    m_entry->setMinimumWidth(kMinEntryWidth);
    // The fixed width replaces the minimum set just above, so the entry does not grow with its
    // text.
    m_entry->setFixedWidth(std::max(kMinEntryWidth, 140));
    m_entry->setStyleSheet(
        QStringLiteral("background: transparent; color: %1;").arg(colors.textPrimary.name(QColor::HexArgb)));
    // The filter is how this widget learns of the entry's focus changes, which drive the draft
    // submit, the clipboard check and the border colour.
    m_entry->installEventFilter(this);
    connect(m_entry, &QLineEdit::textEdited, this, &EventFormTagInputFieldWidget::onEntryEdited);
    connect(m_entry, &QLineEdit::returnPressed, this, [this] { submit(m_entry->text()); });

    // The strip is a plain child outside the column layout, so chips wrapping onto more rows do
    // not move it; placeIcons gives it its position.
    m_icons = new QWidget(this);
    m_icons->setObjectName(QStringLiteral("eventFormTagIcons"));
    auto* icons = new QHBoxLayout(m_icons);
    icons->setContentsMargins(0, 0, 0, 0);
    icons->setSpacing(4);
    m_pasteButton = new SvgIconButton(
        kTagFieldIconSize, QStringLiteral("assets/icons/paste.svg"), [this] { pasteFromClipboard(); },
        colors.textSecondary, 2, m_icons);
    m_pasteButton->setObjectName(QStringLiteral("eventFormTagPaste"));
    m_pasteButton->setAccessibleName(tovrin::tr(QStringLiteral("paste")));
    m_pasteButton->setToolTip(m_pasteButton->accessibleName());
    m_copyButton = new SvgIconButton(
        kTagFieldIconSize, QStringLiteral("assets/icons/copy.svg"), [this] { copyAllTags(); }, colors.textSecondary, 2,
        m_icons);
    m_copyButton->setObjectName(QStringLiteral("eventFormTagCopyAll"));
    m_copyButton->setAccessibleName(tovrin::tr(QStringLiteral("copyAllTags")));
    m_copyButton->setToolTip(m_copyButton->accessibleName());
    m_clearButton = new SvgIconButton(
        kTagFieldIconSize, QStringLiteral("assets/icons/delete.svg"), [this] { clearAllTags(); }, colors.textSecondary,
        2, m_icons);
    m_clearButton->setObjectName(QStringLiteral("eventFormTagClearAll"));
    m_clearButton->setAccessibleName(tovrin::tr(QStringLiteral("clearAllTags")));
    m_clearButton->setToolTip(m_clearButton->accessibleName());
    icons->addWidget(m_pasteButton);
    icons->addWidget(m_copyButton);
    icons->addWidget(m_clearButton);

    // Must come after the three buttons and the strip exist, because rebuild sets their visibility
    // and places them.
    rebuild();
    checkClipboard();
    updateBorder();
}

EventFormTagInputFieldWidget::~EventFormTagInputFieldWidget() {
    // The child widgets are destroyed after this body has run. Raising the flag and removing the
    // filters first keeps a focus change during teardown from submitting a draft or ending an edit
    // through callbacks into the owner.
    m_finishing = true;
    if (m_entry != nullptr) {
        m_entry->removeEventFilter(this);
    }
    if (m_editor) {
        m_editor->removeEventFilter(this);
    }
}

// Takes the owner's current list. An equal list is skipped when no edit is open, which spares the
// chips and their focus; with an edit open the row is rebuilt even then.
void EventFormTagInputFieldWidget::setTags(const QStringList& tags) {
    if (tags == m_tags && !m_editedIndex) {
        return;
    }
    m_tags = tags;
    // The edit is tied to a position, not to a tag. If tag 2 was being edited and the new list has
    // only two entries (0 and 1), that position is gone and the edit is dropped.
    if (m_editedIndex && *m_editedIndex >= m_tags.size()) {
        m_editedIndex.reset();
    }
    rebuild();
}

QLineEdit* EventFormTagInputFieldWidget::editor() const {
    return m_editor.data();
}

// Null for an index out of range and also for the tag being edited, whose slot holds no chip.
QWidget* EventFormTagInputFieldWidget::chip(int index) const {
    return index >= 0 && index < m_chips.size() ? m_chips.at(index).data() : nullptr;
}

// Builds the row anew from m_tags and m_editedIndex: a chip per tag, or the editor at the edited
// position, then the entry. Callers set both members first. The focus is noted before anything is
// hidden, because Qt takes the keyboard away from a widget that is hidden.
void EventFormTagInputFieldWidget::rebuild() {
    const bool entryHadFocus = m_entry->hasFocus();
    // A chip (or its editor) with the keyboard hands it to the chip now at its place, or to the entry.
    std::optional<int> focusedChip;
    if (m_editor && m_editor->hasFocus() && m_editedIndex) {
        focusedChip = *m_editedIndex;
    }
    for (int index = 0; index < m_chips.size(); ++index) {
        if (m_chips.at(index) && m_chips.at(index)->hasFocus()) {
            focusedChip = index;
        }
    }
    m_wrap->takeAll();
    for (const QPointer<QWidget>& old : std::as_const(m_chips)) {
        if (old) {
            old->hide();
            // Deferred deletion is required: the rebuild is often started from a chip's own click
            // or key handler, and deleting that chip at once would destroy the object and the
            // std::function still running.
            old->deleteLater();
        }
    }
    m_chips.clear();
    if (m_editor) {
        // The filter comes off before hiding, since hiding a focused editor sends it a FocusOut
        // that eventFilter would take as the user ending the edit.
        m_editor->removeEventFilter(this);
        m_editor->hide();
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    const AppColorTokens& colors = widgetColorTokens(this);
    for (int index = 0; index < m_tags.size(); ++index) {
        const QString tag = m_tags.at(index);
        if (m_editedIndex && *m_editedIndex == index) {
            auto* editor = new QLineEdit(tag, m_wrap);
            editor->setObjectName(QStringLiteral("eventFormTagEditor"));
            editor->setAccessibleName(tovrin::tr(QStringLiteral("editTag")));
            editor->setMinimumWidth(kMinEditorWidth);
            // Sized once for the tag as it stands, plus 24 pixels: a tag 100 pixels wide gets 124,
            // a very short one gets kMinEditorWidth.
            editor->setFixedWidth(std::max(kMinEditorWidth, editor->fontMetrics().horizontalAdvance(tag) + 24));
            editor->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 6px; padding: 1px 6px;")
                                      .arg(colors.primary.name(QColor::HexArgb)));
            editor->installEventFilter(this);
            connect(editor, &QLineEdit::textEdited, this, &EventFormTagInputFieldWidget::onEditorEdited);
            // Captures the tag as it was before editing, which finishEditing needs to tell the
            // owner which one to replace.
            connect(editor, &QLineEdit::returnPressed, this, [this, tag] { finishEditing(tag); });
            m_editor = editor;
            // An empty slot keeps m_chips in step with m_tags, so that an index means the same tag
            // in both.
            m_chips.append(QPointer<QWidget>());
            m_wrap->add(editor);
            editor->setFocus(Qt::OtherFocusReason);
            continue;
        }
        auto* chipWidget = new EventFormTagChip(
            tag, [this, index] { startEditing(index); },
            [this, tag] {
                if (m_callbacks.removeTag) {
                    m_callbacks.removeTag(tag);
                }
            },
            m_wrap);
        chipWidget->setObjectName(QStringLiteral("eventFormTag_%1").arg(index));
        m_chips.append(chipWidget);
        m_wrap->add(chipWidget);
    }
    // Added last so that the entry follows the final chip.
    m_wrap->add(m_entry);
    m_entry->setPlaceholderText(m_tags.isEmpty() ? QStringLiteral("# ") + tovrin::tr(QStringLiteral("hashtag"))
                                                 : QString());
    if (entryHadFocus && !m_editor) {
        m_entry->setFocus(Qt::OtherFocusReason);
    } else if (focusedChip && !m_editor) {
        // Focus stays near where it was. With three tags and the last chip focused, removing it
        // gives min(2, 1) = 1, the new last chip. Removing the only tag gives min(0, -1) = -1, for
        // which chip returns null, and the entry takes the keyboard.
        QWidget* next = chip(std::min(*focusedChip, static_cast<int>(m_chips.size()) - 1));
        (next != nullptr ? next : static_cast<QWidget*>(m_entry))->setFocus(Qt::TabFocusReason);
    }
    m_copyButton->setVisible(!m_tags.isEmpty());
    m_clearButton->setVisible(!m_tags.isEmpty());
    m_pasteButton->setVisible(m_clipboardHasText);
    // Runs after the visibility changes, because the strip's width depends on which icons are
    // shown.
    placeIcons();
    updateGeometry();
}

// Pins the strip 8 pixels from the right edge and 10 from the top: in a field 400 wide a strip of
// 70 starts at 322. It is raised so that newly added chips do not cover it.
void EventFormTagInputFieldWidget::placeIcons() {
    m_icons->adjustSize();
    m_icons->move(width() - m_icons->width() - 8, 10);
    m_icons->raise();
}

// Only the entry's focus colours the border; a focused chip draws its own ring. The style sheet
// selects by object name, so it does not spill onto children, and it depends on the name set in
// the constructor.
void EventFormTagInputFieldWidget::updateBorder() {
    const AppColorTokens& colors = widgetColorTokens(this);
    const QColor border = m_entry->hasFocus() ? colors.primary : colors.border;
    setStyleSheet(QStringLiteral("#eventFormTagField { border: 1px solid %1; border-radius: 8px; background: %2; }")
                      .arg(border.name(QColor::HexArgb), colors.surface.name(QColor::HexArgb)));
}

// The one way out for new tags, whether typed, pasted or left as a draft. Nothing is added to
// m_tags here; a chip appears when the owner answers with setTags.
void EventFormTagInputFieldWidget::submit(const QString& value) {
    if (m_callbacks.onSubmitted) {
        m_callbacks.onSubmitted(value);
    }
}

// Runs on textEdited, which QLineEdit emits for the user's edits but not for setText or clear, so
// the corrections made here do not call it again.
void EventFormTagInputFieldWidget::onEntryEdited(const QString& typed) {
    // Commas never enter the field, whether typed or pasted.
    const QString text = withoutCommas(typed);
    if (text != typed) {
        // Read before setText, which moves the cursor to the end. The clamp covers the shorter
        // text: "ab," with the cursor at 3 becomes "ab" with the cursor at 2.
        const int cursor = m_entry->cursorPosition();
        m_entry->setText(text);
        m_entry->setCursorPosition(std::min<int>(cursor, static_cast<int>(text.size())));
    }
    const QStringList parts = EventFormCubit::splitTagText(text);
    if (parts.size() > 1) {
        // Cleared before submitting, not after, so that text the owner puts back into the entry
        // while handling a refused tag is not wiped out.
        m_entry->clear();
        for (const QString& part : parts) {
            submit(part);
        }
        return;
    }
    // A dot or a space finishes a single tag: "work." and "work " both submit "work". A lone dot
    // or space leaves nothing to submit and is just cleared away.
    if (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' '))) {
        const QString body = text.chopped(1).trimmed();
        if (!body.isEmpty()) {
            submit(body);
        } else {
            m_entry->clear();
        }
    }
}

// Keeps the editor to one word while typing. A trailing dot ends the edit as Enter does.
void EventFormTagInputFieldWidget::onEditorEdited(const QString& typed) {
    if (!m_editor || !m_editedIndex) {
        return;
    }
    const QString text = withoutCommasOrSpaces(typed);
    if (text != typed) {
        m_editor->setText(text);
    }
    if (text.endsWith(QLatin1Char('.'))) {
        const QString body = text.chopped(1).trimmed();
        if (!body.isEmpty()) {
            // finishEditing reads the text back from the editor, so the dot has to be gone from
            // there first: "home." is stored as "home" before the edit ends.
            m_editor->setText(body);
            m_editor->setCursorPosition(static_cast<int>(body.size()));
        }
        finishEditing(m_tags.value(*m_editedIndex));
    }
}

// Swaps the chip at this position for an editor holding its text; rebuild creates the editor and
// gives it the keyboard.
void EventFormTagInputFieldWidget::startEditing(int index) {
    if (index < 0 || index >= m_tags.size()) {
        return;
    }
    m_editedIndex = index;
    rebuild();
}

// Ends the open edit and reports a changed tag to the owner. Empty or unchanged text is not
// reported, so clearing "work" and pressing Enter brings the "work" chip back. A second call for
// an edit that has already ended returns at once, which happens when Enter and the loss of focus
// both lead here.
void EventFormTagInputFieldWidget::finishEditing(const QString& oldTag) {
    if (m_finishing || !m_editedIndex) {
        return;
    }
    // Blocks re-entry while the callback and the rebuild run, and keeps focus changes they cause
    // from submitting a draft or queueing another finish.
    m_finishing = true;
    const QString text = m_editor ? m_editor->text().trimmed() : QString();
    const bool hasSpace = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
    // Reset before the callback, after the text has been read: if the owner calls setTags from
    // within updateTag, that rebuild must show chips and not open the editor again.
    m_editedIndex.reset();
    if (!text.isEmpty() && !hasSpace && text != oldTag && m_callbacks.updateTag) {
        m_callbacks.updateTag(oldTag, text);
    }
    // Ends editing whatever came of it: an unchanged list shows the chip again.
    rebuild();
    m_finishing = false;
}

// Whitespace alone counts as empty, matching the trim in pasteFromClipboard, so the icon is not
// offered for text that a paste would ignore. Layout work is done only when the answer changes.
void EventFormTagInputFieldWidget::checkClipboard() {
    const bool hasText = m_desktop && !m_desktop->clipboardText().trimmed().isEmpty();
    if (hasText != m_clipboardHasText) {
        m_clipboardHasText = hasText;
        m_pasteButton->setVisible(hasText);
        placeIcons();
    }
}

void EventFormTagInputFieldWidget::copyAllTags() {
    if (m_tags.isEmpty() || !m_desktop) {
        return;
    }
    QStringList marked;
    for (const QString& tag : std::as_const(m_tags)) {
        marked.append(QStringLiteral("#") + tag);
    }
    // Tags "work" and "home" are copied as "#work #home".
    const QString text = marked.join(QLatin1Char(' '));
    m_desktop->setClipboardText(text);
    // The clipboard now holds text, so the paste icon may have to appear.
    checkClipboard();
    AppToast::show(this, text, tovrin::tr(QStringLiteral("copiedToClipboard")), ToastType::success);
}

void EventFormTagInputFieldWidget::clearAllTags() {
    if (m_tags.isEmpty()) {
        return;
    }
    // The chips stay until the owner passes the emptied list to setTags; m_tags is not touched
    // here.
    if (m_callbacks.clearTags) {
        m_callbacks.clearTags();
    }
    AppToast::show(this, QString(), tovrin::tr(QStringLiteral("tagsCleared")), ToastType::success);
}

void EventFormTagInputFieldWidget::pasteFromClipboard() {
    const std::shared_ptr<TaggedLogger> log = tagFieldLog();
    log->d(QStringLiteral("[EventFormTagInputFieldWidget] Starting paste from clipboard"));
    try {
        const QString text = m_desktop ? m_desktop->clipboardText().trimmed() : QString();
        log->d(QStringLiteral("[EventFormTagInputFieldWidget] Clipboard data retrieved"),
               Json{{"rawText", text}, {"isEmpty", text.isEmpty()}, {"textLength", text.size()}});
        if (text.isEmpty()) {
            log->w(QStringLiteral("[EventFormTagInputFieldWidget] Clipboard text is empty, returning"));
            return;
        }
        // Uses the same splitter as typing, so one paste can add several tags, each submitted by
        // itself and in order.
        const QStringList parts = EventFormCubit::splitTagText(text);
        log->d(QStringLiteral("[EventFormTagInputFieldWidget] Tags parsed from clipboard"),
               Json{{"parsedTagCount", parts.size()}, {"tags", parts.join(QStringLiteral(", "))}});
        if (parts.isEmpty()) {
            log->w(QStringLiteral("[EventFormTagInputFieldWidget] No valid tags parsed from clipboard"));
            return;
        }
        log->d(QStringLiteral("[EventFormTagInputFieldWidget] Controller text before clearing"),
               Json{{"controllerText", m_entry->text()}});
        // Text still standing in the entry is dropped by a paste, not submitted with it.
        m_entry->clear();
        for (int index = 0; index < parts.size(); ++index) {
            log->d(QStringLiteral("[EventFormTagInputFieldWidget] Submitting tag via onSubmitted"),
                   Json{{"tagIndex", index}, {"tag", parts.at(index)}, {"totalTags", parts.size()}});
            submit(parts.at(index));
        }
        log->d(QStringLiteral("[EventFormTagInputFieldWidget] All tags submitted successfully"),
               Json{{"count", parts.size()}});
    } catch (const std::exception& error) {
        log->e(QStringLiteral("[EventFormTagInputFieldWidget] Error during paste from clipboard"), Json::object(),
               error);
    }
}

// Turns text left in the entry into a tag when the keyboard moves away, so it is not lost. The
// trimmed copy only decides whether there is something to submit; the owner receives the text as
// typed.
void EventFormTagInputFieldWidget::submitDraftTag() {
    const QString typed = m_entry->text();
    const QString trimmed = typed.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    tagFieldLog()->d(QStringLiteral("[EventFormTagInputFieldWidget] Submitting draft tag"), Json{{"tag", trimmed}});
    submit(typed);
}

// Watches without consuming: each event still goes on to its widget, which needs the focus change
// for its own cursor and selection.
bool EventFormTagInputFieldWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_entry && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        if (event->type() == QEvent::FocusOut && !m_finishing) {
            submitDraftTag();
        }
        // Checked on gaining and on losing focus, as the clipboard may have changed elsewhere in
        // the meantime.
        checkClipboard();
        updateBorder();
    } else if (m_editor && watched == m_editor.data() && event->type() == QEvent::FocusOut && m_editedIndex &&
               !m_finishing) {
        // The tag is looked up now because the queued call runs later, when m_editedIndex may
        // already be reset.
        const QString oldTag = m_tags.value(*m_editedIndex);
        // Not from inside the focus change: finishing rebuilds the chips, the editor among them.
        QMetaObject::invokeMethod(
            this, [this, oldTag] { finishEditing(oldTag); }, Qt::QueuedConnection);
    }
    return QFrame::eventFilter(watched, event);
}

// A press on the free area around the chips puts the keyboard in the entry, so the whole frame
// behaves like one text field.
void EventFormTagInputFieldWidget::mousePressEvent(QMouseEvent* event) {
    m_entry->setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(event);
}

// No layout manages the icon strip, so it has to be moved by hand to follow the right edge.
void EventFormTagInputFieldWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    placeIcons();
}

} // namespace tovrin
