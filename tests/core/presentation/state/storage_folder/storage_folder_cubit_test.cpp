#include "core/infrastructure/database/native_sqlite.h"
#include "core/infrastructure/storage/storage_folder_migrator.h"
#include "core/infrastructure/storage/storage_folder_service.h"
#include "core/presentation/state/storage_folder/in_memory_storage_folder_service.h"
#include "core/presentation/state/storage_folder/storage_folder_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

namespace tovrin {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// the state type, outside the unnamed one. With it a failed comparison prints the state's text.
void PrintTo(const StorageFolderState& state, std::ostream* out) {
    *out << state.toString().toStdString();
}

namespace {

using FakeStorageFolderService = test::InMemoryStorageFolderService;

class StorageFolderCubitTest : public ::testing::Test {
protected:
    StorageFolderCubitTest() {
        // A file, as the application's: its commits go through the write-ahead log.
        m_database = std::make_shared<test::MigratedDatabase>(databaseFile());
        // With foreign keys not enforced, a test can insert a lone image row without the rows it
        // might refer to.
        m_database->customStatement(QStringLiteral("PRAGMA foreign_keys = OFF"));
        m_migrator = std::make_shared<StorageFolderMigrator>(m_clock, [this](const QString& source, const QString& to) {
            // Counts before it checks, so the copy that fails is included: with m_failCopy at 4,
            // three files are copied and the counter ends at 4.
            if (++m_copies == m_failCopy) {
                throw std::runtime_error("disk full");
            }
            StorageFolderMigrator::defaultCopyFile()(source, to);
            // Comes after the real copy, so the file is already in the target when the cancel
            // arrives and has to be removed again with the earlier ones.
            if (m_copies == m_cancelAtCopy) {
                m_cubit->cancelMigration(); // the user presses Cancel while this file copies
            }
        });
        StorageFolderCubit::Dependencies deps;
        deps.database = m_database;
        deps.folderService = m_service;
        deps.migrator = m_migrator;
        deps.refreshStorage = [this]() -> QCoro::Task<void> {
            ++m_refreshes;
            co_return;
        };
        // Records the title before it may throw. While m_picked is empty it returns no path, which
        // stands for a dialog the user dismissed.
        deps.pickDirectory = [this](QString title) -> QCoro::Task<std::optional<QString>> {
            m_pickerTitles.append(title);
            if (m_pickerThrows) {
                throw std::runtime_error("no dialog");
            }
            // Copied first for the reason given in the in-memory service: some compilers move from
            // a member named in co_return. That could empty m_picked, and a test that picks the
            // same folder twice would lose it.
            const std::optional<QString> picked = m_picked;
            co_return picked;
        };
        m_cubit = std::make_unique<StorageFolderCubit>(deps);
        // Connected after the construction, so the list holds only states emitted by later calls.
        QObject::connect(m_cubit.get(), &CubitBase::stateChanged, [this] { m_states.append(m_cubit->state()); });
    }

    static QString databaseFile() { return test::testDir() + QStringLiteral("/velk_db.sqlite"); }

    // Creates the parent folders as needed. Every file holds "data", 4 bytes, so an expected byte
    // total is four times the number of files.
    void writeFile(const QString& root, const QString& relative) {
        const QString path = QDir(root).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, "data");
    }
    // Stores the path exactly as given. Tests pass an absolute path, which lets them see whether a
    // change turned it into a relative one.
    void addImageRow(const QString& id, const QString& path) {
        m_database->customStatement(
            QStringLiteral("INSERT INTO images (id, local_path, created_at, updated_at) VALUES (?, ?, 1, 1)"),
            {id, path});
    }
    QString imagePath(const QString& id) {
        return m_database->selectSingle(m_database->images(), db::Where::eq("id", id)).localPath;
    }
    // A coroutine of its own, so that the decision lives in its frame as a parameter. If the
    // lambda below were the coroutine, its captures would stay in the lambda object and could be
    // gone when it resumes.
    static QCoro::Task<MigrationDecision> answer(MigrationDecision decision) { co_return decision; }
    // Notes the file count and byte total it was asked about, then gives the fixed decision. The
    // decision's first field says whether to go on, the second whether to move the files.
    StorageFolderCubit::Confirm confirmWith(MigrationDecision decision) {
        return [this, decision](int fileCount, qint64 totalBytes) {
            m_asked.append({fileCount, totalBytes});
            return answer(decision);
        };
    }
    QStringList typeNames() const {
        QStringList names;
        for (const StorageFolderState& state : m_states) {
            names.append(state.typeName());
        }
        return names;
    }

