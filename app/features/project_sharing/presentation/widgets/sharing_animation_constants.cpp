#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"

#include <QVBoxLayout>

namespace tovrin {

void SharingAnimationConstants::iconEntrance(QWidget*) {}

void SharingAnimationConstants::buttonEntrance(QWidget*, std::chrono::milliseconds) {}

void SharingAnimationConstants::textEntrance(QWidget*, std::chrono::milliseconds) {}

void SharingAnimationConstants::fadeSlideTransitionBuilder(QWidget*, qreal) {}

KeyedStepSwitcher::KeyedStepSwitcher(std::chrono::milliseconds duration, QWidget* parent)
    : QWidget(parent), m_duration(duration) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void KeyedStepSwitcher::setStep(const QString& key, QWidget* view) {
    if (m_view != nullptr) {
        m_view->deleteLater();
        m_view->hide();
    }
    m_key = key;
    m_view = view;
    if (view != nullptr) {
        layout()->addWidget(view);
        view->show();
    }
}

} // namespace tovrin
