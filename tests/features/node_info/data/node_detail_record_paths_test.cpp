/*
 * Checks that a node detail row gives the same change record whether it is recorded from its model
 * or copied from its stored row. Each case holds the expected field names and one function per
 * path, both filled with the same values. The loop pairs the cases by index with
 * nodeDetailTables() and compares names, order and record text.
 */
#include "core/shared/changelog/node_detail_field_map.h"
#include "features/graph/data/changelog/graph_duplication_changelog_recorder.h"
#include "features/node_info/data/mappers/node_info_mapper.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

// Keeps the map's own order, so comparing the result with a list checks the order of the fields as
// well as their names.
QStringList recordPathKeys(const FieldMap& fields) {
    QStringList keys;
    for (const auto& [key, value] : fields) {
        keys << key;
    }
    return keys;
}

// Splits at each single space, so "media_data_id image_id" gives two names, while a doubled space
// would add an empty one.
QStringList recordPathNames(const char* names) {
    return QString::fromLatin1(names).split(QLatin1Char(' '));
}

// One node-detail table: the fields its change records carry (pinned: peers and stored records rely on
// these names), and one row as each path records it, the node details from the model and the subtree
// copy from the stored row.
struct RecordPathCase {
    const char* table;
    QStringList fields;
    // Called inside the loop. The lambdas capture the test's locals by reference, so a case must
    // not outlive the test body.
    std::function<FieldMap()> nodeDetails;
    std::function<FieldMap()> subtreeCopy;
};

