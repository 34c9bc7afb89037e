/*
 * Expands a table's column list repeatedly, each time with another per-column macro as C, so that
 * fields, insert arguments, conversions and column rules follow one order. The per-column macros
 * take the full set of arguments, and words such as Text, Null or Opt are pasted onto a prefix to
 * pick a helper macro; a misspelt word names no such helper and fails to compile. The DECLARE
 * macros belong in a header, row before record, and the DEFINE macros in one source file inside
 * the same namespace.
 */
#pragma once

// The machinery that turns one column list per table into the row type, the insert/update record and
// the table's column rules. A column list is a macro taking a macro C and calling it once per column:
//
//   C(field, "sql_name", Kind, Nullability, Insert, minLength, maxLength, defaultSql, reference)
//
//   Kind:        Text | Int | Time            (Time: a DateTime held as whole Unix seconds)
//   Nullability: NotNull | Null
//   Insert:      Req   (a required argument of the insert constructor)
//                Opt   (optional on insert, absent unless given)
//                Never (optional on insert and never written by the record)
//   minLength, maxLength: inclusive length rule in UTF-16 units, -1 for none
//   defaultSql, reference: string literals, or nullptr

#include "core/infrastructure/database/column_info.h"
#include "core/infrastructure/database/sql_value.h"
#include "core/infrastructure/database/value.h"
#include "core/util/date_time.h"
#include "core/util/json_fwd.h"

#include <QString>

#include <optional>

// The C++ type held for each Kind. A new kind needs an entry here and in the
// TOVRIN_DB_COLUMN_KIND_ group, and overloads in schema_field_helpers.h when its type has none
// there.
#define TOVRIN_DB_KIND_Text QString
#define TOVRIN_DB_KIND_Int qint64
#define TOVRIN_DB_KIND_Time ::tovrin::DateTime
#define TOVRIN_DB_NULL_NotNull(T) T
#define TOVRIN_DB_NULL_Null(T) std::optional<T>
// Time with Null becomes TOVRIN_DB_NULL_Null(TOVRIN_DB_KIND_Time) and then
// std::optional<::tovrin::DateTime>. The words reach this macro through others that expand their
// arguments first, so no included header may define Text, Int, Time, Null or NotNull as a macro.
#define TOVRIN_DB_FIELD_TYPE(kind, nullability) TOVRIN_DB_NULL_##nullability(TOVRIN_DB_KIND_##kind)

#define TOVRIN_DB_COLUMN_KIND_Text ::tovrin::db::ColumnKind::text
#define TOVRIN_DB_COLUMN_KIND_Int ::tovrin::db::ColumnKind::integer
#define TOVRIN_DB_COLUMN_KIND_Time ::tovrin::db::ColumnKind::time
// Literals for the column rules. Nullable and required are separate: a Null column marked Req must
// still be passed to insert, though the value passed may be null.
#define TOVRIN_DB_IS_NULLABLE_NotNull false
#define TOVRIN_DB_IS_NULLABLE_Null true
#define TOVRIN_DB_IS_REQUIRED_Req true
#define TOVRIN_DB_IS_REQUIRED_Opt false
#define TOVRIN_DB_IS_REQUIRED_Never false
#define TOVRIN_DB_IS_NEVER_Req false
#define TOVRIN_DB_IS_NEVER_Opt false
#define TOVRIN_DB_IS_NEVER_Never true

// --- declarations ---------------------------------------------------------------------------------

#define TOVRIN_DB_ROW_FIELD(field, sql, kind, nul, ins, mn, mx, def, ref) TOVRIN_DB_FIELD_TYPE(kind, nul) field{};
// Value goes around the whole field type, so a nullable column has three states: absent, present
// with null, and present with a value. For Int and Null the slot is Value<std::optional<qint64>>.
#define TOVRIN_DB_RECORD_SLOT(field, sql, kind, nul, ins, mn, mx, def, ref)                                            \
    ::tovrin::db::Value<TOVRIN_DB_FIELD_TYPE(kind, nul)> field;

// Empty because insert takes a required column as an argument; a slot here as well would give it
// two sources.
#define TOVRIN_DB_OPTIONAL_SLOT_Req(type, field)
#define TOVRIN_DB_OPTIONAL_SLOT_Opt(type, field) ::tovrin::db::Value<type> field;
// A Never column gets a slot like an Opt one: the caller can set it, and toString and comparison
// then show it, but toColumns leaves it out.
#define TOVRIN_DB_OPTIONAL_SLOT_Never(type, field) ::tovrin::db::Value<type> field;
#define TOVRIN_DB_OPTIONAL_SLOT(field, sql, kind, nul, ins, mn, mx, def, ref)                                          \
    TOVRIN_DB_OPTIONAL_SLOT_##ins(TOVRIN_DB_FIELD_TYPE(kind, nul), field)

