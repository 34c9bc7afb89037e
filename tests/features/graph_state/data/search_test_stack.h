/*
 * Gives search tests a complete chain to work on: an interceptor handed to the database sees its
 * statements, the default factories build a data source on that database, and the repository sits
 * on the data source. The constructor stores the owner and the project that later rows refer to,
 * then empties the record so that a test starts counting from zero. The add helpers return the id
 * of the row they insert, ready to be passed on as the parent or node of the next one. They share
 * counters for ids and times, so the order of calls decides both.
 */
#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/query_interceptor.h"
#include "features/graph/data/datasources/search_datasource_impl.h"
#include "features/graph/data/factories/default_search_datasource_factory.h"
#include "features/graph/data/factories/default_search_operations_factory.h"
#include "features/graph/data/operations/search_query_operations.h"
#include "features/graph/data/repositories/search_repository_impl.h"
#include "support/migrated_database.h"
#include "support/test_ids.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

namespace tovrin {

// googletest finds this overload through the namespace of its argument, so it stands outside
// tovrin::test. Failed comparisons then show readable items.
inline void PrintTo(const SearchItem& item, std::ostream* os) {
    *os << item.toString().toStdString();
}

} // namespace tovrin

namespace tovrin::test {

// Keeps the SQL text of every statement the database runs.
class RecordingQueryInterceptor final : public QueryInterceptor {
public:
    QStringList statements;

    // The text is stored before the statement runs, so one that throws is still in the list. The
    // interceptor has to call the statement itself.
    void runStatement(QueryKind, const QString& sql, const std::function<std::optional<qint64>()>& statement) override {
        statements.append(sql);
        statement();
    }
    // A batch adds no entry of its own to the record.
    void runBatched(int, const std::function<void()>& batch) override { batch(); }

    // The table each statement reads first ("nodes", "relations", …), in statement order.
    QStringList tablesRead() const {
        QStringList tables;
        for (const QString& sql : statements) {
            const qsizetype from = sql.indexOf(QStringLiteral(" FROM \""));
            // A statement without a quoted table after FROM, such as an insert, keeps its whole
            // text. Skipping it would shift the later entries, and callers cut the list by
            // statement count.
            if (from < 0) {
                tables << sql;
                continue;
            }
            // The search text is 7 characters long, counting both spaces and the quote. In SELECT
            // * FROM "nodes" it is found at 8, so the name starts at 15, the closing quote is at
            // 20, and 5 characters are taken.
            const qsizetype start = from + 7;
            tables << sql.mid(start, sql.indexOf(QLatin1Char('"'), start) - start);
        }
        return tables;
    }
};

// The search's data layer over an in-memory database whose statements are recorded, with helpers that
// store a project's nodes and details. Ids are numbered per kind in the order rows are added, and each
// row is created one second after the one before it.
struct SearchStack {
    static inline const DateTime kSeedTime = DateTime::local(2025, 6, 2, 10, 0, 0);

    // Members are initialised in the order they are declared, and each step of this chain needs
    // the one before: interceptor, database, data source, repository.
    std::shared_ptr<RecordingQueryInterceptor> queries = std::make_shared<RecordingQueryInterceptor>();
    std::shared_ptr<db::Database> database = openDatabase(queries);
    QString owner = ulid('o');
    QString project = paddedId(QStringLiteral("project"));
    std::shared_ptr<SearchDatasource> datasource =
        DefaultSearchDatasourceFactory(database, std::make_shared<DefaultSearchOperationsFactory>()).create();
    std::shared_ptr<SearchRepositoryImpl> repository = std::make_shared<SearchRepositoryImpl>(datasource);

    SearchStack() {
        database->insert(db::UsersCompanion::insert(owner, QStringLiteral("Someone"), QStringLiteral("nick"),
                                                    QStringLiteral("someone@example.org"), kSeedTime, kSeedTime));
        addProject(project);
        // Drops whatever opening the database and storing the owner and project have recorded.
        queries->statements.clear();
    }

