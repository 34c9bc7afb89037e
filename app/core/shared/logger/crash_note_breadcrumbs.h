#pragma once

#include "core/shared/logger/breadcrumb_buffer.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace tovrin {

// Keeps the breadcrumbs as BreadcrumbBufferImpl does and hands each one, as one short line, to the host's
// crash-note area as well, so that a crash can leave the last of them beside its record.
class CrashNoteBreadcrumbBuffer final : public BreadcrumbBuffer {
public:
    // Takes one note; must not throw (what it throws is dropped).
    using NoteSink = std::function<void(const QByteArray& note)>;
    // The host keeps at most this many bytes of a note.
    static constexpr qsizetype kNoteBytes = 256;

    explicit CrashNoteBreadcrumbBuffer(NoteSink sink);

    void add(Breadcrumb breadcrumb) override;
    QList<Breadcrumb> snapshot() const override;

    // "<timestamp> <type> [<tag>] <message>" on one line (breaks become spaces), cut to kNoteBytes bytes
    // without splitting a character.
    static QByteArray noteText(const Breadcrumb& breadcrumb);

private:
    NoteSink m_sink;
    BreadcrumbBufferImpl m_items;
};

} // namespace tovrin
