// The fixed ring of crash notes: what it keeps, in what order, and how it cuts.
#include "crash_note_ring.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tovrin::host {
namespace {

// The buffer starts at the full kTextCapacity and is then cut to the count copyOut returns, so
// unused filler zeros never reach a comparison.
QByteArray crashNoteRingText(const CrashNoteRing& ring) {
    QByteArray text(static_cast<qsizetype>(CrashNoteRing::kTextCapacity), '\0');
    text.truncate(static_cast<qsizetype>(ring.copyOut(text.data(), CrashNoteRing::kTextCapacity)));
    return text;
}

void crashNoteRingAdd(CrashNoteRing& ring, const QByteArray& note) {
    ring.add(note.constData(), static_cast<std::size_t>(note.size()));
}

// Notes n0 to n44 go in, 45 in all, so the first fifteen are pushed out and n15 to n44 remain.
TEST(CrashNoteRingTest, KeepsTheLastThirtyOldestFirst) {
    auto ring = std::make_unique<CrashNoteRing>();
    EXPECT_TRUE(crashNoteRingText(*ring).isEmpty());
    for (int i = 0; i < 45; ++i) {
        crashNoteRingAdd(*ring, "n" + QByteArray::number(i));
    }
    const QList<QByteArray> lines = crashNoteRingText(*ring).split('\n');
    // Every kept note ends with a newline, so splitting gives the 30 notes plus one empty piece
    // after the last newline.
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines.front(), QByteArray("n15"));
    EXPECT_EQ(lines.at(29), QByteArray("n44"));
}

TEST(CrashNoteRingTest, CutsLongNotesAndKeepsEachOnOneLine) {
    struct Case {
        QByteArray note;
        QByteArray kept;
    };
    // Two bytes in UTF-8, which lets the cases below land on both sides of the 256-byte limit: 254
    // + 2 fits exactly, 255 + 2 does not.
    const QByteArray twoByte = QByteArray("\xc3\xb6"); // ö
    const QByteArray longAscii(300, 'a');
    const QByteArray splitCharacter = QByteArray(255, 'b') + twoByte;
    const Case cases[] = {
        {"two\nlines\r", "two lines "},
        {longAscii, QByteArray(256, 'a')},
        // 255 + 2 bytes: the character that would be split goes whole.
        {splitCharacter, QByteArray(255, 'b')},
        {QByteArray(254, 'c') + twoByte, QByteArray(254, 'c') + twoByte},
    };
    for (const Case& c : cases) {
        auto ring = std::make_unique<CrashNoteRing>();
        crashNoteRingAdd(*ring, c.note);
        EXPECT_EQ(crashNoteRingText(*ring), c.kept + '\n');
    }
}

TEST(CrashNoteRingTest, StopsAtTheCapacityGiven) {
    auto ring = std::make_unique<CrashNoteRing>();
    crashNoteRingAdd(*ring, "first");
    crashNoteRingAdd(*ring, "second");
    char small[10];
    // "first" and its newline take 6 of the 10 bytes. "second" would need 7 more, so it is left
    // out whole rather than cut.
    const std::size_t written = ring->copyOut(small, sizeof(small));
    EXPECT_EQ(QByteArray(small, static_cast<qsizetype>(written)), QByteArray("first\n"));
}

} // namespace
} // namespace tovrin::host
