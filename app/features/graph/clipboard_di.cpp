/*
 * Hands the locator a factory that builds the clipboard service on its own new stream of entry
 * changes; nothing is built here.
 */
#include "features/graph/clipboard_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "features/graph/presentation/state/clipboard_service.h"

namespace tovrin {

void ClipboardDI::registerServices(ServiceLocator& locator) {
    locator.registerLazySingleton<ClipboardService>([] {
        return std::make_shared<ClipboardService>(std::make_shared<StreamController<ClipboardService::EntryChange>>());
    });
}

} // namespace tovrin
