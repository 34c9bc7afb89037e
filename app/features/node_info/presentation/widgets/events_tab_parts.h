#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace tovrin {

// The strip above the events list while a tag filters it: one chip with "#" and the tag and a small close
// icon that clears the tag.
class EventsActiveTagFilterWidget final : public QWidget {
    Q_OBJECT
public:
    EventsActiveTagFilterWidget(const QString& selectedTag, std::function<void()> onClear, QWidget* parent = nullptr);

    QLabel* tagLabel() const { return m_label; }
    QToolButton* clearButton() const { return m_clear; }

private:
    QLabel* m_label = nullptr;
    QToolButton* m_clear = nullptr;
};

// The search bar at the foot of the events tab. Every change of its text is handed on whole.
class EventsSearchBarWidget final : public QWidget {
    Q_OBJECT
public:
    // Starts with the given text (the query the list is filtered by) without handing it on.
    EventsSearchBarWidget(const QString& text, std::function<void(const QString&)> onChanged,
                          QWidget* parent = nullptr);

    QLineEdit* input() const { return m_input; }

private:
    QLineEdit* m_input = nullptr;
};

// The square add button floating over the events tab.
class EventsAddEventFabWidget final : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kSize = 44;
    static constexpr int kRightInset = 16;
    static constexpr int kBottomInset = 72;

    explicit EventsAddEventFabWidget(std::function<void()> onPressed, QWidget* parent = nullptr);
};

// What the events tab shows when there is no event to list.
class EventsEmptyStateWidget final : public QWidget {
    Q_OBJECT
public:
    explicit EventsEmptyStateWidget(QWidget* parent = nullptr);
};

} // namespace tovrin