    // The order of the members matters: the log capture takes the clock and the folder service
    // takes the default path, so both must be initialised before their users.
    std::shared_ptr<test::FakeWallClock> m_clock = std::make_shared<test::FakeWallClock>();
    test::LogCapture m_logs{m_clock};
    QString m_default = test::makeTestSubdir(QStringLiteral("support"));
    QString m_target = test::makeTestSubdir(QStringLiteral("chosen"));
    std::shared_ptr<FakeStorageFolderService> m_service = std::make_shared<FakeStorageFolderService>(m_default);
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<StorageFolderMigrator> m_migrator;
    std::unique_ptr<StorageFolderCubit> m_cubit;
    QList<StorageFolderState> m_states;
    QList<QPair<int, qint64>> m_asked;
    QStringList m_pickerTitles;
    std::optional<QString> m_picked;
    bool m_pickerThrows = false;
    int m_copies = 0;
    // Number of the copy that fails, counted from 1. The counter never reaches -1, so that value
    // turns the failure off; m_cancelAtCopy works the same way.
    int m_failCopy = -1;
    int m_cancelAtCopy = -1;
    int m_refreshes = 0;
};

TEST_F(StorageFolderCubitTest, LoadShowsTheDefaultFolderAndItsInventory) {
    writeFile(m_default, QStringLiteral("images/a.jpg"));
    test::await(m_cubit->load());
    ASSERT_EQ(m_states.size(), 2);
    EXPECT_TRUE(m_states.first().is<StorageFolderLoading>());
    // The effective and the default folder are the same, no custom choice is set, and the
    // inventory is one file of 4 bytes.
    EXPECT_EQ(m_cubit->state(), StorageFolderState(StorageFolderLoaded{m_default, m_default, false, 1, 4}));
}

TEST_F(StorageFolderCubitTest, MovingTwelveFilesRewritesRowsStoresTheChoiceAndEmptiesTheOldFolder) {
    for (int i = 0; i < 10; ++i) {
        writeFile(m_default, QStringLiteral("images/a/%1.jpg").arg(i));
    }
    writeFile(m_default, QStringLiteral("attachments/x.pdf"));
    writeFile(m_default, QStringLiteral("attachments/y.pdf"));
    const QString rowId(26, QLatin1Char('i'));
    addImageRow(rowId, QDir(m_default).filePath(QStringLiteral("images/a/3.jpg")));
    test::await(m_cubit->load());
    // Drops the states of the first load, so that the list compared below holds the change alone.
    m_states.clear();
    m_picked = m_target;

    test::await(m_cubit->pickAndApplyNewFolder(confirmWith({true, true}), QStringLiteral("Pick")));

    EXPECT_EQ(m_pickerTitles, QStringList{QStringLiteral("Pick")});
    // Asked once, with the whole inventory: 10 images and 2 attachments make 12 files, times 4
    // bytes is 48.
    EXPECT_EQ(m_asked, (QList<QPair<int, qint64>>{{12, 48}}));
    QList<StorageFolderState> expected;
    struct Step {
        int copied, total;
        qint64 bytes, totalBytes;
    };
    // Progress opens with zero totals, then shows the totals before any copy. After that it is
    // reported every fifth file, 5 files being 20 bytes and 10 being 40, and once more at the end,
    // since 12 is not a multiple of five.
    for (const Step& step :
         {Step{0, 0, 0, 0}, Step{0, 12, 0, 48}, Step{5, 12, 20, 48}, Step{10, 12, 40, 48}, Step{12, 12, 48, 48}}) {
        expected.append(
            StorageFolderMigrating{m_default, m_target, step.copied, step.total, step.bytes, step.totalBytes});
    }
    expected.append(StorageFolderApplied{m_target, 12});
    // After the change is applied the cubit loads again, and the inventory now comes from the new
    // folder.
    expected.append(StorageFolderLoading{});
    expected.append(StorageFolderLoaded{m_target, m_default, true, 12, 48});
    EXPECT_EQ(m_states, expected);
    EXPECT_EQ(m_service->custom, m_target);
    EXPECT_EQ(m_service->accessCalls, 1);
    EXPECT_EQ(m_refreshes, 1);
    // The row held an absolute path into the old folder. It is now relative to the storage folder,
    // so it no longer names either location.
    EXPECT_EQ(imagePath(rowId), QStringLiteral("images/a/3.jpg"));
    EXPECT_TRUE(QFileInfo::exists(QDir(m_target).filePath(QStringLiteral("images/a/9.jpg"))));
    EXPECT_TRUE(QDir(QDir(m_default).filePath(QStringLiteral("images/a"))).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(m_default).filePath(QStringLiteral("attachments"))));
}

