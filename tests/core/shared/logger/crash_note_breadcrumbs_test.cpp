// Breadcrumbs handed to the host's crash-note area as well as kept.
#include "core/shared/logger/crash_note_breadcrumbs.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

// The time and type are fixed, so each expected note starts with the same text and only the
// message and the tag vary between tests.
Breadcrumb crashNoteCrumb(const QString& message, std::optional<QString> tag = std::nullopt) {
    Breadcrumb crumb;
    crumb.timestamp = DateTime::utc(2026, 3, 5, 10, 0, 0);
    crumb.type = QStringLiteral("navigation");
    crumb.message = message;
    crumb.tag = std::move(tag);
    return crumb;
}

TEST(CrashNoteBreadcrumbBufferTest, EachBreadcrumbGoesToTheSinkAsOneShortLine) {
    QList<QByteArray> notes;
    CrashNoteBreadcrumbBuffer buffer([&notes](const QByteArray& note) { notes << note; });
    // The break inside the message has to come out as a space, because a note is a single line.
    // The tag goes in brackets before the message; the second crumb has none, and its note shows
    // no empty brackets.
    buffer.add(crashNoteCrumb(QStringLiteral("opened\nthe tree"), QStringLiteral("Tree")));
    buffer.add(crashNoteCrumb(QStringLiteral("plain")));

    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes.at(0), QByteArray("2026-03-05T10:00:00.000Z navigation [Tree] opened the tree"));
    EXPECT_EQ(notes.at(1), QByteArray("2026-03-05T10:00:00.000Z navigation plain"));
    EXPECT_EQ(buffer.snapshot().size(), 2);
}

TEST(CrashNoteBreadcrumbBufferTest, LongNotesAreCutWithoutSplittingACharacter) {
    // The prefix "2026-03-05T10:00:00.000Z navigation " is 36 bytes; 219 more bytes of ASCII leave one byte
    // before the cut, where a two-byte character starts.
    const QString message = QString(219, QLatin1Char('a')) + QString(10, QChar(0x00F6));
    // 36 + 219 gives 255 bytes. The next character would need two more, so it is dropped whole,
    // and the final 'a' shows that no half of it stayed behind.
    const QByteArray note = CrashNoteBreadcrumbBuffer::noteText(crashNoteCrumb(message));
    EXPECT_EQ(note.size(), 255);
    EXPECT_TRUE(note.endsWith('a'));
}

TEST(CrashNoteBreadcrumbBufferTest, AFailingSinkStillKeepsTheBreadcrumb) {
    // The exception must stay inside add(): if it came through, the test would end here instead of
    // finding the crumb in the snapshot.
    CrashNoteBreadcrumbBuffer buffer([](const QByteArray&) { throw std::runtime_error("host gone"); });
    buffer.add(crashNoteCrumb(QStringLiteral("kept")));
    ASSERT_EQ(buffer.snapshot().size(), 1);
    EXPECT_EQ(buffer.snapshot().first().message, QStringLiteral("kept"));
}

} // namespace
} // namespace tovrin
