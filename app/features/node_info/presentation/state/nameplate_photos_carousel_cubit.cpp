/*
 * Holds the page of a carousel and emits only when the page number really changes.
 */
#include "features/node_info/presentation/state/nameplate_photos_carousel_cubit.h"

namespace tovrin {

QString NameplatePhotosCarouselState::toString() const {
    return (m_changed ? QStringLiteral("NameplatePhotosCarouselChanged(currentPage: ")
                      : QStringLiteral("NameplatePhotosCarouselInitial(currentPage: ")) +
           QString::number(m_currentPage) + QLatin1Char(')');
}

NameplatePhotosCarouselCubit::NameplatePhotosCarouselCubit(QObject* parent)
    : Cubit(NameplatePhotosCarouselState::initial(), parent) {}

void NameplatePhotosCarouselCubit::setPage(int page) {
    // Asking a fresh carousel for page 0 ends here and leaves it initial. The page is not checked
    // against the number of photos.
    if (page == currentPage()) {
        return;
    }
    safeEmit(NameplatePhotosCarouselState::changed(page));
}

} // namespace tovrin
