/*
 * Builds a filled sample of each table in the node-detail list and checks the field maps that
 * nodeDetailFieldMap makes from it. The column macros fill a row, copy it into a record and null
 * its nullable columns; each of the three is then mapped in the typed and in the text form. The
 * tests compare these maps with the table's own column metadata, with one another and with a few
 * fixed values. The last test feeds in records with a column left unset, which must be refused,
 * not shortened.
 */
#include "core/error/exceptions.h"
#include "core/shared/changelog/node_detail_field_map.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

// Keeps the map's order and any repeated key, so comparing the result with a list checks order and
// count as well as names.
QStringList nodeDetailKeysOf(const FieldMap& fields) {
    QStringList keys;
    for (const auto& [key, value] : fields) {
        keys << key;
    }
    return keys;
}

// Every column of a sample holds a value, nullable ones too; what it holds tells the column.
void fillNodeDetailSample(QString& value, const char* field) {
    // The text is the member's name, so a column called description holds "description sample" and
    // a mix-up between two text columns shows in a comparison.
    value = QString::fromLatin1(field) + QStringLiteral(" sample");
}
// The unnamed second parameter keeps the signature equal to the text overload, so one macro can
// call either without knowing the column's type.
void fillNodeDetailSample(qint64& value, const char*) {
    value = 42;
}
// A local time instead of a UTC one, because the maps are expected to hand times over in UTC.
void fillNodeDetailSample(DateTime& value, const char*) {
    value = DateTime::local(2025, 6, 2, 10, 0, 0);
}
// Unwraps a nullable column and fills it by its inner type. The qint64 overload has to stay above
// this template: argument-dependent lookup finds nothing for built-in types, so a later
// declaration would not be seen.
template <typename T>
void fillNodeDetailSample(std::optional<T>& value, const char* field) {
    T inner{};
    fillNodeDetailSample(inner, field);
    value = inner;
}

// Chosen for columns that cannot be null and leaves them filled. For a std::optional the overload
// below is more specialised and wins.
template <typename T>
void clearNodeDetailSample(T&) {}
template <typename T>
void clearNodeDetailSample(std::optional<T>& value) {
    value.reset();
}

// One node-detail table's sample as a row and as a record holding every column, and the row once more
// with its nullable columns null; each in both value forms.
struct NodeDetailSample {
    // Points at the table info that the row type returns by reference; the first test compares
    // this address with the registered list.
    const db::TableInfo* table;
    FieldMap rowTyped;
    FieldMap rowText;
    FieldMap recordTyped;
    FieldMap recordText;
    FieldMap nullRowTyped;
    FieldMap nullRowText;
};

// Built from the column lists themselves, so every column of every node-detail table is covered.
std::vector<NodeDetailSample> nodeDetailSamples() {
    std::vector<NodeDetailSample> samples;
// The variadic part swallows whatever else the column list passes along, so these macros depend on
// the first argument alone.
#define TOVRIN_TEST_SAMPLE_FILL(field, ...) fillNodeDetailSample(row.field, #field);
// Assigning marks the record's slot as present. A column missed here would stay absent and make
// nodeDetailFieldMap throw.
#define TOVRIN_TEST_SAMPLE_COPY(field, ...) record.field = row.field;
#define TOVRIN_TEST_SAMPLE_CLEAR(field, ...) clearNodeDetailSample(nullRow.field);
// The braces give each table its own row, record and nullRow, so the names can repeat. The row
// must be filled before it is copied, and nullRow is cleared as a copy so that the maps made from
// row keep their values.
#define TOVRIN_TEST_SAMPLE(Row, Record, COLUMNS)                                                                       \
    {                                                                                                                  \
        db::Row row;                                                                                                   \
        COLUMNS(TOVRIN_TEST_SAMPLE_FILL)                                                                               \
        db::Record record;                                                                                             \
        COLUMNS(TOVRIN_TEST_SAMPLE_COPY)                                                                               \
        db::Row nullRow = row;                                                                                         \
        COLUMNS(TOVRIN_TEST_SAMPLE_CLEAR)                                                                              \
        samples.push_back({&db::Row::tableInfo(), nodeDetailFieldMap(row, NodeDetailValueForm::typed),                 \
                           nodeDetailFieldMap(row, NodeDetailValueForm::text),                                         \
                           nodeDetailFieldMap(record, NodeDetailValueForm::typed),                                     \
                           nodeDetailFieldMap(record, NodeDetailValueForm::text),                                      \
                           nodeDetailFieldMap(nullRow, NodeDetailValueForm::typed),                                    \
                           nodeDetailFieldMap(nullRow, NodeDetailValueForm::text)});                                   \
    }
    // Expands the block once per table, in list order; the first test relies on that order when it
    // pairs samples with nodeDetailTables() by index.
    TOVRIN_NODE_DETAIL_TABLES(TOVRIN_TEST_SAMPLE)
#undef TOVRIN_TEST_SAMPLE
#undef TOVRIN_TEST_SAMPLE_CLEAR
#undef TOVRIN_TEST_SAMPLE_COPY
#undef TOVRIN_TEST_SAMPLE_FILL
    return samples;
}

