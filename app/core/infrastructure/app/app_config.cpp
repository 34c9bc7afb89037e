/*
 * Picks the configuration object for a flavour by comparing the given text with the text form of
 * each flavour, so just an exact match, upper and lower case included, is accepted.
 */
#include "core/infrastructure/app/app_config.h"

#include "core/error/exceptions.h"

#ifndef TOVRIN_FLAVOR
#define TOVRIN_FLAVOR "Configs.prod"
#endif

namespace tovrin {

QString configsText(Configs flavor) {
    // Indexed by the enum's value, so the names must keep the order of Configs, with one for each
    // flavour.
    static const char* const names[] = {"local", "dev", "profile", "prod", "staging"};
    return QStringLiteral("Configs.") + QString::fromLatin1(names[static_cast<int>(flavor)]);
}

QString AppConfig::buildFlavor() {
    return QStringLiteral(TOVRIN_FLAVOR);
}

std::shared_ptr<AppConfig> AppConfig::getForFlavor(const QString& flavorConstant) {
    for (const Configs flavor : {Configs::local, Configs::dev, Configs::profile, Configs::prod, Configs::staging}) {
        if (configsText(flavor) != flavorConstant) {
            continue;
        }
        switch (flavor) {
        case Configs::dev:
            return std::make_shared<DevConfig>();
        case Configs::profile:
            return std::make_shared<ProfileConfig>();
        case Configs::prod:
            return std::make_shared<ProdConfig>();
        default:
            // Reached by local and staging, which have a name but no configuration; text that
            // names no flavour, such as "prod" without its prefix, leaves the loop and throws
            // below.
            throw UnimplementedError(QStringLiteral("Unsupported flavor: ") + configsText(flavor));
        }
    }
    throw UnimplementedError(QStringLiteral("Unsupported flavor: ") + flavorConstant);
}

} // namespace tovrin