    static std::shared_ptr<db::Database> openDatabase(std::shared_ptr<QueryInterceptor> interceptor) {
        db::Database::Options options = MigratedDatabase::options();
        options.interceptor = std::move(interceptor);
        auto database = std::make_shared<db::Database>(options);
        database->connection();
        return database;
    }

    void addProject(const QString& id) {
        database->insert(db::ProjectsCompanion::insert(id, QStringLiteral("Plant"), owner, kSeedTime, kSeedTime));
    }

    // A node of `projectId` (the stack's project when empty), under `parent` when one is given.
    QString addNode(const QString& name, const QString& type = QStringLiteral("item"),
                    const QString& parent = QString(), const QString& projectId = QString()) {
        const QString id = numberedId('n', ++m_nodes);
        const DateTime at = next();
        database->insert(
            db::NodesCompanion::insert(id, owner, projectId.isEmpty() ? project : projectId, name, type, at, at, {}));
        if (!parent.isEmpty()) {
            // The node is stored before the relation that names it. The relation takes the next
            // second: after a first node at 1 s, a child is stored at 2 s and its relation at 3 s.
            addRelation(parent, id);
        }
        return id;
    }
    // Doesn't look for cycles or a second parent, so tests can build graphs that aren't trees.
    QString addRelation(const QString& parent, const QString& child) {
        const QString id = numberedId('r', ++m_rows);
        const DateTime at = next();
        database->insert(db::RelationsCompanion::insert(id, owner, project, parent, child, at, at, {}));
        return id;
    }
    QString addEvent(const QString& node, const QString& title, const QString& description = QString(),
                     const QString& tags = QString()) {
        const QString id = numberedId('e', ++m_rows);
        const DateTime at = next();
        database->insert(
            db::EventsCompanion::insert(id, owner, node, title, at, at, {.description = description, .tags = tags}));
        return id;
    }
    QString addGeneralData(const QString& node, const QString& key, const QString& value) {
        const QString id = numberedId('g', ++m_rows);
        const DateTime at = next();
        database->insert(db::GeneralDatasCompanion::insert(id, owner, node, key, value, at, at, {}));
        return id;
    }
    QString addMaintenanceData(const QString& node, const QString& key, const QString& value) {
        const QString id = numberedId('m', ++m_rows);
        const DateTime at = next();
        database->insert(db::MaintenanceDatasCompanion::insert(id, owner, node, key, value, at, at, {}));
        return id;
    }
    QString addRemark(const QString& node, const QString& remark) {
        const QString id = numberedId('k', ++m_rows);
        database->insert(db::RemarksCompanion::insert(id, owner, node, remark, next(), {}));
        return id;
    }
    QString addMedia(const QString& node, const QString& name) {
        const QString id = numberedId('d', ++m_rows);
        const DateTime at = next();
        database->insert(db::MediaDatasCompanion::insert(id, owner, node, name, at, at, {}));
        return id;
    }
    QString addParameter(const QString& node, const QString& name) {
        const QString id = numberedId('p', ++m_rows);
        const DateTime at = next();
        database->insert(db::PerformanceParametersCompanion::insert(id, owner, node, name, at, at, {}));
        return id;
    }
    QString addValue(const QString& parameter, const QString& node, const QString& value,
                     const std::optional<QString>& description = std::nullopt) {
        const QString id = numberedId('v', ++m_rows);
        // The parameter comes before the owner here, unlike the other inserts, where the owner
        // follows the id directly.
        database->insert(db::PerformanceValuesCompanion::insert(id, parameter, owner, node, value, next(),
                                                                {.description = description}));
        return id;
    }

private:
    // Counts up before use, so the first row added is dated 10:00:01; the seed time itself belongs
    // to the owner and the projects.
    DateTime next() { return kSeedTime.add(std::chrono::seconds(++m_seconds)); }

    qint64 m_nodes = 0;
    // Shared by all rows except nodes: a relation followed by a remark takes numbers 1 and 2,
    // while the node count stays as it was.
    qint64 m_rows = 0;
    qint64 m_seconds = 0;
};

} // namespace tovrin::test