TEST(NodeDetailFieldMapTest, EveryColumnOfTheListIsAFieldInColumnOrder) {
    const std::vector<NodeDetailSample> samples = nodeDetailSamples();
    // Stops the test on a mismatch, because the loop indexes nodeDetailTables() with the sample's
    // position.
    ASSERT_EQ(samples.size(), nodeDetailTables().size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const NodeDetailSample& sample = samples[i];
        const db::TableInfo& table = *sample.table;
        SCOPED_TRACE(table.name);
        // Compares addresses, not contents, so it proves both the identity of the table and its
        // place in the list.
        EXPECT_EQ(&table, nodeDetailTables()[i]);

        // The names come from the table's columns: one field per column, in column order, only the
        // image paths renamed and the link row's id left out.
        QStringList fromColumns;
        for (const db::ColumnInfo& column : table.columns) {
            const QString name = QString::fromLatin1(column.name);
            // For images a column ending in _path goes by its member name, for example globalPath.
            // The second condition drops a column just when the table is media_data_images and the
            // column is id, leaving media_data_id and image_id.
            if (QLatin1String(table.name) == QLatin1String("images") && name.endsWith(QLatin1String("_path"))) {
                fromColumns << QString::fromLatin1(column.fieldName);
            } else if (QLatin1String(table.name) != QLatin1String("media_data_images") || name != QLatin1String("id")) {
                fromColumns << name;
            }
        }
        EXPECT_EQ(nodeDetailFieldNames(table), fromColumns);

        EXPECT_EQ(nodeDetailKeysOf(sample.rowTyped), fromColumns);
        EXPECT_EQ(nodeDetailKeysOf(sample.rowText), fromColumns);
        EXPECT_EQ(nodeDetailKeysOf(sample.recordTyped), fromColumns);
        EXPECT_EQ(nodeDetailKeysOf(sample.recordText), fromColumns);
        // Nulls keep their keys in the typed form. The text form of the null row is left to a
        // later test, since it may lose keys.
        EXPECT_EQ(nodeDetailKeysOf(sample.nullRowTyped), fromColumns);
    }
    // Tables outside the node-detail set give an empty list instead of an error.
    EXPECT_TRUE(nodeDetailFieldNames(db::Node::tableInfo()).isEmpty());
    EXPECT_TRUE(nodeDetailFieldNames(db::Changelog::tableInfo()).isEmpty());
}