// The comma belongs to the parameter: "optional" comes last in insert, so the list stays valid
// with any number of required columns, none included. Req columns id (Int) and name (Text) give
// insert(qint64 id, QString name, Optional optional = {}).
#define TOVRIN_DB_INSERT_PARAM_Req(type, field) type field,
#define TOVRIN_DB_INSERT_PARAM_Opt(type, field)
#define TOVRIN_DB_INSERT_PARAM_Never(type, field)
#define TOVRIN_DB_INSERT_PARAM(field, sql, kind, nul, ins, mn, mx, def, ref)                                           \
    TOVRIN_DB_INSERT_PARAM_##ins(TOVRIN_DB_FIELD_TYPE(kind, nul), field)

// COLUMNS is the name of the list macro, not its expansion, so that it can be called here with a
// chosen per-column macro. Fields are value-initialised: an Int starts at 0 and a nullable field
// empty. Comparison goes member by member, so a new field type needs its own operator==. Json
// comes from a forward-declaring header here; code that uses the result of toJson has to include
// json.h.
#define TOVRIN_DB_DECLARE_ROW(Row, COLUMNS)                                                                            \
    struct Row {                                                                                                       \
        COLUMNS(TOVRIN_DB_ROW_FIELD)                                                                                   \
        static const ::tovrin::db::TableInfo& tableInfo();                                                             \
        /* Column name → value; null fields are left out. */                                                         \
        ::tovrin::db::SqlColumns toColumns() const;                                                                    \
        QString toString() const;                                                                                      \
        /* Field names as keys, times as epoch milliseconds, null as null. */                                          \
        ::tovrin::Json toJson() const;                                                                                 \
        /* Reads a result row, under "<prefix>.<column>" when a prefix is given. A missing or NULL value of a    */    \
        /* non-null field fails the read with DatabaseException.                                                 */    \
        static Row fromRow(const ::tovrin::db::SqlRow& row, const QString& prefix = QString());                        \
        bool operator==(const Row&) const = default;                                                                   \
    };

// Optional is declared before insert, whose parameter list names it. Arguments go by position in
// list order, so swapping two required columns of one type in the list still compiles at the
// callers and mixes up their values. rowid stands outside the list: toColumns does not write it,
// while toString and comparison include it.
#define TOVRIN_DB_DECLARE_RECORD_WithRecord(Row, Record, COLUMNS)                                                      \
    struct Record {                                                                                                    \
        using RowType = Row;                                                                                           \
        COLUMNS(TOVRIN_DB_RECORD_SLOT)                                                                                 \
        ::tovrin::db::Value<qint64> rowid; /* never set by the program */                                              \
        struct Optional {                                                                                              \
            COLUMNS(TOVRIN_DB_OPTIONAL_SLOT)                                                                           \
        };                                                                                                             \
        /* Every column required on insert is an argument; the others come in `optional`. */                           \
        static Record insert(COLUMNS(TOVRIN_DB_INSERT_PARAM) Optional optional = {});                                  \
        static const ::tovrin::db::TableInfo& tableInfo() { return Row::tableInfo(); }                                 \
        /* Column name → value of the present slots only, in column order. */                                        \
        ::tovrin::db::SqlColumns toColumns() const;                                                                    \
        QString toString() const;                                                                                      \
        bool operator==(const Record&) const = default;                                                                \
    };
// Same arguments, no output: a table without a record type is declared through the same form of
// call.
#define TOVRIN_DB_DECLARE_RECORD_NoRecord(Row, Record, COLUMNS)

// --- definitions (one translation unit, which includes schema_field_helpers.h) --------------------

#define TOVRIN_DB_COLUMN_INFO(field, sql, kind, nul, ins, mn, mx, def, ref)                                            \
    ::tovrin::db::ColumnInfo{sql,                                                                                      \
                             #field,                                                                                   \
                             TOVRIN_DB_COLUMN_KIND_##kind,                                                             \
                             TOVRIN_DB_IS_NULLABLE_##nul,                                                              \
                             TOVRIN_DB_IS_REQUIRED_##ins,                                                              \
                             TOVRIN_DB_IS_NEVER_##ins,                                                                 \
                             mn,                                                                                       \
                             mx,                                                                                       \
                             def,                                                                                      \
                             ref},

// These per-column macros use locals of the function bodies further down by name. A field called
// columns, parts or json would be hidden by such a local, so keep those names out of the lists.
#define TOVRIN_DB_ROW_TO_COLUMN(field, sql, kind, nul, ins, mn, mx, def, ref)                                          \
    ::tovrin::db::detail::appendRowColumn(columns, sql, field);
