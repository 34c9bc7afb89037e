#pragma once

#include "core/presentation/state/cubit.h"

#include <QString>

namespace tovrin {

// The page a photos carousel shows: the first one until the user turns it.
class NameplatePhotosCarouselState {
public:
    // NameplatePhotosCarouselInitial (page 0).
    static NameplatePhotosCarouselState initial() { return NameplatePhotosCarouselState(false, 0); }
    // NameplatePhotosCarouselChanged.
    static NameplatePhotosCarouselState changed(int page) { return NameplatePhotosCarouselState(true, page); }

    int currentPage() const { return m_currentPage; }
    bool isInitial() const { return !m_changed; }

    // States compare by page only.
    bool operator==(const NameplatePhotosCarouselState& other) const { return m_currentPage == other.m_currentPage; }
    QString toString() const;

private:
    NameplatePhotosCarouselState(bool changed, int page) : m_changed(changed), m_currentPage(page) {}

    bool m_changed;
    int m_currentPage;
};

// The page of one photos section's carousel; each section takes a fresh one and closes it with itself.
class NameplatePhotosCarouselCubit final : public Cubit<NameplatePhotosCarouselState> {
    Q_OBJECT
public:
    explicit NameplatePhotosCarouselCubit(QObject* parent = nullptr);

    int currentPage() const { return state().currentPage(); }
    // Nothing when the page is shown already, or once closed.
    void setPage(int page);
};

} // namespace tovrin
