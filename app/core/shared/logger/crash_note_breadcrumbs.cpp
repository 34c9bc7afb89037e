#include "core/shared/logger/crash_note_breadcrumbs.h"

namespace tovrin {

CrashNoteBreadcrumbBuffer::CrashNoteBreadcrumbBuffer(NoteSink sink) : m_sink(std::move(sink)) {}

QByteArray CrashNoteBreadcrumbBuffer::noteText(const Breadcrumb& breadcrumb) {
    QString text = logTimestampText(breadcrumb.timestamp) + QLatin1Char(' ') + breadcrumb.type;
    if (breadcrumb.tag && !breadcrumb.tag->isEmpty()) {
        text += QStringLiteral(" [") + *breadcrumb.tag + QLatin1Char(']');
    }
    text += QLatin1Char(' ') + breadcrumb.message;
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    if (bytes.size() > kNoteBytes) {
        qsizetype cut = kNoteBytes;
        // Back to the first byte of the character that would be split.
        while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80) {
            --cut;
        }
        bytes.truncate(cut);
    }
    return bytes;
}

void CrashNoteBreadcrumbBuffer::add(Breadcrumb breadcrumb) {
    if (m_sink) {
        try {
            m_sink(noteText(breadcrumb));
        } catch (...) {
            // The note is a copy for a crash; the breadcrumb itself is kept below.
        }
    }
    m_items.add(std::move(breadcrumb));
}

QList<Breadcrumb> CrashNoteBreadcrumbBuffer::snapshot() const {
    return m_items.snapshot();
}

} // namespace tovrin
