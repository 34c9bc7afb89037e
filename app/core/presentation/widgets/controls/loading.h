#pragma once

#include <QWidget>

namespace tovrin {

class CircularProgressIndicator;

// The page-wide loading state: a 50×50 spinner (stroke 3, primary) centred in the space it gets.
class Loading final : public QWidget {
    Q_OBJECT
public:
    explicit Loading(QWidget* parent = nullptr);

    CircularProgressIndicator* indicator() const { return m_indicator; }

private:
    CircularProgressIndicator* m_indicator;
};

} // namespace tovrin
