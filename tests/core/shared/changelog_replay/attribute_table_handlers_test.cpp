/*
 * Sends change entries straight to the handlers of the attribute tables, without the replay
 * engine, and reads the outcome back from the database. The helpers add and update wrap a value in
 * an entry and pass it to createRow or updateField; the returned ReplayResult and the stored row
 * are then checked. Most tests concern incomplete or unfit input: some values are repaired, some
 * become null, and others make the entry skip or fail. The handlers share the fixture's database,
 * so rows added through one are visible to the rest.
 */
#include "core/shared/changelog_replay/handlers/event_attachments_table_handler.h"
#include "core/shared/changelog_replay/handlers/events_table_handler.h"
#include "core/shared/changelog_replay/handlers/general_datas_table_handler.h"
#include "core/shared/changelog_replay/handlers/images_table_handler.h"
#include "core/shared/changelog_replay/handlers/maintenance_datas_table_handler.h"
#include "core/shared/changelog_replay/handlers/media_data_images_table_handler.h"
#include "core/shared/changelog_replay/handlers/media_datas_table_handler.h"
#include "core/shared/changelog_replay/handlers/performance_parameters_table_handler.h"
#include "core/shared/changelog_replay/handlers/performance_values_table_handler.h"
#include "core/shared/changelog_replay/handlers/remarks_table_handler.h"
#include "replay_handler_fixture.h"

#include <QDir>
#include <QTemporaryDir>

namespace tovrin {
namespace {

using db::Where;
using test::ulid;

// The log text that warningsWith counts to tell whether an id was replaced by a placeholder.
const QString kAttributeIdWarning = QStringLiteral("Replay: sanitized missing ID field");

class AttributeTableHandlerTest : public test::ReplayHandlerFixture {
protected:
    // The handlers take the database and clock from the fixture base, which is constructed before
    // these members and destroyed after them.
    GeneralDatasTableHandler m_generalDatas{m_db, m_clock};
    MaintenanceDatasTableHandler m_maintenanceDatas{m_db, m_clock};
    RemarksTableHandler m_remarks{m_db, m_clock};
    PerformanceParametersTableHandler m_parameters{m_db, m_clock};
    PerformanceValuesTableHandler m_values{m_db, m_clock};
    EventsTableHandler m_events{m_db, m_clock};
    EventAttachmentsTableHandler m_attachments{m_db, m_clock};
    MediaDatasTableHandler m_mediaDatas{m_db, m_clock};
    ImagesTableHandler m_images{m_db, m_clock};
    MediaDataImagesTableHandler m_mediaDataImages{m_db};

    // The entry carries just one field, while the row is made from the whole map. The map must not
    // be empty, because its first key and value are read here.
    ReplayResult add(BaseTableHandler& handler, const QString& objectId, const ReplayFields& fields) {
        return handler.createRow(
            entry(handler.objectType(), objectId, fields.firstKey(), fields.first(), ChangelogActionType::add), fields);
    }
    // The entry keeps the default action of the fixture's helper. The field may be given in camel
    // case or as a column name, as the file size test shows.
    ReplayResult update(BaseTableHandler& handler, const QString& objectId, const QString& field,
                        const std::optional<QString>& value) {
        return handler.updateField(entry(handler.objectType(), objectId, field, value));
    }
    static bool succeeded(const ReplayResult& result) { return std::holds_alternative<ReplaySuccess>(result); }