#define TOVRIN_DB_ROW_TO_STRING(field, sql, kind, nul, ins, mn, mx, def, ref)                                          \
    parts << QStringLiteral(#field ": ") + ::tovrin::db::detail::fieldText(field);
#define TOVRIN_DB_ROW_TO_JSON(field, sql, kind, nul, ins, mn, mx, def, ref)                                            \
    json[#field] = ::tovrin::db::detail::fieldJson(field);
// sql must be a string literal, since QStringLiteral builds its text at compile time. Columns are
// looked up by name, so their order in the result row does not matter and unlisted ones are
// ignored.
#define TOVRIN_DB_ROW_READ(field, sql, kind, nul, ins, mn, mx, def, ref)                                               \
    ::tovrin::db::detail::readField(row, prefix, QStringLiteral(sql), result.field);

// For a Never column the condition is the constant false, so the call compiles but does not run,
// whatever the slot holds.
#define TOVRIN_DB_RECORD_TO_COLUMN(field, sql, kind, nul, ins, mn, mx, def, ref)                                       \
    if (!TOVRIN_DB_IS_NEVER_##ins) {                                                                                   \
        ::tovrin::db::detail::appendRecordColumn(columns, sql, field);                                                 \
    }
#define TOVRIN_DB_RECORD_TO_STRING(field, sql, kind, nul, ins, mn, mx, def, ref)                                       \
    parts << QStringLiteral(#field ": ") + ::tovrin::db::detail::slotText(field);

// The bare name on the right is insert's own parameter, while "optional.field" is a slot of the
// struct. A Req column has no slot there, so it needs a form of its own.
#define TOVRIN_DB_INSERT_ASSIGN_Req(field) record.field = field;
#define TOVRIN_DB_INSERT_ASSIGN_Opt(field) record.field = optional.field;
#define TOVRIN_DB_INSERT_ASSIGN_Never(field) record.field = optional.field;
#define TOVRIN_DB_INSERT_ASSIGN(field, sql, kind, nul, ins, mn, mx, def, ref) TOVRIN_DB_INSERT_ASSIGN_##ins(field)

// The column array sits in an unnamed namespace under a name made from Row: Item gives
// kItemColumns. tableInfo() builds its static on the first call and returns the same object
// afterwards. TOVRIN_DB_COLUMN_INFO fills ColumnInfo by position, so a change to the order of that
// struct's members has to be followed there. fromRow fills the fields in list order and the first
// unreadable one throws, so no half-read row is returned.
#define TOVRIN_DB_DEFINE_ROW(Row, Record, sqlName, getter, primaryKeyColumn, recordNameOrNull, COLUMNS)                \
    namespace {                                                                                                        \
    const ::tovrin::db::ColumnInfo k##Row##Columns[] = {COLUMNS(TOVRIN_DB_COLUMN_INFO)};                               \
    }                                                                                                                  \
    const ::tovrin::db::TableInfo& Row::tableInfo() {                                                                  \
        static const ::tovrin::db::TableInfo info{sqlName,          getter,           #Row,                            \
                                                  recordNameOrNull, primaryKeyColumn, k##Row##Columns};                \
        return info;                                                                                                   \
    }                                                                                                                  \
    ::tovrin::db::SqlColumns Row::toColumns() const {                                                                  \
        ::tovrin::db::SqlColumns columns;                                                                              \
        COLUMNS(TOVRIN_DB_ROW_TO_COLUMN)                                                                               \
        return columns;                                                                                                \
    }                                                                                                                  \
    QString Row::toString() const {                                                                                    \
        QStringList parts;                                                                                             \
        COLUMNS(TOVRIN_DB_ROW_TO_STRING)                                                                               \
        return QStringLiteral(#Row "(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');                         \
    }                                                                                                                  \
    ::tovrin::Json Row::toJson() const {                                                                               \
        ::tovrin::Json json = ::tovrin::Json::object();                                                                \
        COLUMNS(TOVRIN_DB_ROW_TO_JSON)                                                                                 \
        return json;                                                                                                   \
    }                                                                                                                  \
    Row Row::fromRow(const ::tovrin::db::SqlRow& row, const QString& prefix) {                                         \
        Row result;                                                                                                    \
        COLUMNS(TOVRIN_DB_ROW_READ)                                                                                    \
        return result;                                                                                                 \
    }

// The cast to void counts as a use of "optional" for tables whose columns are all Req, where no
// assignment reads it and compilers may warn. rowid is not assigned here and stays as constructed.
#define TOVRIN_DB_DEFINE_RECORD_WithRecord(Row, Record, COLUMNS)                                                       \
    Record Record::insert(COLUMNS(TOVRIN_DB_INSERT_PARAM) Optional optional) {                                         \
        Record record;                                                                                                 \
        COLUMNS(TOVRIN_DB_INSERT_ASSIGN)                                                                               \
        static_cast<void>(optional);                                                                                   \
        return record;                                                                                                 \
    }                                                                                                                  \
    ::tovrin::db::SqlColumns Record::toColumns() const {                                                               \
        ::tovrin::db::SqlColumns columns;                                                                              \
        COLUMNS(TOVRIN_DB_RECORD_TO_COLUMN)                                                                            \
        return columns;                                                                                                \
    }                                                                                                                  \
    QString Record::toString() const {                                                                                 \
        QStringList parts;                                                                                             \
        COLUMNS(TOVRIN_DB_RECORD_TO_STRING)                                                                            \
        parts << QStringLiteral("rowid: ") + ::tovrin::db::detail::slotText(rowid);                                    \
        return QStringLiteral(#Record "(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');                      \
    }
// Has to go with the NoRecord form of the declaration: after a WithRecord one, insert, toColumns
// and toString would be declared but not defined.
#define TOVRIN_DB_DEFINE_RECORD_NoRecord(Row, Record, COLUMNS)
