#pragma once

#include "core/domain/services/feature_flags/feature.h"

#include <QWidget>

#include <memory>

namespace tovrin {

class FeatureFlagService;

// Shows the child while a feature flag is on and the fallback (an empty box by default) while it is
// off. It asks the flag service when built and at each refresh(); it does not follow flag changes
// by itself, so the owner refreshes it when it rebuilds.
class FeatureFlagWidget final : public QWidget {
    Q_OBJECT
public:
    // Takes the flag service from the service registry at every refresh.
    FeatureFlagWidget(Feature feature, QWidget* child, QWidget* fallback = nullptr, QWidget* parent = nullptr);
    // Asks the given service instead.
    FeatureFlagWidget(Feature feature, std::shared_ptr<FeatureFlagService> service, QWidget* child,
                      QWidget* fallback = nullptr, QWidget* parent = nullptr);

    void refresh();

    Feature feature() const { return m_feature; }
    bool isShowingChild() const { return m_showingChild; }
    QWidget* child() const { return m_child; }
    QWidget* fallback() const { return m_fallback; }

private:
    bool isEnabled() const;

    Feature m_feature;
    std::shared_ptr<FeatureFlagService> m_service;
    QWidget* m_child;
    QWidget* m_fallback;
    bool m_showingChild = false;
};

} // namespace tovrin
