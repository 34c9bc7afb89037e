/*
 * Generates the functions that turn a node-detail row or companion into the fields of its change
 * record. A table's columns are first resolved to field names by the rules below; a writer then
 * takes the values one by one and pairs each with the name at the same position. That pairing is
 * by position alone, so the column list, the table info and the resolved fields must keep one
 * order.
 */
#include "core/shared/changelog/node_detail_field_map.h"

#include "core/error/exceptions.h"
#include "core/shared/changelog/node_field_map.h"

#include <cstring>
#include <optional>

namespace tovrin {

namespace {

// Where a field of the records differs from its column; every other column is a field of its own name.
struct NodeDetailColumnRule {
    const char* table;
    const char* column;
    const char* field; // nullptr: the column is no field of the records
    bool nullKeptAsText;
};

// A rule applies only when table and column both match: "id" is dropped for media_data_images but
// stays a field of the other tables. The last flag matters in the text form only.
constexpr NodeDetailColumnRule kNodeDetailColumnRules[] = {
    {"images", "local_path", "localPath", false},
    {"images", "global_path", "globalPath", true},
    {"media_data_images", "id", nullptr, false},
};

struct NodeDetailField {
    QString name; // empty: not a field
    bool nullKeptAsText = false;
};

std::vector<NodeDetailField> nodeDetailFieldsOf(const db::TableInfo& table) {
    std::vector<NodeDetailField> fields;
    for (const db::ColumnInfo& column : table.columns) {
        NodeDetailField field{QString::fromLatin1(column.name), false};
        for (const NodeDetailColumnRule& rule : kNodeDetailColumnRules) {
            if (std::strcmp(rule.table, table.name) == 0 && std::strcmp(rule.column, column.name) == 0) {
                // A column that is no field still gets an entry, with an empty name, so that
                // positions in the result equal column positions.
                field.name = rule.field == nullptr ? QString() : QString::fromLatin1(rule.field);
                field.nullKeptAsText = rule.nullKeptAsText;
            }
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// Takes the columns' values in column order and writes the fields they make.
class NodeDetailFieldWriter {
public:
    // The table and the field list are held by reference and must outlive the writer.
    NodeDetailFieldWriter(const db::TableInfo& table, const std::vector<NodeDetailField>& fields,
                          NodeDetailValueForm form)
        : m_table(table), m_fields(fields), m_form(form) {}

    template <typename T>
    void add(const db::Value<T>& slot) {
        // Checked before the index moves, so the message names the column at hand. A column that
        // is no field may be absent without this error.
        if (!slot.present() && !current().name.isEmpty()) {
            throw StateError(
                QStringLiteral("A change record of %1 lacks the column %2")
                    .arg(QString::fromLatin1(m_table.name), QString::fromLatin1(m_table.columns[m_index].name)));
        }
        add(slot.value());
    }
    // Unwraps a nullable column: a held value goes on to the overload of its type, which applies
    // the value form, and an empty one to addNull.
    template <typename T>
    void add(const std::optional<T>& value) {
        if (value) {
            add(*value);
        } else {
            addNull();
        }
    }
    void add(const QString& value) { write(value); }
    void add(qint64 value) {
        write(m_form == NodeDetailValueForm::text ? FieldValue(QString::number(value)) : FieldValue(value));
    }
    void add(const DateTime& value) {
        write(m_form == NodeDetailValueForm::text ? FieldValue(changelogTimeText(value)) : FieldValue(value.toUtc()));
    }

    FieldMap take() { return std::move(m_map); }

private:
    const NodeDetailField& current() const { return m_fields[m_index]; }

    void addNull() {
        // The index moves on even though nothing is written, or every later value would land under
        // its neighbour's name. For an image with both paths null, the text form yields a null
        // globalPath and no localPath, the typed form both as null.
        if (m_form == NodeDetailValueForm::text && !current().nullKeptAsText) {
            ++m_index;
            return;
        }
        write(FieldValue());
    }
    // Each value or null moves the index by exactly one, whether or not it makes a field.
    void write(FieldValue value) {
        const NodeDetailField& field = current();
        if (!field.name.isEmpty()) {
            m_map.emplace_back(field.name, std::move(value));
        }
        ++m_index;
    }

    const db::TableInfo& m_table;
    const std::vector<NodeDetailField>& m_fields;
    NodeDetailValueForm m_form;
    std::size_t m_index = 0;
    FieldMap m_map;
};

} // namespace

const std::vector<const db::TableInfo*>& nodeDetailTables() {
#define TOVRIN_NODE_DETAIL_TABLE_INFO(Row, Record, COLUMNS) &db::Row::tableInfo(),
    static const std::vector<const db::TableInfo*> tables = {TOVRIN_NODE_DETAIL_TABLES(TOVRIN_NODE_DETAIL_TABLE_INFO)};
#undef TOVRIN_NODE_DETAIL_TABLE_INFO
    return tables;
}

QStringList nodeDetailFieldNames(const db::TableInfo& table) {
    QStringList names;
    for (const db::TableInfo* detail : nodeDetailTables()) {
        // Tables are matched by address, not by name: a copy of a table info would get an empty
        // list.
        if (detail != &table) {
            continue;
        }
        for (const NodeDetailField& field : nodeDetailFieldsOf(table)) {
            if (!field.name.isEmpty()) {
                names << field.name;
            }
        }
    }
    return names;
}

// Expands to one add call per column, in list order; overload resolution on the member's type
// picks the conversion, and the list's other arguments are unused here.
#define TOVRIN_NODE_DETAIL_WRITE_COLUMN(field, sql, kind, nul, ins, mn, mx, def, ref) writer.add(source.field);
#define TOVRIN_NODE_DETAIL_DEFINE_ONE(Source, Row, COLUMNS)                                                            \
    FieldMap nodeDetailFieldMap(const db::Source& source, NodeDetailValueForm form) {                                  \
        static const std::vector<NodeDetailField> fields = nodeDetailFieldsOf(db::Row::tableInfo());                   \
        NodeDetailFieldWriter writer(db::Row::tableInfo(), fields, form);                                              \
        COLUMNS(TOVRIN_NODE_DETAIL_WRITE_COLUMN)                                                                       \
        return writer.take();                                                                                          \
    }
// Each table gets two overloads, for the row and for its companion. Both take names from the row's
// table info, so they cannot differ in field names or order.
#define TOVRIN_NODE_DETAIL_DEFINE_FIELD_MAP(Row, Record, COLUMNS)                                                      \
    TOVRIN_NODE_DETAIL_DEFINE_ONE(Row, Row, COLUMNS)                                                                   \
    TOVRIN_NODE_DETAIL_DEFINE_ONE(Record, Row, COLUMNS)
TOVRIN_NODE_DETAIL_TABLES(TOVRIN_NODE_DETAIL_DEFINE_FIELD_MAP)
#undef TOVRIN_NODE_DETAIL_DEFINE_FIELD_MAP
#undef TOVRIN_NODE_DETAIL_DEFINE_ONE
#undef TOVRIN_NODE_DETAIL_WRITE_COLUMN

} // namespace tovrin