// The rewrite of the rows commits into the write-ahead log: another reader of the file (a backup) sees
// it at once, and once the database closes the file alone holds it.
TEST_F(StorageFolderCubitTest, TheRewrittenRowsReachEveryReaderOfTheFileAndStayAfterClosing) {
    writeFile(m_default, QStringLiteral("images/b.jpg"));
    const QString rowId(26, QLatin1Char('j'));
    addImageRow(rowId, QDir(m_default).filePath(QStringLiteral("images/b.jpg")));
    test::await(m_cubit->load());
    m_picked = m_target;

    test::await(m_cubit->pickAndApplyNewFolder(confirmWith({true, true}), QStringLiteral("Pick")));
    ASSERT_TRUE(m_cubit->state().is<StorageFolderLoaded>());
    // Confirms that the log is in use; without it the read below would say nothing about commits
    // that still sit there.
    ASSERT_TRUE(QFileInfo::exists(databaseFile() + QStringLiteral("-wal")));

    const auto storedPath = [rowId] {
        // A connection of its own, local to this call. SQLite removes the log when the last
        // connection closes, so a reader that stayed open would keep the file past the close
        // below.
        const db::NativeConnection reader(databaseFile(), SQLITE_OPEN_READONLY);
        const db::NativeStatement statement(reader, "SELECT local_path FROM images WHERE id = ?");
        const QByteArray id = rowId.toUtf8();
        // Parameters are numbered from 1. SQLITE_TRANSIENT makes SQLite take its own copy of the
        // bytes.
        sqlite3_bind_text(statement.handle(), 1, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement.handle()), SQLITE_ROW);
        // The text belongs to the statement, so it is copied into a QString before the statement
        // goes out of scope.
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement.handle(), 0)));
    };
    EXPECT_EQ(storedPath(), QStringLiteral("images/b.jpg"));
    m_database->close();
    // Closing moved the log's content into the database file and removed the log, so the second
    // read can get the row from the main file alone.
    EXPECT_FALSE(QFileInfo::exists(databaseFile() + QStringLiteral("-wal")));
    EXPECT_EQ(storedPath(), QStringLiteral("images/b.jpg"));
}

// A copy that fails, or that the user stops, leaves sources, preference and rows as they were and ends
// loaded; only the failure is an error.
TEST_F(StorageFolderCubitTest, AFailedOrCancelledCopyKeepsSourcesPreferenceAndRowsAndEndsLoaded) {
    for (int i = 0; i < 6; ++i) {
        writeFile(m_default, QStringLiteral("images/%1.jpg").arg(i));
    }
    const QString rowId(26, QLatin1Char('i'));
    const QString stored = QDir(m_default).filePath(QStringLiteral("images/1.jpg"));
    addImageRow(rowId, stored);
    test::await(m_cubit->load());
    // Both cases must end in this state, which also gives the second case the same start as the
    // first.
    const StorageFolderState before = m_cubit->state();
    m_picked = m_target;

    struct Case {
        const char* label;
        int failCopy;
        int cancelAtCopy;
        int copiesMade;
        qsizetype errors;
    };
    // The failing case attempts four copies and leaves three to undo; the cancelled one completes
    // three and emits no error.
    for (const Case& c : {Case{"failed fourth copy", 4, -1, 4, 1}, Case{"cancelled at the third", -1, 3, 3, 0}}) {
        SCOPED_TRACE(c.label);
        m_states.clear();
        // The copy numbers of a case count from 1, so the counter must go back to zero before
        // each.
        m_copies = 0;
        m_failCopy = c.failCopy;
        m_cancelAtCopy = c.cancelAtCopy;

        test::await(m_cubit->pickAndApplyNewFolder(confirmWith({true, true}), QStringLiteral("Pick")));

        EXPECT_EQ(m_copies, c.copiesMade);
        EXPECT_EQ(typeNames().filter(QStringLiteral("StorageFolderError")).size(), c.errors);
        EXPECT_TRUE(typeNames().filter(QStringLiteral("StorageFolderApplied")).isEmpty());
        const auto error = std::find_if(m_states.begin(), m_states.end(),
                                        [](const StorageFolderState& state) { return state.is<StorageFolderError>(); });
        // Without an error the search returns end(), which must not be dereferenced.
        if (c.errors != 0) {
            ASSERT_NE(error, m_states.end());
            EXPECT_EQ(error->as<StorageFolderError>()->message, QStringLiteral("migrationFailedSubtitle"));
        }
        EXPECT_EQ(m_cubit->state(), before);
        EXPECT_EQ(m_service->custom, std::nullopt);
        EXPECT_EQ(m_refreshes, 0);
        // Still the absolute path, so the rows were not rewritten.
        EXPECT_EQ(imagePath(rowId), stored);
        EXPECT_EQ(QDir(QDir(m_default).filePath(QStringLiteral("images"))).entryList(QDir::Files).size(), 6);
        // The copies already made were taken back. The check passes both for an images folder
        // without files and for one that is gone.
        EXPECT_TRUE(QDir(QDir(m_target).filePath(QStringLiteral("images"))).isEmpty(QDir::Files));
    }
}

