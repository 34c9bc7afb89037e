#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace tovrin {

class EventExpandableDescriptionCubit;

// An event card's description: collapsed it shows at most two lines; when the text needs more, as many
// characters as fit with "..." and the show-more link after them, and a tap expands it. Expanded it shows
// the whole text with the show-less link, and a tap collapses it.
class EventExpandableDescriptionWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxCollapsedLines = 2;

    // Null holder: a new one from the registry (or made here without one); closed with the widget.
    explicit EventExpandableDescriptionWidget(QString description,
                                              std::shared_ptr<EventExpandableDescriptionCubit> cubit = nullptr,
                                              QWidget* parent = nullptr);
    ~EventExpandableDescriptionWidget() override;

    // As written; shown with its line breaks kept.
    const QString& description() const { return m_original; }
    const std::shared_ptr<EventExpandableDescriptionCubit>& cubit() const { return m_cubit; }

    // What is shown at a width: the text and whether a tap does anything.
    struct Shown {
        QString text;
        // Where the link ("showMore" or "showLess", in the small style) starts in text; -1 for none.
        int linkStart = -1;
        bool tappable = false;
    };
    Shown shownFor(int width) const;
    // Shown at the current width.
    Shown shown() const { return shownFor(width()); }
    // What a tap does: shows all of a long description, or two lines of it again.
    void toggle();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_original;
    // The description with its newlines as line separators, which a text layout breaks at.
    QString m_description;
    std::shared_ptr<EventExpandableDescriptionCubit> m_cubit;
};

} // namespace tovrin
