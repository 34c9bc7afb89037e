#pragma once

namespace tovrin {

class ServiceLocator;

// The image picker module's registrations: the platform image picker, the validator, the data source
// and the repository as lazy singletons, then a factory for each use case, so every holder that looks
// them up gets its own. Needs from the registry, looked up when first used: DesktopServices (the
// window shell registers it), IdGenerator and ImageStorageService.
class ImagePickerDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