TEST_F(StorageFolderCubitTest, AFailedRewriteOrPreferenceWriteUndoesTheCopies) {
    for (const bool failRewrite : {true, false}) {
        SCOPED_TRACE(failRewrite ? "rewrite" : "preference");
        // Each pass has its own target, so a file left by the first cannot affect the check in the
        // second.
        const QString target = test::makeTestSubdir(failRewrite ? QStringLiteral("t1") : QStringLiteral("t2"));
        writeFile(m_default, QStringLiteral("images/a.jpg"));
        if (failRewrite) {
            m_database->customStatement(QStringLiteral("DROP TABLE event_attachments"));
        } else {
            m_service->failNextStore = true;
        }
        test::await(m_cubit->load());
        const StorageFolderState before = m_cubit->state();
        m_states.clear();
        m_picked = target;

        test::await(m_cubit->pickAndApplyNewFolder(confirmWith({true, true}), QStringLiteral("Pick")));

        EXPECT_EQ(typeNames().filter(QStringLiteral("StorageFolderError")).size(), 1);
        EXPECT_EQ(typeNames().filter(QStringLiteral("StorageFolderApplied")).size(), 0);
        EXPECT_EQ(m_cubit->state(), before);
        EXPECT_EQ(m_service->custom, std::nullopt);
        EXPECT_TRUE(QFileInfo::exists(QDir(m_default).filePath(QStringLiteral("images/a.jpg"))));
        // The copy is removed from the target while the source above is still in place, so the
        // file exists once, where it was before.
        EXPECT_FALSE(QFileInfo::exists(QDir(target).filePath(QStringLiteral("images/a.jpg"))));
    }
}

TEST_F(StorageFolderCubitTest, AnUnwritableOrMissingFolderIsRefusedAndTheStateStays) {
    const QString file = QDir(m_target).filePath(QStringLiteral("plain.txt"));
    test::writeTextFile(file, "x");
    // Two ways to be unwritable: a path that does not exist and a path that names a plain file
    // instead of a folder.
    for (const QString& picked : {QDir(m_target).filePath(QStringLiteral("missing")), file}) {
        test::await(m_cubit->load());
        const StorageFolderState before = m_cubit->state();
        m_states.clear();
        m_picked = picked;
        test::await(m_cubit->pickAndApplyNewFolder(confirmWith({true, true}), QStringLiteral("Pick")));
        // The error is followed at once by the earlier loaded state, so the holder does not stay
        // in the error.
        ASSERT_EQ(m_states.size(), 2);
        EXPECT_EQ(m_states[0].as<StorageFolderError>()->message, QStringLiteral("writeTestFailed"));
        EXPECT_EQ(m_states[1], before);
        // The write test comes before the confirmation, so the user is never asked about a folder
        // that cannot be used.
        EXPECT_TRUE(m_asked.isEmpty());
        EXPECT_EQ(m_service->custom, std::nullopt);
    }
    // On a usable folder the write test succeeds and removes its own probe file.
    EXPECT_TRUE(StorageFolderCubit::writeTest(m_target));
    EXPECT_FALSE(QFileInfo::exists(QDir(m_target).filePath(QStringLiteral(".velk_write_test"))));
}

