/*
 * Checks the functions that filter the events list, pick the tags to highlight, shorten a file
 * name for its tile and choose the event the details show, and then the cubit that holds the
 * search. The functions are called with plain values and compared by their results. Query and
 * selected tag, which the filter and the highlight take as arguments, are the two values the
 * search cubit keeps in its state. The cubit's tests record the emitted states, since a repeated
 * value must not emit again.
 */
#include "features/node_info/presentation/state/event_details_display.h"
#include "features/node_info/presentation/state/events_filter.h"
#include "features/node_info/presentation/state/events_search_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QObject>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace tovrin {
namespace {

// One fixed time for all sample events, so they differ only in id, texts and tags.
const DateTime kFilterTime = DateTime::local(2025, 6, 2, 10, 0, 0);

Event filterEvent(const char* id, const char* title, const char* description, QStringList tags) {
    return Event(QString::fromLatin1(id), QStringLiteral("user"), QStringLiteral("node"), QString::fromUtf8(title),
                 QString::fromUtf8(description), std::move(tags), kFilterTime, kFilterTime);
}

// The samples put # in different places: in the titles of a and e, in the description of b and in
// a tag of c. Pump also occurs as a tag in both cases and as the start of PumpRoom.
const QList<Event>& filterSampleEvents() {
    // Built on the first call, by which time kFilterTime has been initialised.
    static const QList<Event> events = {
        filterEvent("a", "Seal #3 replaced", "", {QStringLiteral("pump")}),
        filterEvent("b", "Inspection", "see #Ticket", {}),
        filterEvent("c", "Oil change", "", {QStringLiteral("#weird")}),
        filterEvent("d", "Main pump serviced", "", {QStringLiteral("Pump"), QStringLiteral("done")}),
        filterEvent("e", "Replaced #PUMP seal", "", {QStringLiteral("to-do")}),
        filterEvent("f", "Pump", "", {QStringLiteral("PumpRoom")}),
    };
    return events;
}

QStringList filterIdsOf(const QList<Event>& events) {
    QStringList ids;
    for (const Event& event : events) {
        ids << event.id();
    }
    return ids;
}

// The list filter matches the whole query as one string; the highlight matches its terms one by one.
TEST(EventsFilterTest, FilterAndHighlightOfTheEventsList) {
    struct Case {
        const char* label;
        QString query;
        // Empty means that no tag is selected. Unlike the query, it is compared by exact case.
        QString selectedTag;
        // The ids kept, blank-separated.
        const char* kept;
        QStringList tags;
        // A further source of terms: in the last case it highlights on its own, with query and
        // selected tag both empty.
        std::optional<QString> highlightText;
        QStringList highlighted;
    };
    // Highlighted tags come back in the order given here, so Pump is expected before pump.
    const QStringList allTags = {QStringLiteral("Pump"),   QStringLiteral("done"), QStringLiteral("to-do"),
                                 QStringLiteral("#weird"), QStringLiteral("pump"), QStringLiteral("PumpRoom")};
    // For "#" alone, c is dropped although its tag is "#weird": the sign is looked up in the texts
    // only. For " pump" the blank counts, so only "Main pump serviced" matches and the tag pump of
    // a does not.
    const QList<Case> cases = {
        {"nothing typed keeps everything, highlights nothing",
         QString(),
         QString(),
         "a b c d e f",
         allTags,
         std::nullopt,
         {}},
        {"# alone keeps texts with # and no tag", QStringLiteral("#"), QString(), "a b e", allTags, std::nullopt, {}},
        {"#Pump keeps tags with pump in any case and texts with #pump",
         QStringLiteral("#Pump"),
         QString(),
         "a d e f",
         allTags,
         std::nullopt,
         {QStringLiteral("Pump"), QStringLiteral("pump"), QStringLiteral("PumpRoom")}},
        {"a leading blank filters with the blank but highlights without it",
         QStringLiteral(" pump"),
         QString(),
         "d",
         {QStringLiteral("pump"), QStringLiteral("seal")},
         std::nullopt,
         {QStringLiteral("pump")}},
        {"#do highlights done and to-do",
         QStringLiteral("#do"),
         QString(),
         "d e",
         allTags,
         std::nullopt,
         {QStringLiteral("done"), QStringLiteral("to-do")}},
        {"a selected tag filters by exact case",
         QString(),
         QStringLiteral("Pump"),
         "d",
         {QStringLiteral("Pump"), QStringLiteral("done")},
         std::nullopt,
         {QStringLiteral("Pump")}},
        {"the lower-case tag is another tag",
         QString(),
         QStringLiteral("pump"),
         "a",
         {QStringLiteral("pump")},
         std::nullopt,
         {QStringLiteral("pump")}},
        {"a selected tag and a query both hold",
         QStringLiteral("SEAL"),
         QStringLiteral("Pump"),
         "",
         {QStringLiteral("Pump"), QStringLiteral("seal"), QStringLiteral("done")},
         std::nullopt,
         {QStringLiteral("Pump"), QStringLiteral("seal")}},
        {"a query is not trimmed", QStringLiteral("serviced "), QString(), "", {}, std::nullopt, {}},
        {"the highlight text's terms count one by one",
         QString(),
         QString(),
         "a b c d e f",
         {QStringLiteral("Pump"), QStringLiteral("Valve-2"), QStringLiteral("seal")},
         QStringLiteral("#pump valve"),
         {QStringLiteral("Pump"), QStringLiteral("Valve-2")}},
    };
    for (const Case& c : cases) {
        // Without SkipEmptyParts an empty string would split into one empty id instead of none.
        EXPECT_EQ(filterIdsOf(filterEvents(filterSampleEvents(), c.query, c.selectedTag)),
                  QString::fromLatin1(c.kept).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            << c.label;
        EXPECT_EQ(highlightedEventTags(c.tags, c.highlightText, c.query, c.selectedTag), c.highlighted) << c.label;
    }
}

// The part after the last dot is shown in capitals. A name without a dot comes back whole and
// unchanged, and one that ends in a dot gives an empty text.
TEST(EventDetailsDisplayTest, AFileTileShowsTheNamesLastExtension) {
    const QList<std::pair<const char*, const char*>> cases = {
        {"report.final.pdf", "PDF"}, {"photo.Jpeg", "JPEG"}, {"Makefile", "Makefile"}, {"archive.", ""}, {"", ""}};
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(fileExtension(QString::fromLatin1(name)), QString::fromLatin1(shown)) << name;
    }
}

// The details follow the listed event while it is listed, and keep the event they were opened with
// while the list loads, failed or no longer holds it.
TEST(EventDetailsDisplayTest, TheDetailsShowTheListedEventWhileThereIsOne) {
    // opened and edited share the id a but differ in their texts, so the result tells which of the
    // two was taken.
    const Event opened = filterEvent("a", "Seal replaced", "", {});
    const Event edited = filterEvent("a", "Seal checked", "Dry now", {QStringLiteral("done")});
    const Event other = filterEvent("b", "Oil change", "", {});
    struct Case {
        const char* label;
        EventsState state;
        Event shown;
    };
    // In the first case another event stands ahead of the edited one, so taking the first of the
    // list would not do.
    const QList<Case> cases = {
        {"listed", EventsLoaded{{other, edited}}, edited},
        {"no longer listed", EventsLoaded{{other}}, opened},
        {"loading", EventsLoading{}, opened},
        {"failed", EventsError{QStringLiteral("boom")}, opened},
        {"initial", EventsInitial{}, opened},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayEvent(c.state, opened), c.shown) << c.label;
    }
}

class EventsSearchCubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&search, &CubitBase::stateChanged, &search, [this] { states.append(search.state()); });
    }

    EventsSearchCubit search;
    QList<EventsSearchState> states;
};

TEST_F(EventsSearchCubitTest, TheSameTextTypedAgainEmitsNothing) {
    search.setQuery(QStringLiteral(" pump"));
    search.setQuery(QStringLiteral(" pump"));

    ASSERT_EQ(states.size(), 1);
    EXPECT_FALSE(states[0].isInitial());
    // The leading blank is kept as typed, which matters because the filter matches with it.
    EXPECT_EQ(states[0].query(), QStringLiteral(" pump"));
    EXPECT_EQ(states[0].selectedTag(), QString());
    // Clearing the text goes back to the initial state.
    search.setQuery(QString());
    ASSERT_EQ(states.size(), 2);
    EXPECT_TRUE(states[1].isInitial());
}

TEST_F(EventsSearchCubitTest, ATagTappedAgainIsClearedAndAnotherReplacesIt) {
    search.setQuery(QStringLiteral("seal"));
    search.toggleTag(QStringLiteral("Pump"));
    // Choosing a tag leaves the query alone, and so does clearing it below; the state is therefore
    // not initial while "seal" is still there.
    EXPECT_EQ(search.state(), EventsSearchState::updated(QStringLiteral("seal"), QStringLiteral("Pump")));
    search.toggleTag(QStringLiteral("Valve"));
    EXPECT_EQ(search.state().selectedTag(), QStringLiteral("Valve"));
    search.toggleTag(QStringLiteral("Valve"));
    EXPECT_EQ(search.state(), EventsSearchState::updated(QStringLiteral("seal"), QString()));
    EXPECT_FALSE(search.state().isInitial());

    // Without a query, clearing the tag goes back to the initial state; a second clear emits nothing.
    search.setQuery(QString());
    search.toggleTag(QStringLiteral("Pump"));
    // Counted once the tag is set, so the single state added after it belongs to the first
    // clearTag.
    const qsizetype before = states.size();
    search.clearTag();
    search.clearTag();
    ASSERT_EQ(states.size(), before + 1);
    EXPECT_TRUE(search.state().isInitial());
}

TEST_F(EventsSearchCubitTest, NothingIsEmittedAfterTheClose) {
    search.close();

    // Calls after the close are allowed and do nothing: no state is emitted, and the current one
    // stays initial.
    search.setQuery(QStringLiteral("pump"));
    search.toggleTag(QStringLiteral("Pump"));
    test::drainEventLoop();

    EXPECT_TRUE(states.isEmpty());
    EXPECT_TRUE(search.state().isInitial());
}

} // namespace
} // namespace tovrin
