#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

class CircularProgressIndicator;

// A 32×32 spinner with a line of text below it, centred in the space it gets.
class JoinProjectLoadingWidget final : public QWidget {
    Q_OBJECT
public:
    explicit JoinProjectLoadingWidget(const QString& text, QWidget* parent = nullptr);

    QLabel* textLabel() const { return m_text; }
    CircularProgressIndicator* spinner() const { return m_spinner; }

private:
    QLabel* m_text = nullptr;
    CircularProgressIndicator* m_spinner = nullptr;
};

} // namespace tovrin
