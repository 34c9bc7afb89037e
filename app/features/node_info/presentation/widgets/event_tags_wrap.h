#pragma once

#include <QList>
#include <QWidget>

namespace tovrin {

// Lays its children out in rows, left to right, starting a new row when the next one does not fit; the
// height follows the width.
class EventTagsWrap final : public QWidget {
public:
    EventTagsWrap(int spacing, QWidget* parent);

    void add(QWidget* child);
    // Forgets every child without deleting it (the caller decides what becomes of them).
    void takeAll();
    const QList<QWidget*>& items() const { return m_children; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool apply) const;

    int m_spacing;
    QList<QWidget*> m_children;
};

} // namespace tovrin
