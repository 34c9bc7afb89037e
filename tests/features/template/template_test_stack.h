/*
 * Provides the fixture the template tests run on: real datasource, repository and use cases over a
 * migrated database, with fake clocks and predictable ids. The members of the stack are built from
 * one another in declaration order, from the clock and database up to the use cases. The two
 * services a repository would notify are replaced by recorders that append to one shared list, so
 * a test can check which calls were made and in what order. Further helpers add users and read the
 * tables directly, past the repository.
 */
#pragma once

#include "core/domain/services/discovery/project_announcement_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/changelog_repository_impl.h"
#include "core/shared/changelog/local_index_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"
#include "features/template/data/factories/default_template_changelog_recorder_factory.h"
#include "features/template/data/factories/default_template_datasource_factory.h"
#include "features/template/data/factories/default_template_operations_factory.h"
#include "features/template/data/repositories/template_repository_impl.h"
#include "features/template/domain/usecases/create_template.h"
#include "features/template/domain/usecases/delete_template_cascade.h"
#include "features/template/domain/usecases/duplicate_template.h"
#include "features/template/domain/usecases/get_templates_for_user.h"
#include "features/template/domain/usecases/rename_template.h"
#include "features/template/domain/usecases/update_template.h"
#include "features/template/presentation/state/template_state.h"
#include "support/change_record_builder.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/migrated_database.h"
#include "support/sequential_id_generator.h"

#include <QStringList>

#include <ostream>
#include <stdexcept>

