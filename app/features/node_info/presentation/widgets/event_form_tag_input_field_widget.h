#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;

namespace tovrin {

class DesktopServices;
class EventTagsWrap;
class SvgIconButton;

// The tag box of the event form: one chip per tag, then the entry field, wrapping onto further lines,
// with paste, copy-all and clear-all icons at the top right. Typing a separator (white space, "#", "."),
// pasting or pressing Enter submits tags; commas are never entered. A tapped chip turns into an inline
// editor that renames the tag.
class EventFormTagInputFieldWidget final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 44;
    static constexpr int kMinEntryWidth = 80;
    static constexpr int kMinEditorWidth = 40;

    struct Callbacks {
        // Submits one typed value (the screen normalises, checks and clears the entry).
        std::function<void(const QString&)> onSubmitted;
        std::function<void(const QString&)> removeTag;
        std::function<void(const QString& oldTag, const QString& newText)> updateTag;
        std::function<void()> clearTags;
    };

    EventFormTagInputFieldWidget(QLineEdit* entry, Callbacks callbacks, std::shared_ptr<DesktopServices> desktop,
                                 QWidget* parent = nullptr);
    ~EventFormTagInputFieldWidget() override;

    // Shows the tags, in order.
    void setTags(const QStringList& tags);

    QLineEdit* entry() const { return m_entry; }
    // The inline editor while a chip is edited, else null.
    QLineEdit* editor() const;
    std::optional<int> editedIndex() const { return m_editedIndex; }
    // The chip of the tag at the index ("eventFormTag_<index>"), null while it is edited.
    QWidget* chip(int index) const;
    SvgIconButton* pasteButton() const { return m_pasteButton; }
    SvgIconButton* copyButton() const { return m_copyButton; }
    SvgIconButton* clearButton() const { return m_clearButton; }
    bool clipboardHasText() const { return m_clipboardHasText; }

    void startEditing(int index);
    void finishEditing(const QString& oldTag);
    void pasteFromClipboard();
    void copyAllTags();
    void clearAllTags();
    // Submits what is typed when it is not blank.
    void submitDraftTag();
    void checkClipboard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onEntryEdited(const QString& text);
    void onEditorEdited(const QString& text);
    void rebuild();
    void placeIcons();
    void updateBorder();
    void submit(const QString& value);

    QLineEdit* m_entry;
    Callbacks m_callbacks;
    std::shared_ptr<DesktopServices> m_desktop;
    QStringList m_tags;
    EventTagsWrap* m_wrap = nullptr;
    QWidget* m_icons = nullptr;
    SvgIconButton* m_pasteButton = nullptr;
    SvgIconButton* m_copyButton = nullptr;
    SvgIconButton* m_clearButton = nullptr;
    QList<QPointer<QWidget>> m_chips;
    QPointer<QLineEdit> m_editor;
    std::optional<int> m_editedIndex;
    bool m_clipboardHasText = false;
    bool m_finishing = false;
};

} // namespace tovrin