TEST(NodeDetailRecordPathsTest, BothPathsRecordTheFieldsOfTheColumnListAlike) {
    using Copy = GraphDuplicationChangelogRecorder;
    const NodeInfoMapper details;
    const DateTime at = DateTime::local(2025, 6, 2, 10, 0, 0);
    // Each id gets its own letter, so a path that swaps two id fields produces a different text
    // and is caught.
    const QString id = test::ulid('i');
    const QString u = test::ulid('u');
    const QString n = test::ulid('n');
    const QString e = test::ulid('e');
    const QString m = test::ulid('m');
    const QString q = test::ulid('q');
    // The cases must stand in the order of nodeDetailTables(), because the loop matches them by
    // position. A new table needs its case at the same place.
    const std::vector<RecordPathCase> cases = {
        {"general_datas", recordPathNames("id user_id node_id key value sort_order created_at updated_at"),
         [&] {
             return details.generalDataToMap(
                 GeneralDataModel(id, u, n, QStringLiteral("Power"), QStringLiteral("5 kW"), 3, at, at));
         },
         [&] {
             return Copy::generalDataToMap({id, u, n, QStringLiteral("Power"), QStringLiteral("5 kW"), 3, at, at});
         }},
        {"maintenance_datas", recordPathNames("id user_id node_id key value created_at updated_at"),
         [&] {
             return details.maintenanceDataToMap(
                 MaintenanceDataModel(id, u, n, QStringLiteral("Interval"), QStringLiteral("6 months"), at, at));
         },
         [&] {
             return Copy::maintenanceDataToMap(
                 {id, u, n, QStringLiteral("Interval"), QStringLiteral("6 months"), at, at});
         }},
        {"remarks", recordPathNames("id user_id node_id remark created_at"),
         [&] { return details.remarkToMap(RemarkModel(id, u, n, QStringLiteral("Leaks"), at)); },
         [&] {
             return Copy::remarkToMap({id, u, n, QStringLiteral("Leaks"), at});
         }},
        {"media_datas", recordPathNames("id user_id node_id name created_at updated_at"),
         [&] { return details.mediaDataToMap(MediaDataModel(id, u, n, QStringLiteral("Photos"), at, at, {})); },
         [&] {
             // The stored row has no counterpart to the model's last argument, and the field list
             // does not carry one either.
             return Copy::mediaDataToMap({id, u, n, QStringLiteral("Photos"), at, at});
         }},
        {"images", recordPathNames("id localPath globalPath created_at updated_at"),
         [&] {
             // localPath and globalPath are written in camel case, unlike the other names. Peers
             // and stored records rely on that spelling, so it must not be evened out.
             return details.imageToMap(
                 ImageModel(id, QStringLiteral("images/a.jpg"), QStringLiteral("shared/a.jpg"), at, at));
         },
         [&] {
             return Copy::imageToMap({id, QStringLiteral("images/a.jpg"), QStringLiteral("shared/a.jpg"), at, at});
         }},
        {"media_data_images", recordPathNames("media_data_id image_id"),
         [&] { return details.mediaDataImageToMap(id, m); },
         [&] {
             // The row's first value, q, must not reach the record. The record has just
             // media_data_id and image_id, which have to match the id and m given to the other
             // path.
             return Copy::mediaDataImageToMap({q, m, id});
         }},
        {"performance_parameters", recordPathNames("id user_id node_id name sort_order created_at updated_at"),
         [&] {
             return details.performanceParameterToMap(
                 PerformanceParameterModel(id, u, n, QStringLiteral("Flow"), 2, at, at));
         },
         [&] {
             return Copy::performanceParameterToMap({id, u, n, QStringLiteral("Flow"), 2, at, at});
         }},
        {"performance_values", recordPathNames("id parameter_id user_id node_id value description created_at"),
         [&] {
             return details.performanceValueToMap(
                 PerformanceValueModel(id, q, u, n, QStringLiteral("12.5"), QStringLiteral("after service"), at));
         },
         [&] {
             return Copy::performanceValueToMap(
                 {id, q, u, n, QStringLiteral("12.5"), QStringLiteral("after service"), at});
         }},
        {"events", recordPathNames("id user_id node_id title description tags created_at updated_at"),
         [&] {
             return details.eventToMap(EventModel(id, u, n, QStringLiteral("Seal replaced"), QStringLiteral("Leaking"),
                                                  {QStringLiteral("pump")}, at, at));
         },
         [&] {
             // The model holds the tags as a list, the stored row as the JSON text ["pump"]. Both
             // have to end up as the same record text.
             return Copy::eventToMap({id, u, n, QStringLiteral("Seal replaced"), QStringLiteral("Leaking"),
                                      QStringLiteral("[\"pump\"]"), at, at});
         }},
        {"event_attachments", recordPathNames("id event_id type file_path file_name file_size created_at"),
         [&] {
             return details.eventAttachmentToMap(EventAttachmentModel(id, e, EventAttachmentType::photo,
                                                                      QStringLiteral("attachments/a.jpg"),
                                                                      QStringLiteral("a.jpg"), 2048, at));
         },
         [&] {
             // The stored row has the type as the text "photo" where the model has an enum value,
             // so this pins the name the enum is written as.
             return Copy::eventAttachmentToMap({id, e, QStringLiteral("photo"), QStringLiteral("attachments/a.jpg"),
                                                QStringLiteral("a.jpg"), 2048, at});
         }},
    };

    // Every node-detail table is pinned here.
    ASSERT_EQ(cases.size(), nodeDetailTables().size());
    // The size check above keeps both index lookups in range.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const RecordPathCase& c = cases[i];
        // Adds the table's name to each failure in this round, since the expectations are the same
        // lines for every table.
        SCOPED_TRACE(c.table);
        const db::TableInfo& table = *nodeDetailTables()[i];
        // Stops at a case in the wrong place, before its fields are compared with those of another
        // table. The wrappers compare the characters, where plain pointers would compare
        // addresses.
        ASSERT_EQ(QLatin1String(table.name), QLatin1String(c.table));

        // Both paths take their fields from the one list the column list makes.
        EXPECT_EQ(nodeDetailFieldNames(table), c.fields);
        const FieldMap fromDetails = c.nodeDetails();
        const FieldMap fromCopy = c.subtreeCopy();
        EXPECT_EQ(recordPathKeys(fromDetails), c.fields);
        EXPECT_EQ(recordPathKeys(fromCopy), c.fields);
        // And a peer reads the same text from either.
        for (const auto& [key, value] : fromDetails) {
            // findField gives null for a missing key, so the check below must stop the test before
            // the pointer is used.
            const FieldValue* copied = findField(fromCopy, key);
            ASSERT_NE(copied, nullptr) << key.toStdString();
            EXPECT_EQ(copied->toRecordText(), value.toRecordText()) << key.toStdString();
            // Two missing texts would pass as equal in the comparison above. Requiring a value
            // makes sure that each field really was compared.
            EXPECT_TRUE(value.toRecordText().has_value()) << key.toStdString();
        }
    }
}

} // namespace
} // namespace tovrin