    db::GeneralData generalData(const QString& id) {
        return m_db.selectSingle(m_db.generalDatas(), Where::eq("id", id));
    }
    db::EventAttachment attachment(const QString& id) {
        return m_db.selectSingle(m_db.eventAttachments(), Where::eq("id", id));
    }
};

TEST_F(AttributeTableHandlerTest, MissingNodeIdGetsPlaceholderFromObjectId) {
    const QString objectId = QStringLiteral("01HZX3K9Q8W2V5T7R4M6N1P0AB");
    const ReplayResult result =
        add(m_generalDatas, objectId,
            {{QStringLiteral("key"), QStringLiteral("Power")}, {QStringLiteral("value"), QStringLiteral("5 kW")}});
    ASSERT_TRUE(succeeded(result)) << replayResultToString(result).toStdString();
    // The placeholder is "__MISSING_" (10 characters) plus the first 16 of the object id, which
    // makes 26, the length of an ordinary id. Being derived from the object id, it comes out the
    // same wherever the entry is replayed.
    EXPECT_EQ(generalData(objectId).nodeId, QStringLiteral("__MISSING_01HZX3K9Q8W2V5T7"));
    // The fields name no user, so the id comes from the replay context and needs no placeholder.
    EXPECT_EQ(generalData(objectId).userId, kUserId);
    EXPECT_EQ(warningsWith(kAttributeIdWarning), 1);

    update(m_generalDatas, objectId, QStringLiteral("nodeId"), QString(26, QLatin1Char('n')));
    EXPECT_EQ(generalData(objectId).nodeId, QString(26, QLatin1Char('n')));
    // An id of 25 characters is one too short. It is replaced by the same placeholder, and the
    // good id stored before is not kept.
    update(m_generalDatas, objectId, QStringLiteral("nodeId"), QString(25, QLatin1Char('m')));
    EXPECT_EQ(generalData(objectId).nodeId, QStringLiteral("__MISSING_01HZX3K9Q8W2V5T7"));
}

TEST_F(AttributeTableHandlerTest, SortOrderParsesDecimalTextElseZero) {
    struct Case {
        std::optional<QString> text;
        qint64 stored;
    };
    // No text means that the field is left out of the map; an empty text is sent but does not
    // parse. Both end as 0.
    const QList<Case> cases{
        {QStringLiteral("7"), 7}, {QStringLiteral("seven"), 0}, {std::nullopt, 0}, {QStringLiteral(""), 0}};
    // Each case gets its own row id, so a row from an earlier case cannot satisfy a later check.
    char id = 'a';
    for (const Case& c : cases) {
        // One map serves both tables: general data needs the key, parameters need the name, and
        // the add must succeed despite the field that its table does not use.
        ReplayFields fields{{QStringLiteral("key"), QStringLiteral("k")},
                            {QStringLiteral("name"), QStringLiteral("n")}};
        if (c.text) {
            fields.insert(QStringLiteral("sortOrder"), c.text);
        }
        ASSERT_TRUE(succeeded(add(m_generalDatas, ulid(id), fields)));
        ASSERT_TRUE(succeeded(add(m_parameters, ulid(id), fields)));
        EXPECT_EQ(generalData(ulid(id)).sortOrder, c.stored) << c.text.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(m_db.selectSingle(m_db.performanceParameters(), Where::eq("id", ulid(id))).sortOrder, c.stored);
        ++id;
    }
}

TEST_F(AttributeTableHandlerTest, KeysAndNamesAreCutToTheirColumns) {
    // 150 characters are cut to the column's 100.
    add(m_generalDatas, ulid('g'), {{QStringLiteral("key"), QString(150, QLatin1Char('k'))}});
    EXPECT_EQ(generalData(ulid('g')).key, QString(100, QLatin1Char('k')));
    // A key of blanks would show as nothing, so a dash takes its place.
    add(m_maintenanceDatas, ulid('m'), {{QStringLiteral("key"), QStringLiteral(" ")}});
    EXPECT_EQ(m_db.selectSingle(m_db.maintenanceDatas(), Where::eq("id", ulid('m'))).key, QStringLiteral("—"));
    // One character over the limit of 200, to pin down the boundary.
    add(m_parameters, ulid('p'), {{QStringLiteral("name"), QString(201, QLatin1Char('n'))}});
    EXPECT_EQ(m_db.selectSingle(m_db.performanceParameters(), Where::eq("id", ulid('p'))).name,
              QString(200, QLatin1Char('n')));
}

TEST_F(AttributeTableHandlerTest, FileSizeIsNumberOrNull) {
    add(m_attachments, ulid('a'), {{QStringLiteral("fileName"), QStringLiteral("a.pdf")}});
    // A missing size is null, unlike a missing sort order, which becomes 0.
    EXPECT_EQ(attachment(ulid('a')).fileSize, std::nullopt);
    add(m_attachments, ulid('b'),
        {{QStringLiteral("fileName"), QStringLiteral("b.pdf")}, {QStringLiteral("fileSize"), QStringLiteral("2048")}});
    EXPECT_EQ(attachment(ulid('b')).fileSize, 2048);
    // Stored as a number but read back as text, the form in which change entries carry values.
    EXPECT_EQ(m_attachments.getFieldValue(ulid('b'), QStringLiteral("fileSize")), QStringLiteral("2048"));
    // Text that is no number does not fail the update: it succeeds and clears the 2048 stored
    // before.
    EXPECT_TRUE(succeeded(update(m_attachments, ulid('b'), QStringLiteral("file_size"), QStringLiteral("big"))));
    EXPECT_EQ(attachment(ulid('b')).fileSize, std::nullopt);
}

TEST_F(AttributeTableHandlerTest, AttachmentTypeAndNameAreRepaired) {
    add(m_attachments, ulid('a'),
        {{QStringLiteral("type"), QString(25, QLatin1Char('t'))}, {QStringLiteral("fileName"), QStringLiteral("")}});
    // 25 characters are cut to 20, and the empty file name is replaced, not refused.
    EXPECT_EQ(attachment(ulid('a')).type, QString(20, QLatin1Char('t')));
    EXPECT_EQ(attachment(ulid('a')).fileName, QStringLiteral("unnamed"));
    add(m_attachments, ulid('b'), {{QStringLiteral("filePath"), QStringLiteral("attachments/b.pdf")}});
    // Here the type was not sent at all, so it gets a default, and the missing event id gets the
    // same kind of placeholder as a missing node id.
    EXPECT_EQ(attachment(ulid('b')).type, QStringLiteral("unknown"));
    EXPECT_EQ(attachment(ulid('b')).eventId, QStringLiteral("__MISSING_") + QString(16, QLatin1Char('b')));
}

TEST_F(AttributeTableHandlerTest, EventTitleIsRequiredButNotShortened) {
    add(m_events, ulid('e'), {{QStringLiteral("title"), QStringLiteral("   ")}});
    const db::Event event = m_db.selectSingle(m_db.events(), Where::eq("id", ulid('e')));
    EXPECT_EQ(event.title, QStringLiteral("—"));
    // The absent description and tags are stored as empty text, not null.
    EXPECT_EQ(event.description, QStringLiteral(""));
    EXPECT_EQ(event.tags, QStringLiteral(""));

    // A title of 250 characters is not cut, and the add is skipped without leaving a row. The id
    // in the result, ulid('c'), is that of the change entry, not of the row.
    EXPECT_EQ(add(m_events, ulid('f'), {{QStringLiteral("title"), QString(250, QLatin1Char('t'))}}),
              ReplayResult(ReplaySkipped{ulid('c'), SkipReason::rowNotFound}));
    EXPECT_FALSE(m_events.rowExists(ulid('f')));
}

TEST_F(AttributeTableHandlerTest, PerformanceValueWithoutDescriptionStoresNull) {
    ASSERT_TRUE(succeeded(add(m_values, ulid('v'),
                              {{QStringLiteral("value"), QStringLiteral("3.2")},
                               {QStringLiteral("parameterId"), ulid('p')},
                               {QStringLiteral("nodeId"), ulid('n')}})));
    const db::PerformanceValue row = m_db.selectSingle(m_db.performanceValues(), Where::eq("id", ulid('v')));
    // This description is nullable, so its absence is kept as null, unlike the event's.
    EXPECT_EQ(row.description, std::nullopt);
    EXPECT_EQ(row.parameterId, ulid('p'));
    // Both ids were sent, so no placeholder was needed and nothing was logged.
    EXPECT_EQ(warningsWith(kAttributeIdWarning), 0);
}

TEST_F(AttributeTableHandlerTest, MediaDataTakesIdsAsTheyCome) {
    const ReplayFields fields{{QStringLiteral("name"), QStringLiteral("Photos")}};
    // Calls toCompanion directly to see the prepared columns, which cannot be read from the table
    // when the insert is refused.
    const std::optional<ReplayInsertRecord> record = m_mediaDatas.toCompanion(fields, ulid('m'), kProjectId, kUserId);
    ASSERT_TRUE(record.has_value());
    const auto nodeColumn = std::find_if(record->columns.begin(), record->columns.end(),
                                         [](const auto& column) { return column.first == QStringLiteral("node_id"); });
    ASSERT_NE(nodeColumn, record->columns.end());
    // The missing node id is passed on as empty text, with no placeholder and no warning.
    EXPECT_EQ(nodeColumn->second, db::SqlValue(QStringLiteral("")));
    EXPECT_EQ(warningsWith(kAttributeIdWarning), 0);
    // The empty id fails the column's length check, so the add waits for its node id.
    EXPECT_EQ(add(m_mediaDatas, ulid('m'), fields), ReplayResult(ReplaySkipped{ulid('c'), SkipReason::rowNotFound}));
}

TEST_F(AttributeTableHandlerTest, JoinRowNeedsBothIds) {
    // Without both ids there is no link to store and no placeholder is made up, so the entry fails
    // outright; it is not skipped to wait.
    EXPECT_EQ(add(m_mediaDataImages, ulid('j'),
                  {{QStringLiteral("mediaDataId"), ulid('m')}, {QStringLiteral("imageId"), QStringLiteral("")}}),
              ReplayResult(ReplayFailed{ulid('c'), QStringLiteral("Cannot create companion for media_data_image")}));
    // The refused add left nothing behind, so the same row id can be used again.
    EXPECT_TRUE(succeeded(add(m_mediaDataImages, ulid('j'),
                              {{QStringLiteral("mediaDataId"), ulid('m')}, {QStringLiteral("imageId"), ulid('i')}})));
    EXPECT_EQ(m_mediaDataImages.getFieldValue(ulid('j'), QStringLiteral("imageId")), ulid('i'));
}

TEST_F(AttributeTableHandlerTest, DeletesLeaveDependentRows) {
    add(m_events, ulid('e'),
        {{QStringLiteral("title"), QStringLiteral("Overhaul")}, {QStringLiteral("nodeId"), ulid('n')}});
    add(m_attachments, ulid('a'),
        {{QStringLiteral("eventId"), ulid('e')}, {QStringLiteral("fileName"), QStringLiteral("x")}});
    EXPECT_TRUE(
        succeeded(m_events.deleteRow(entry(QStringLiteral("event"), ulid('e'), QStringLiteral("id"), std::nullopt))));
    EXPECT_FALSE(m_events.rowExists(ulid('e')));
    // The attachment stays, still holding the id of the deleted event.
    EXPECT_TRUE(m_attachments.rowExists(ulid('a')));
    // Deleting a row that is already gone is reported as a skip, not as a failure.
    EXPECT_EQ(m_events.deleteRow(entry(QStringLiteral("event"), ulid('e'), QStringLiteral("id"), std::nullopt)),
              ReplayResult(ReplaySkipped{ulid('c'), SkipReason::deletedRow}));
}

TEST_F(AttributeTableHandlerTest, UnlistedFieldsAreUnknown) {
    add(m_images, ulid('i'), {{QStringLiteral("localPath"), QStringLiteral("images/i.jpg")}});
    add(m_remarks, ulid('r'),
        {{QStringLiteral("remark"), QStringLiteral("leaks")}, {QStringLiteral("nodeId"), ulid('n')}});
    struct Case {
        BaseTableHandler* handler;
        QString id;
        QString field;
    };
    // Both rows exist by now, so the failure can come only from the field name and not from a
    // missing row.
    for (const Case& c : {Case{&m_images, ulid('i'), QStringLiteral("nodeId")},
                          Case{&m_remarks, ulid('r'), QStringLiteral("updatedAt")}}) {
        EXPECT_EQ(update(*c.handler, c.id, c.field, QStringLiteral("2024-01-01T00:00:00Z")),
                  ReplayResult(ReplayFailed{ulid('c'), QStringLiteral("Unknown field: ") + c.field}));
    }
}

TEST_F(AttributeTableHandlerTest, ReceivedPathsAreKeptInsideTheirFolderAndNeverOpened) {
    QTemporaryDir workDir;
    ASSERT_TRUE(workDir.isValid());
    const QString previous = QDir::currentPath();
    // Relative paths now resolve in an empty directory, where a file created by the handlers would
    // be found by the listing below.
    QDir::setCurrent(workDir.path());
    const QString escaping = QStringLiteral("../../outside/evil.jpg");
    add(m_images, ulid('i'),
        {{QStringLiteral("localPath"), escaping}, {QStringLiteral("globalPath"), QStringLiteral("probe.jpg")}});
    add(m_attachments, ulid('a'), {{QStringLiteral("filePath"), QStringLiteral("probe.pdf")}});
    // Just the last part of the path survives and is put under the table's folder:
    // ../../outside/evil.jpg becomes images/evil.jpg. A bare name gets the folder in front.
    EXPECT_EQ(m_images.getFieldValue(ulid('i'), QStringLiteral("localPath")), QStringLiteral("images/evil.jpg"));
    EXPECT_EQ(m_images.getFieldValue(ulid('i'), QStringLiteral("globalPath")), QStringLiteral("images/probe.jpg"));
    EXPECT_EQ(m_attachments.getFieldValue(ulid('a'), QStringLiteral("filePath")),
              QStringLiteral("attachments/probe.pdf"));
    EXPECT_TRUE(QDir(workDir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // The working directory belongs to the whole process, so it is restored for later tests and
    // before the temporary directory is removed.
    QDir::setCurrent(previous);

    // A name that cannot stay inside its folder fails the entry.
    for (const QString& bad : {QStringLiteral("images/.."), QStringLiteral("C:\\photos\\"), QStringLiteral("x/")}) {
        SCOPED_TRACE(bad.toStdString());
        // Calls performFieldUpdate itself, so the exception arrives here instead of being turned
        // into a result. For example, images/.. has .. as its last part and x/ has no name after
        // the slash.
        EXPECT_THROW(m_images.performFieldUpdate(ulid('i'), QStringLiteral("localPath"), bad), std::exception);
    }
    // The refused updates left the stored path untouched.
    EXPECT_EQ(m_images.getFieldValue(ulid('i'), QStringLiteral("localPath")), QStringLiteral("images/evil.jpg"));
}

} // namespace
} // namespace tovrin
