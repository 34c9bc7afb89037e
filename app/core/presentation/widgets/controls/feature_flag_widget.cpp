/*
 * Holds two optional widgets in one layout and shows one of them according to a feature flag. The
 * constructor lays out both and calls refresh, which asks isEnabled for the flag and sets the
 * visibility of each. The answer comes from the service passed in, else from the registry, else
 * from the flag's default.
 */
#include "core/presentation/widgets/controls/feature_flag_widget.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QVBoxLayout>

namespace tovrin {

// The null service makes isEnabled look in the registry.
FeatureFlagWidget::FeatureFlagWidget(Feature feature, QWidget* child, QWidget* fallback, QWidget* parent)
    : FeatureFlagWidget(feature, nullptr, child, fallback, parent) {}

FeatureFlagWidget::FeatureFlagWidget(Feature feature, std::shared_ptr<FeatureFlagService> service, QWidget* child,
                                     QWidget* fallback, QWidget* parent)
    : QWidget(parent), m_feature(feature), m_service(std::move(service)), m_child(child), m_fallback(fallback) {
    setObjectName(QStringLiteral("featureFlagWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Either widget may be null; adding one to the layout makes this widget its parent and so its
    // owner.
    for (QWidget* w : {m_child, m_fallback}) {
        if (w != nullptr) {
            layout->addWidget(w);
        }
    }
    refresh();
}

// Hides QWidget::isEnabled within this class: it answers for the flag, not for whether the widget
// accepts input.
bool FeatureFlagWidget::isEnabled() const {
    if (m_service) {
        return m_service->isEnabled(m_feature);
    }
    // Looked up on each call, so a service registered after construction is picked up by the next
    // refresh.
    if (sl().isRegistered<FeatureFlagService>()) {
        return sl().get<FeatureFlagService>()->isEnabled(m_feature);
    }
    // Without the service (screens shown on their own) the flag has its stored-nothing value.
    AppLogger::tag(QStringLiteral("FeatureFlagWidget"))
        ->w(QStringLiteral("No feature flag service registered; using the default"),
            Json{{"feature", featureName(m_feature)}});
    return featureDefault(m_feature);
}

void FeatureFlagWidget::refresh() {
    m_showingChild = isEnabled();
    if (m_child != nullptr) {
        m_child->setVisible(m_showingChild);
    }
    if (m_fallback != nullptr) {
        m_fallback->setVisible(!m_showingChild);
    }
    // The two widgets may differ in size, so the parent layout is told to ask for the size hint
    // again.
    updateGeometry();
}

} // namespace tovrin
