/*
 * Drives EventFormCubit directly, without a form around it. Tags go in through the constructor,
 * addTag and updateTag, attachments through the pending and existing lists, and the tests read the
 * outcome back from state() and the counting methods. Tag cases build a fresh cubit each, while
 * the attachment tests share a fixture whose clock stands still. Input the cubit refuses shows up
 * as an unchanged list, not as an error.
 */
#include "features/node_info/events_test_stack.h"
#include "features/node_info/presentation/state/event_form_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

// Fills a list up to the cubit's own limit, so one more tag is refused. Number and index agree: t3
// sits at position 3, which the renaming test relies on.
QStringList eventFormTwentyTags() {
    QStringList tags;
    for (int i = 0; i < EventFormCubit::kMaxTags; ++i) {
        tags << QStringLiteral("t%1").arg(i);
    }
    return tags;
}

TEST(EventFormCubitTest, TagsAreNormalisedCheckedAndLimited) {
    struct Case {
        const char* label;
        QStringList initial;
        QString raw;
        QStringList expected;
    };
    // These two lie on either side of the length limit: 50 characters are kept, and 51 are refused
    // as a whole, not cut.
    const QString fifty(50, QLatin1Char('a'));
    const QString fiftyOne(51, QLatin1Char('a'));
    const QList<Case> cases{
        {"trimmed, # removed", {}, QStringLiteral("  #pu#mp "), {QStringLiteral("pump")}},
        {"empty after normalising", {}, QStringLiteral(" ## "), {}},
        {"50 characters", {}, fifty, {fifty}},
        {"51 characters", {}, fiftyOne, {}},
        {"inner white space", {}, QStringLiteral("a b"), {}},
        {"comma", {}, QStringLiteral("a,b"), {}},
        {"exact duplicate", {QStringLiteral("Pump")}, QStringLiteral("#Pump"), {QStringLiteral("Pump")}},
        {"other case is another tag",
         {QStringLiteral("Pump")},
         QStringLiteral("pump"),
         {QStringLiteral("Pump"), QStringLiteral("pump")}},
        {"the 21st", eventFormTwentyTags(), QStringLiteral("one-more"), eventFormTwentyTags()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EventFormCubit cubit(c.initial);
        cubit.addTag(c.raw);
        EXPECT_EQ(cubit.state().tags(), c.expected);
        cubit.close();
    }
}

TEST(EventFormCubitTest, RenamingKeepsThePlaceAndRefusesInvalidOrTakenNames) {
    struct Case {
        const char* label;
        QString oldTag;
        QString raw;
        QStringList expected;
    };
    // Four of the five cases expect this list back with its order intact. Renaming b to c is
    // refused because c would then be present twice.
    const QStringList start{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const QList<Case> cases{
        {"renamed in place",
         QStringLiteral("b"),
         QStringLiteral("#x#y"),
         {QStringLiteral("a"), QStringLiteral("xy"), QStringLiteral("c")}},
        {"another present tag", QStringLiteral("b"), QStringLiteral("c"), start},
        {"empty", QStringLiteral("b"), QStringLiteral("#"), start},
        {"white space", QStringLiteral("b"), QStringLiteral("x y"), start},
        {"the same name", QStringLiteral("b"), QStringLiteral(" b "), start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EventFormCubit cubit(start);
        cubit.updateTag(c.oldTag, c.raw);
        EXPECT_EQ(cubit.state().tags(), c.expected);
        cubit.close();
    }
    // The limit is for adding: a full list can still be renamed.
    EventFormCubit full(eventFormTwentyTags());
    full.updateTag(QStringLiteral("t3"), QStringLiteral("renamed"));
    EXPECT_EQ(full.state().tags().at(3), QStringLiteral("renamed"));
    full.close();
}

TEST(EventFormCubitTest, SplittingATextDropsSeparatorsAndEmptyParts) {
    EXPECT_EQ(EventFormCubit::splitTagText(QStringLiteral("#a, #b  c")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // Here # separates tags, so "a#b" gives two. addTag instead takes the sign out in place, which
    // turns "#pu#mp" into the single tag pump.
    EXPECT_EQ(EventFormCubit::splitTagText(QStringLiteral("a#b")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(EventFormCubit::splitTagText(QStringLiteral(" ,, ,\t")).isEmpty());
    EXPECT_EQ(EventFormCubit::standardTags(),
              (QStringList{QStringLiteral("to-do"), QStringLiteral("in-progress"), QStringLiteral("done"),
                           QStringLiteral("spare"), QStringLiteral("issue"), QStringLiteral("remarks")}));
}

TEST(EventFormCubitTest, EveryChangeIsANewStateEvenWithEqualValues) {
    EventFormCubit cubit({QStringLiteral("a")});
    int emitted = 0;
    QObject::connect(&cubit, &CubitBase::stateChanged, [&emitted] { ++emitted; });
    const EventFormState before = cubit.state();
    cubit.setSaving(false);
    cubit.clearTags();
    // The list is already empty at this point, yet the call still counts as the third emission.
    cubit.clearTags();
    EXPECT_EQ(emitted, 3);
    EXPECT_FALSE(cubit.state() == before);
    // Two reads without a change between them compare equal, so the inequality above comes from
    // the new states and not from a comparison that fails on everything.
    EXPECT_TRUE(cubit.state() == cubit.state());
    cubit.close();
    // After the close a change is ignored without an error; the list stays as clearTags left it.
    cubit.addTag(QStringLiteral("late"));
    EXPECT_TRUE(cubit.state().tags().isEmpty());
}

class EventFormAttachmentsTest : public ::testing::Test {
protected:
    // The name is the part after the last slash, so "/x/a.pdf" gives "a.pdf".
    PendingAttachment entry(const QString& path, qint64 size, bool loading = false) const {
        return PendingAttachment::create(clock, path, path.section(QLatin1Char('/'), -1), size, loading);
    }
    // A size of std::nullopt makes a row whose size is not known.
    EventAttachment existing(const QString& id, EventAttachmentType type, std::optional<qint64> size) const {
        return EventAttachment(id, QStringLiteral("e1"), type, QStringLiteral("attachments/") + id, id, size,
                               test::NodeInfoStack::kNow);
    }

    test::FakeWallClock clock;
    EventFormCubit cubit;
};

TEST_F(EventFormAttachmentsTest, CountsSizesAndTheLimitsFollowTheFourLists) {
    constexpr qint64 kEventFormCubitMiB = 1048576;
    test::EventsStack stack;
    const Event event = stack.storedEvent(QStringLiteral("ev"), test::NodeInfoStack::kNow);
    // f2 has no size: it counts as an attachment but adds nothing to the total, which is 100 + 50
    // = 150 MiB.
    const QList<EventAttachment> rows{
        existing(QStringLiteral("p1"), EventAttachmentType::photo, 100 * kEventFormCubitMiB),
        existing(QStringLiteral("f1"), EventAttachmentType::file, 50 * kEventFormCubitMiB),
        existing(QStringLiteral("f2"), EventAttachmentType::file, std::nullopt)};
    stack.scripted->attachmentsAnswer = rows;
    std::shared_ptr<EventsCubit> events = stack.makeEventsCubit();
    test::await(cubit.loadExistingAttachments(events, event.id()));
    EXPECT_EQ(cubit.state().existingPhotos().size(), 1);
    EXPECT_EQ(cubit.state().existingFiles().size(), 2);
    EXPECT_EQ(cubit.totalAttachmentsSize(), 150 * kEventFormCubitMiB);
    // With 150 MiB taken, 50 more fit exactly and one further byte does not, so the limit is 200
    // MiB and may be reached.
    EXPECT_FALSE(cubit.wouldExceedSizeLimit(50 * kEventFormCubitMiB));
    EXPECT_TRUE(cubit.wouldExceedSizeLimit(50 * kEventFormCubitMiB + 1));

    cubit.addPendingFile(entry(QStringLiteral("/x/a.pdf"), 10));
    cubit.addPendingPhotos({entry(QStringLiteral("/x/b.jpg"), 20, true), entry(QStringLiteral("/x/c.jpg"), 30)});
    // Three existing and three pending entries make 6, the one still loading included. With 9
    // slots left the limit is 15, and the pending sizes add 10 + 20 + 30 = 60 bytes.
    EXPECT_EQ(cubit.totalAttachmentsCount(), 6);
    EXPECT_EQ(cubit.remainingAttachmentSlots(), 9);
    EXPECT_EQ(cubit.totalAttachmentsSize(), 150 * kEventFormCubitMiB + 60);
    EXPECT_TRUE(cubit.canAddAttachment());

    // Removing an existing one goes by id, from either list.
    cubit.removeExistingAttachment(existing(QStringLiteral("f1"), EventAttachmentType::photo, std::nullopt));
    // The argument calls f1 a photo and carries no size, so the amount taken off has to come from
    // the listed row: 150 - 50 leaves 100 MiB plus the 60 pending bytes.
    EXPECT_EQ(cubit.state().existingFiles().size(), 1);
    EXPECT_EQ(cubit.totalAttachmentsSize(), 100 * kEventFormCubitMiB + 60);

    // A failing load shows none.
    stack.scripted->attachmentsFailing = QStringLiteral("disk I/O error");
    EventFormCubit other;
    test::await(other.loadExistingAttachments(events, event.id()));
    EXPECT_TRUE(other.state().existingFiles().isEmpty());
    other.close();
    events->close();
    cubit.close();
}

TEST_F(EventFormAttachmentsTest, ReplacingFindsTheSameObjectThenTheIdAndNeverBringsBackARemovedEntry) {
    const PendingAttachment first = entry(QStringLiteral("/x/a.pdf"), 1, true);
    const PendingAttachment second = entry(QStringLiteral("/x/b.pdf"), 2, true);
    // Same path at the same (frozen) time: an equal id, yet another object.
    const PendingAttachment twin = entry(QStringLiteral("/x/a.pdf"), 1, true);
    EXPECT_EQ(twin.id(), first.id());
    cubit.addPendingFile(first);
    cubit.addPendingFile(twin);
    cubit.addPendingFile(second);
    const PendingAttachment stored = entry(QStringLiteral("attachments/01h.pdf"), 1);
    // first and twin share an id and first stands ahead, so a search by id alone would replace
    // index 0. Matching the object first finds index 1.
    cubit.replacePendingFile(twin, stored);
    EXPECT_TRUE(cubit.state().pendingFiles().at(0).isLoading());
    EXPECT_FALSE(cubit.state().pendingFiles().at(1).isLoading());

    cubit.removePendingFile(2);
    // second was just removed, so neither the object nor its id is found. The replacement is
    // dropped, not appended, and the size stays 2.
    cubit.replacePendingFile(second, entry(QStringLiteral("attachments/01j.pdf"), 2));
    EXPECT_EQ(cubit.state().pendingFiles().size(), 2);
    // An index past the end is ignored; only 0 and 1 exist here.
    cubit.removePendingFile(7);
    EXPECT_EQ(cubit.state().pendingFiles().size(), 2);
    cubit.close();
}

} // namespace
} // namespace tovrin