TEST_F(StorageFolderCubitTest, CancelSameFolderAndDeclinedConfirmationChangeNothing) {
    test::await(m_cubit->load());
    m_states.clear();
    // Nothing is picked yet, so this call acts as a dismissed dialog. The next picks the folder
    // already in use, and the third picks a new one but declines.
    test::await(m_cubit->pickAndApplyNewFolder(confirmWith({true, true}), QStringLiteral("Pick")));
    m_picked = m_default;
    test::await(m_cubit->pickAndApplyNewFolder(confirmWith({true, true}), QStringLiteral("Pick")));
    m_picked = m_target;
    test::await(m_cubit->pickAndApplyNewFolder(confirmWith({false, true}), QStringLiteral("Pick")));
    EXPECT_TRUE(m_states.isEmpty());
    EXPECT_EQ(m_service->custom, std::nullopt);
    // Only the third call gets as far as the question; a dismissed dialog and an unchanged folder
    // end before it.
    EXPECT_EQ(m_asked.size(), 1);
}

TEST_F(StorageFolderCubitTest, APickerThatThrowsShowsTheErrorThenTheSameLoadedState) {
    test::await(m_cubit->load());
    const StorageFolderState before = m_cubit->state();
    m_states.clear();
    m_pickerThrows = true;
    test::await(m_cubit->pickAndApplyNewFolder(confirmWith({true, true}), QStringLiteral("Pick")));
    ASSERT_EQ(m_states.size(), 2);
    // The text of the exception itself is the message here, unlike a failed migration, which shows
    // a fixed key.
    EXPECT_EQ(m_states[0].as<StorageFolderError>()->message, QStringLiteral("no dialog"));
    EXPECT_EQ(m_states[1], before);
}

TEST_F(StorageFolderCubitTest, ChangingWithoutMovingAndResettingToDefault) {
    writeFile(m_default, QStringLiteral("images/a.jpg"));
    test::await(m_cubit->load());
    m_states.clear();
    m_picked = m_target;
    // Goes on without moving, so no migrating state appears and the applied state reports 0 files.
    test::await(m_cubit->pickAndApplyNewFolder(confirmWith({true, false}), QStringLiteral("Pick")));
    EXPECT_EQ(typeNames(), (QStringList{QStringLiteral("StorageFolderApplied"), QStringLiteral("StorageFolderLoading"),
                                        QStringLiteral("StorageFolderLoaded")}));
    EXPECT_EQ(m_states[0], StorageFolderState(StorageFolderApplied{m_target, 0}));
    EXPECT_EQ(m_service->custom, m_target);
    // The file stays in the old folder, which is why the reset below finds it again.
    EXPECT_TRUE(QFileInfo::exists(QDir(m_default).filePath(QStringLiteral("images/a.jpg"))));

    m_states.clear();
    test::await(m_cubit->resetToDefault(confirmWith({true, false})));
    EXPECT_EQ(m_states[0], StorageFolderState(StorageFolderApplied{m_default, 0}));
    EXPECT_EQ(m_service->custom, std::nullopt);
    // Back on the default folder the inventory is the one file of 4 bytes that was never moved.
    EXPECT_EQ(m_cubit->state(), StorageFolderState(StorageFolderLoaded{m_default, m_default, false, 1, 4}));

    // Not custom any more: a second reset does nothing.
    m_states.clear();
    test::await(m_cubit->resetToDefault(confirmWith({true, false})));
    EXPECT_TRUE(m_states.isEmpty());
}

TEST_F(StorageFolderCubitTest, AChangeRunsToItsEndAfterTheHolderIsClosed) {
    writeFile(m_default, QStringLiteral("images/a.jpg"));
    test::await(m_cubit->load());
    m_states.clear();
    m_picked = m_target;
    auto confirm = [this](int, qint64) -> QCoro::Task<MigrationDecision> {
        // Closes the cubit between the question and the copying, so the rest of the change runs on
        // a closed holder.
        m_cubit->close();
        co_return MigrationDecision{true, true};
    };
    test::await(m_cubit->pickAndApplyNewFolder(confirm, QStringLiteral("Pick")));
    // A closed holder emits nothing more, yet the checks below find the choice stored and the file
    // moved: a change that was confirmed is not left half done.
    EXPECT_TRUE(m_states.isEmpty());
    EXPECT_EQ(m_service->custom, m_target);
    EXPECT_TRUE(QFileInfo::exists(QDir(m_target).filePath(QStringLiteral("images/a.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(m_default).filePath(QStringLiteral("images/a.jpg"))));
}

} // namespace
} // namespace tovrin
