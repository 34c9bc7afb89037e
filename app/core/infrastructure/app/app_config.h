#pragma once

#include <QString>

#include <memory>

namespace tovrin {

// The build flavours, in this order.
enum class Configs { local, dev, profile, prod, staging };

// "Configs.prod" and so on.
QString configsText(Configs flavor);

// The build configuration, chosen from the flavour this build was made for.
class AppConfig {
public:
    virtual ~AppConfig() = default;

    bool isProduction() const { return m_isProduction; }
    bool showPerformanceOverlay() const { return m_showPerformanceOverlay; }

    // The flavour whose text form equals flavorConstant ("Configs.prod" for this build). Throws
    // UnimplementedError "Unsupported flavor: Configs.local" for the flavours without a configuration.
    static std::shared_ptr<AppConfig> getForFlavor(const QString& flavorConstant);
    // The flavour this build was made for.
    static QString buildFlavor();

protected:
    AppConfig(bool isProduction, bool showPerformanceOverlay)
        : m_isProduction(isProduction), m_showPerformanceOverlay(showPerformanceOverlay) {}

private:
    bool m_isProduction;
    bool m_showPerformanceOverlay;
};

class DevConfig final : public AppConfig {
public:
    DevConfig() : AppConfig(false, false) {}
};

class ProfileConfig final : public AppConfig {
public:
    ProfileConfig() : AppConfig(false, true) {}
};

class ProdConfig final : public AppConfig {
public:
    ProdConfig() : AppConfig(true, false) {}
};

} // namespace tovrin