// The two forms hand over different types, but a record stores the same text from either.
TEST(NodeDetailFieldMapTest, BothFormsStoreTheSameTexts) {
    for (const NodeDetailSample& sample : nodeDetailSamples()) {
        SCOPED_TRACE(sample.table->name);
        // Guards the indexing into rowText below.
        ASSERT_EQ(sample.rowTyped.size(), sample.rowText.size());
        for (std::size_t i = 0; i < sample.rowTyped.size(); ++i) {
            // Brings both forms to one type for comparison: a sort order is a qint64 in the typed
            // map and already a string in the text map.
            const std::optional<QString> typed = sample.rowTyped[i].second.toRecordText();
            // The full sample has no null column, so a missing text here means that a value was
            // lost on the way.
            EXPECT_TRUE(typed.has_value()) << sample.rowTyped[i].first.toStdString();
            EXPECT_EQ(sample.rowText[i].second.toRecordText(), typed);
            EXPECT_EQ(sample.recordTyped[i].second.toRecordText(), typed);
            EXPECT_EQ(sample.recordText[i].second.toRecordText(), typed);
        }
    }
    // The loop compares the maps with one another and would miss a mistake they share, so two
    // columns are also checked against fixed values: 3 becomes "3", and a local time becomes ISO
    // 8601 text in UTC.
    const FieldMap general = nodeDetailFieldMap(
        db::GeneralData{QStringLiteral("g"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Power"),
                        QStringLiteral("5 kW"), 3, DateTime::local(2025, 6, 2, 10, 0, 0),
                        DateTime::local(2025, 6, 2, 10, 0, 0)},
        NodeDetailValueForm::text);
    EXPECT_EQ(*findField(general, QStringLiteral("sort_order")), FieldValue(QStringLiteral("3")));
    EXPECT_EQ(*findField(general, QStringLiteral("created_at")),
              FieldValue(DateTime::local(2025, 6, 2, 10, 0, 0).toUtc().toIso8601String()));
    // The same data as a record in the typed form. Sort order is passed by name because insert
    // does not take it among its positional arguments.
    const FieldMap typed =
        nodeDetailFieldMap(db::GeneralDatasCompanion::insert(
                               QStringLiteral("g"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Power"),
                               QStringLiteral("5 kW"), DateTime::local(2025, 6, 2, 10, 0, 0),
                               DateTime::local(2025, 6, 2, 10, 0, 0), {.sortOrder = 3}),
                           NodeDetailValueForm::typed);
    // Here the number stays a number and the time stays a DateTime, though moved to UTC.
    EXPECT_EQ(*findField(typed, QStringLiteral("sort_order")), FieldValue(qint64{3}));
    EXPECT_EQ(*findField(typed, QStringLiteral("updated_at")),
              FieldValue(DateTime::local(2025, 6, 2, 10, 0, 0).toUtc()));
}

// A null column is null in the typed form; the text form leaves it out, but for the image's global path.
TEST(NodeDetailFieldMapTest, TheTextFormLeavesNullColumnsOutButTheGlobalPath) {
    for (const NodeDetailSample& sample : nodeDetailSamples()) {
        const QString table = QString::fromLatin1(sample.table->name);
        SCOPED_TRACE(sample.table->name);
        QStringList nullTyped;
        for (const auto& [key, value] : sample.nullRowTyped) {
            // The typed form shows which columns are nullable, because it keeps a null column's
            // key.
            if (value.isNull()) {
                nullTyped << key;
            }
        }
        // Starts from the full key list and removes what the text form should omit, so the order
        // of the remaining keys is checked too.
        QStringList expectedText = nodeDetailKeysOf(sample.nullRowTyped);
        if (table == QLatin1String("performance_values")) {
            EXPECT_EQ(nullTyped, QStringList{QStringLiteral("description")});
            expectedText.removeOne(QStringLiteral("description"));
        } else if (table == QLatin1String("event_attachments")) {
            EXPECT_EQ(nullTyped, QStringList{QStringLiteral("file_size")});
            expectedText.removeOne(QStringLiteral("file_size"));
        } else if (table == QLatin1String("images")) {
            EXPECT_EQ(nullTyped, QStringList{QStringLiteral("globalPath")});
            // The key stays in the text form with a null value, so nothing is taken out of
            // expectedText for this table.
            EXPECT_TRUE(findField(sample.nullRowText, QStringLiteral("globalPath"))->isNull());
        } else {
            // A column of another table that becomes nullable fails here until it gets a branch of
            // its own.
            EXPECT_TRUE(nullTyped.isEmpty());
        }
        EXPECT_EQ(nodeDetailKeysOf(sample.nullRowText), expectedText);
    }
}

// A record that lacks a column would make a change record without it: refused, not recorded short.
TEST(NodeDetailFieldMapTest, ARecordLackingAColumnIsRefused) {
    // Sort order is not given, so its slot is absent, which is not the same as holding null or
    // zero.
    db::GeneralDatasCompanion record = db::GeneralDatasCompanion::insert(
        QStringLiteral("g"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Power"), QStringLiteral("5 kW"),
        DateTime::local(2025, 6, 2, 10, 0, 0), DateTime::local(2025, 6, 2, 10, 0, 0));
    EXPECT_THROW(nodeDetailFieldMap(record, NodeDetailValueForm::typed), StateError);
    EXPECT_THROW(nodeDetailFieldMap(record, NodeDetailValueForm::text), StateError);
    // Zero counts as a value. The seven columns given to insert plus this one make the eight
    // fields expected next.
    record.sortOrder = 0;
    EXPECT_EQ(nodeDetailFieldMap(record, NodeDetailValueForm::typed).size(), 8u);

    // The link row's id is no field: its slot may stay absent.
    db::MediaDataImagesCompanion linkRecord;
    linkRecord.mediaDataId = QStringLiteral("m");
    linkRecord.imageId = QStringLiteral("i");
    const FieldMap link = nodeDetailFieldMap(linkRecord, NodeDetailValueForm::typed);
    EXPECT_EQ(nodeDetailKeysOf(link), (QStringList{QStringLiteral("media_data_id"), QStringLiteral("image_id")}));
}

} // namespace
} // namespace tovrin