namespace tovrin {

// Stands in tovrin rather than in test because GoogleTest finds PrintTo by argument-dependent
// lookup, in the namespace of the printed type. Elsewhere it would be silently ignored and a
// failed comparison would not show the state's text.
inline void PrintTo(const TemplateState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}
inline void PrintTo(const CreateTemplateState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}

namespace test {

// Builds an id of 26 characters, the length of a ULID: the 7 of the prefix plus 19 times `c`. 'o'
// gives "01huser" followed by nineteen o's, so a different letter is enough for a different user.
inline QString templateUserId(char c) {
    return QStringLiteral("01huser") + QString(19, QLatin1Char(c));
}
inline const QString kTemplateDeviceId = QStringLiteral("01hdevice00000000000000000");

// Records the follow-up calls of a delete in one shared list, in order.
struct HygieneCalls {
    // One entry per call: the method's name, followed by a colon and the project id where the
    // method takes one.
    QStringList calls;
};

class RecordingRefreshService final : public ChangelogAnnouncementRefreshService {
public:
    explicit RecordingRefreshService(std::shared_ptr<HygieneCalls> log) : m_log(std::move(log)) {}
    // Set by a test to make the next removals fail; stays in force until it is reset.
    bool throwOnRemove = false;
    void start(const QStringList&) override {}
    void stop() override {}
    // Logs before it throws, so a failed removal still leaves its entry and a test can tell it
    // from one that was never attempted.
    void removeProject(const QString& projectId) override {
        m_log->calls << QStringLiteral("removeProject:") + projectId;
        if (throwOnRemove) {
            throw std::runtime_error("watcher gone");
        }
    }

private:
    std::shared_ptr<HygieneCalls> m_log;
};

class RecordingProjectAnnouncement final : public ProjectAnnouncementService {
public:
    explicit RecordingProjectAnnouncement(std::shared_ptr<HygieneCalls> log) : m_log(std::move(log)) {}
    // Takes the id by value, so the coroutine frame owns its copy. A QCoro task starts running
    // when called, which puts the entry in the log at the call and not only once the task is
    // awaited.
    QCoro::Task<void> removeProjectFromAnnouncement(QString projectId) override {
        m_log->calls << QStringLiteral("removeProjectFromAnnouncement:") + projectId;
        co_return;
    }
    QCoro::Task<void> republishNow() override {
        m_log->calls << QStringLiteral("republishNow");
        co_return;
    }

private:
    std::shared_ptr<HygieneCalls> m_log;
};

// The templates module over an in-memory database, wired like the registry wires it. Change records
// are made for `owner`, whose users row exists.
struct TemplateStack {
    // Members are initialised in declaration order and many initialisers below use earlier ones,
    // so moving a member above what it depends on would read a pointer not yet set.
    std::shared_ptr<FakeWallClock> wall = std::make_shared<FakeWallClock>();
    std::shared_ptr<db::Database> database = std::make_shared<MigratedDatabase>();
    // Receives the database as a plain object, not as a shared pointer, so the database has to be
    // declared earlier. The id generator and the hybrid clock share `wall`, so both follow the
    // same fake time.
    std::shared_ptr<ChangelogRepositoryImpl> changelogs = std::make_shared<ChangelogRepositoryImpl>(
        *database, std::make_shared<UlidGenerator>(wall, std::make_shared<FakeSecureRandom>()),
        std::make_shared<HlcClock>(wall), std::make_shared<LocalIndexProvider>(*database),
        std::make_shared<Sha256HashGenerator>());
    QString owner = templateUserId('o');
    // The first lambda reads `owner` when it is called, so a test that assigns another owner
    // changes the answer. It captures `this`, so a copied stack would share this provider and
    // still answer with the original's owner.
    std::shared_ptr<ProductionChangelogContextProvider> contextProvider =
        std::make_shared<ProductionChangelogContextProvider>(ProductionChangelogContextProvider::Sources{
            [this] { return std::optional<QString>(owner); }, [] { return std::optional<QString>(); },
            [] { return kTemplateDeviceId; }});
    // Ids 01hnew0000000000000000001, …; `badIdAt` makes the n-th id too short for any id column.
    std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>(QStringLiteral("01hnew"));
    // Answers `current`; tests move it by hand.
    std::shared_ptr<FakeHybridClock> clock = std::make_shared<FakeHybridClock>();
    // Handed to both recorders below; separate lists would lose the order between their calls.
    std::shared_ptr<HygieneCalls> hygiene = std::make_shared<HygieneCalls>();
    std::shared_ptr<RecordingRefreshService> refresh = std::make_shared<RecordingRefreshService>(hygiene);
    std::shared_ptr<RecordingProjectAnnouncement> discovery = std::make_shared<RecordingProjectAnnouncement>(hygiene);
    // Only the datasource is kept, the factory being a temporary. It draws on the same `ids` as
    // the create use case, so a test that relies on the n-th id has to count what both of them
    // take.
    std::shared_ptr<TemplateDatasource> datasource =
        DefaultTemplateDatasourceFactory(std::make_shared<DefaultTemplateChangelogRecorderFactory>(),
                                         std::make_shared<DefaultTemplateOperationsFactory>())
            .create(clock, contextProvider, database, ids, std::make_shared<RecordDeleteChangelog>(changelogs),
                    std::make_shared<RecordInsertChangelog>(changelogs),
                    std::make_shared<RecordUpdateChangelog>(changelogs));
    // Gets the recorders in place of the real services, so its follow-up calls end up in
    // `hygiene`.
    std::shared_ptr<TemplateRepository> repository = createTemplateRepository(refresh, datasource, discovery);
    std::shared_ptr<GetTemplatesForUser> getTemplates = std::make_shared<GetTemplatesForUser>(repository);
    std::shared_ptr<CreateTemplate> createTemplate = std::make_shared<CreateTemplate>(repository, ids, clock);
    std::shared_ptr<UpdateTemplate> updateTemplate = std::make_shared<UpdateTemplate>(repository, clock);
    std::shared_ptr<RenameTemplate> renameTemplate = std::make_shared<RenameTemplate>(repository, clock);
    std::shared_ptr<DuplicateTemplate> duplicateTemplate = std::make_shared<DuplicateTemplate>(repository);
    std::shared_ptr<DeleteTemplateCascade> deleteTemplate = std::make_shared<DeleteTemplateCascade>(repository);

    // The body runs after all member initialisers, so the database is ready for the owner's row.
    TemplateStack() { insertUser(owner); }

    // Users added here differ only in their id; name, nickname, address and times are fixed and do
    // not follow the fake clocks.
    void insertUser(const QString& id) {
        const DateTime created = DateTime::utc(2024);
        database->insert(db::UsersCompanion::insert(id, QStringLiteral("Someone"), QStringLiteral("nick"),
                                                    QStringLiteral("someone@example.org"), created, created));
    }

    std::vector<db::Changelog> changeRecords(const QString& objectType = QString()) {
        // The qualification is needed: unqualified, the name would find this member, which hides
        // the free function and takes no database.
        return test::changeRecords(*database, objectType);
    }

    // Keeps the order of the records and any repeated names, so the result can be compared with an
    // expected list; no records give an empty list.
    static QStringList fieldNames(const std::vector<db::Changelog>& records) {
        QStringList names;
        for (const db::Changelog& record : records) {
            names << record.fieldName;
        }
        return names;
    }

    // Returns the rows of all users, and no order is requested, so front() is a dependable pick
    // only while the table holds a single row.
    std::vector<db::Project> projects() { return database->select(database->projects()); }
    std::vector<db::Node> nodes() { return database->select(database->nodes()); }
};

} // namespace test
} // namespace tovrin
