#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/util/translations.h"
#include "features/settings/data/repositories/privacy_policy_repository_impl.h"
#include "features/settings/presentation/widgets/privacy_policy_pdf_exporter.h"
#include "features/settings/presentation/widgets/privacy_policy_screen.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

// Holds a heading, bold text, a list and a link, so the rendering test can check that the "# " and
// "**" marks are gone and that the first block is a level 1 heading.
const QString kPolicy = QStringLiteral("# Privacy\n\nYour records stay **on this computer**.\n\n"
                                       "- No analytics\n- No tracking\n\n[Velkora](https://example.invalid)\n");

// Hands out the policy after a delay in virtual time, or nothing at all.
class DelayedPolicyRepository final : public PrivacyPolicyRepository {
public:
    DelayedPolicyRepository(std::shared_ptr<Scheduler> scheduler, std::optional<QString> text)
        : m_scheduler(std::move(scheduler)), m_text(std::move(text)) {}

    QCoro::Task<std::optional<QString>> loadMarkdown() override {
        // Copied into the coroutine frame, which keeps the scheduler alive across the wait.
        std::shared_ptr<Scheduler> scheduler = m_scheduler;
        co_await scheduler->delay(std::chrono::milliseconds(200));
        // An empty optional stands for a policy that could not be read. It arrives after the same
        // 200 ms, so a failure passes through the loading state too.
        co_return m_text;
    }

private:
    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<QString> m_text;
};

// What a share sheet finds while it has the file: the bytes and the folder they sit in.
struct SeenShare {
    QString path;
    // Empty if the file could not be opened, which then fails the check for the PDF header.
    QByteArray bytes;
    // Those of the folder around the file, not of the file itself.
    QFileDevice::Permissions folderPermissions;
};

// Looks at the shared file while the share is in progress, then answers like the fake.
class InspectingDesktopServices final : public DesktopServices {
public:
    // Public so that tests can plant an error in it and read the calls it recorded.
    test::FakeDesktopServices fake;
    QList<SeenShare> seen;

    // The file is examined before the fake is awaited, because the folder is expected to be gone
    // once the share has ended; a check made afterwards would find nothing. It also means a share
    // that fails is still recorded in seen.
    QCoro::Task<void> shareFiles(QStringList paths, QString subject) override {
        for (const QString& path : paths) {
            QFile file(path);
            QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            // The inner QFileInfo yields the folder's path and the outer one reads that folder's
            // permissions.
            seen.append({path, bytes, QFileInfo(QFileInfo(path).absolutePath()).permissions()});
        }
        // The paths are moved only now that the loop has finished with them. Awaiting the fake
        // here lets an exception from it reach whoever awaits this call.
        co_await fake.shareFiles(std::move(paths), std::move(subject));
    }
    QCoro::Task<std::optional<QString>> pickFileToOpen(QString title, QList<FileTypeFilter> filters) override {
        // Not a coroutine itself: it returns the fake's task directly, as the other pickers below
        // do.
        return fake.pickFileToOpen(std::move(title), std::move(filters));
    }
    QCoro::Task<QStringList> pickFilesToOpen(QString title, QList<FileTypeFilter> filters) override {
        return fake.pickFilesToOpen(std::move(title), std::move(filters));
    }
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString title, QString name,
                                                         QList<FileTypeFilter> filters) override {
        return fake.pickSaveLocation(std::move(title), std::move(name), std::move(filters));
    }
    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString start) override {
        return fake.pickFolder(std::move(title), std::move(start));
    }
    QCoro::Task<std::optional<QString>> pickImage(QString title) override { return fake.pickImage(std::move(title)); }
    QCoro::Task<QStringList> pickImages(QString title, QList<FileTypeFilter> filters) override {
        return fake.pickImages(std::move(title), std::move(filters));
    }
    bool openWithDefaultApplication(const QString& path) override { return fake.openWithDefaultApplication(path); }
    void setClipboardText(const QString& text) override { fake.setClipboardText(text); }
    QString clipboardText() const override { return fake.clipboardText(); }
};

class PrivacyPolicyScreenTest : public ::testing::Test {
protected:
    // Builds and shows the screen, which then waits in its loading state until finishLoading() is
    // called. Pass std::nullopt for a policy that cannot be read. The fixture owns the screen, and
    // a second call would destroy the first one.
    PrivacyPolicyScreen* makeScreen(std::optional<QString> text) {
        PrivacyPolicyScreen::Dependencies dependencies;
        dependencies.repository = std::make_shared<DelayedPolicyRepository>(scheduler, std::move(text));
        dependencies.desktop = desktop;
        dependencies.tempRoot = tempRoot;
        screen = std::make_unique<PrivacyPolicyScreen>(dependencies);
        screen->resize(420, 720);
        screen->show();
        return screen.get();
    }

    void finishLoading() {
        // Equal to the repository's delay; a shorter step would leave the screen loading.
        scheduler->advance(std::chrono::milliseconds(200));
        test::drainEventLoop();
    }

    // Needs a loaded screen, as a click on the disabled button would do nothing. A failed ASSERT
    // in here leaves only this helper and not the calling test, so the caller has to check the
    // recorded shares itself.
    void share() {
        // Attached before the click, so that a signal sent during the click is counted too.
        QSignalSpy finished(screen.get(), &PrivacyPolicyScreen::shareFinished);
        QTest::mouseClick(screen->shareButton(), Qt::LeftButton);
        test::drainEventLoop();
        ASSERT_EQ(finished.count(), 1);
    }

    // Lists the folders directly under the temporary root; after a share has been cleared away the
    // list is empty.
    QStringList privateFolders() const { return QDir(tempRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<InspectingDesktopServices> desktop = std::make_shared<InspectingDesktopServices>();
    QString tempRoot = test::makeTestSubdir(QStringLiteral("tmp"));
    // Declared last, so the screen is destroyed before the scheduler and the desktop service it
    // works with.
    std::unique_ptr<PrivacyPolicyScreen> screen;
};

TEST_F(PrivacyPolicyScreenTest, ShowsABusyIndicatorUntilTheTextIsThere) {
    makeScreen(kPolicy);
    // These checks cannot race with the load, since virtual time stands still until
    // finishLoading().
    EXPECT_EQ(screen->status(), PrivacyPolicyScreen::Status::loading);
    EXPECT_TRUE(screen->loading()->isVisible());
    EXPECT_FALSE(screen->textView()->isVisible());
    EXPECT_FALSE(screen->shareButton()->isEnabled());

    finishLoading();
    EXPECT_EQ(screen->status(), PrivacyPolicyScreen::Status::loaded);
    EXPECT_FALSE(screen->loading()->isVisible());
    EXPECT_TRUE(screen->textView()->isVisible());
    EXPECT_TRUE(screen->shareButton()->isEnabled());
}

// The Markdown is formatted, not shown as source; the text cannot be selected and links lead nowhere.
TEST_F(PrivacyPolicyScreenTest, RendersTheMarkdownReadOnly) {
    makeScreen(kPolicy);
    finishLoading();
    QTextDocument* document = screen->textView()->document();
    const QString plain = document->toPlainText();
    EXPECT_TRUE(plain.startsWith(QStringLiteral("Privacy")));
    EXPECT_FALSE(plain.contains(QStringLiteral("**")));
    EXPECT_FALSE(plain.contains(QStringLiteral("# ")));
    EXPECT_EQ(document->firstBlock().blockFormat().headingLevel(), 1);
    EXPECT_EQ(screen->textView()->textInteractionFlags(), Qt::NoTextInteraction);
    // Two separate settings: openLinks decides whether the browser follows a link at all,
    // openExternalLinks whether it hands external ones to the desktop.
    EXPECT_FALSE(screen->textView()->openLinks());
    EXPECT_FALSE(screen->textView()->openExternalLinks());
}

TEST_F(PrivacyPolicyScreenTest, AnUnreadablePolicyIsToldAndBackStillWorks) {
    makeScreen(std::nullopt);
    finishLoading();
    EXPECT_EQ(screen->status(), PrivacyPolicyScreen::Status::failed);
    EXPECT_TRUE(screen->failureLabel()->isVisible());
    EXPECT_EQ(screen->failureLabel()->text(), QStringLiteral("privacyPolicy.loadFailed"));
    // Sharing stays off after a failed load, because there is no text to turn into a PDF.
    EXPECT_FALSE(screen->shareButton()->isEnabled());

    QSignalSpy back(screen.get(), &PrivacyPolicyScreen::backRequested);
    QTest::mouseClick(screen->backButton(), Qt::LeftButton);
    EXPECT_EQ(back.count(), 1);
}

// The PDF is written into a folder only this user can enter, handed to the share service alone (no
// subject), and cleared away once the share is done; a second share gets a fresh folder.
TEST_F(PrivacyPolicyScreenTest, SharesThePdfFromAPrivateTemporaryFolder) {
    makeScreen(kPolicy);
    finishLoading();

    share();
    share();

    ASSERT_EQ(desktop->fake.shares.size(), 2);
    ASSERT_EQ(desktop->seen.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto& call = desktop->fake.shares[i];
        ASSERT_EQ(call.paths.size(), 1);
        EXPECT_TRUE(call.subject.isEmpty());
        const QFileInfo file(call.paths.first());
        EXPECT_EQ(file.fileName(), QStringLiteral("Tovrin_Privacy_Policy.pdf"));
        // Two steps up from root/folder/file must give the root, so the private folder sits
        // directly below it.
        EXPECT_EQ(QFileInfo(file.absolutePath()).absolutePath(), QFileInfo(tempRoot).absoluteFilePath());
        // PDF files begin with this marker, so the file was already written when the share service
        // received it.
        EXPECT_TRUE(desktop->seen[i].bytes.startsWith("%PDF-"));
        // Masks out everything but the group and other bits and expects nothing to remain. Mode
        // 0700 passes; 0750 would leave ReadGroup and ExeGroup and fail. The owner's own bits are
        // not checked.
        EXPECT_EQ(desktop->seen[i].folderPermissions &
                      (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                       QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                  QFileDevice::Permissions());
    }
    // Compares the paths noted during the shares, as the folders themselves no longer exist.
    EXPECT_NE(QFileInfo(desktop->seen[0].path).absolutePath(), QFileInfo(desktop->seen[1].path).absolutePath());
    EXPECT_TRUE(privateFolders().isEmpty());
}

TEST_F(PrivacyPolicyScreenTest, AFailedShareIsLoggedAndLeavesNothingBehind) {
    test::LogCapture logs;
    makeScreen(kPolicy);
    finishLoading();
    // The error comes from the fake, after the inspecting service has looked at the file, so the
    // PDF and its folder did exist when the share failed.
    desktop->fake.nextShareError = std::make_exception_ptr(std::runtime_error("share sheet gone"));

    // Written out instead of calling share(), because the argument of the signal is needed below.
    QSignalSpy finished(screen.get(), &PrivacyPolicyScreen::shareFinished);
    QTest::mouseClick(screen->shareButton(), Qt::LeftButton);
    test::drainEventLoop();
    ASSERT_EQ(finished.count(), 1);
    // The first argument of the first emission is the success flag, false here.
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Could not share the privacy policy")).size(), 1);
    EXPECT_TRUE(privateFolders().isEmpty());
}

TEST(PrivacyPolicyPdfExporterTest, AnUnwritablePathThrows) {
    // The "missing" folder is not created, so the file cannot be opened for writing, and the
    // exporter must report that by throwing.
    const QString missingFolder = test::testDir() + QStringLiteral("/missing/policy.pdf");
    EXPECT_THROW(PrivacyPolicyPdfExporter::writePdf(kPolicy, missingFolder), std::exception);
}

TEST(PrivacyPolicyPdfExporterTest, WithoutDesktopServicesTheShareFails) {
    PrivacyPolicyPdfExporter exporter(nullptr, test::testDir());
    // The share is asynchronous, so its failure belongs to the task; awaiting it here is what lets
    // EXPECT_THROW see the exception.
    EXPECT_THROW(test::await(exporter.share(kPolicy)), std::exception);
}

TEST_F(PrivacyPolicyScreenTest, EveryControlHasItsHumanName) {
    // Loaded before the screen is made, because the names "Back" and "Share" expected below come
    // from this table.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    makeScreen(kPolicy);
    finishLoading();
    const QList<test::AccessibleNode> nodes = test::accessibleTree(screen.get());
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(nodes), QStringList());
    QAccessibleInterface* back = QAccessible::queryAccessibleInterface(screen->backButton());
    EXPECT_EQ(back->text(QAccessible::Name), QStringLiteral("Back"));
    EXPECT_EQ(back->role(), QAccessible::Button);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(screen->shareButton())->text(QAccessible::Name),
              QStringLiteral("Share"));
    // Pressing it through assistive technology goes back as a click does.
    QSignalSpy back_requested(screen.get(), &PrivacyPolicyScreen::backRequested);
    back->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Polls instead of checking at once, as the signal may come only after the event loop has run.
    QTRY_COMPARE(back_requested.count(), 1);
}

TEST_F(PrivacyPolicyScreenTest, TheKeyboardReachesTheBackButtonAndSpacePressesIt) {
    makeScreen(kPolicy);
    finishLoading();
    // Keyboard focus belongs to the active window, so the Tab keys below would be unreliable
    // before activation has taken effect.
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    // Tab from wherever the focus starts lands on the back button within a round of the screen's controls.
    QWidget* start = QApplication::focusWidget();
    // The limit of 8 steps ends the loop if Tab never reaches the button; the ASSERT after it then
    // reports where the focus started.
    for (int step = 0; step < 8 && QApplication::focusWidget() != screen->backButton(); ++step) {
        // The focus widget is looked up again at every step because Tab moves it. With no focus at
        // all the key goes to the screen.
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : screen.get(),
                        Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), screen->backButton())
        << (start != nullptr ? start->objectName().toStdString() : "");
    QSignalSpy backRequested(screen.get(), &PrivacyPolicyScreen::backRequested);
    // keyClick sends press and release, and a Qt button is clicked by Space on the release.
    QTest::keyClick(screen->backButton(), Qt::Key_Space);
    test::drainEventLoop();
    EXPECT_EQ(backRequested.count(), 1);
}

TEST_F(PrivacyPolicyScreenTest, Grab) {
    Translations::setEntries({{QStringLiteral("drawer.privacyPolicy"), QStringLiteral("Privacy policy")}});
    // Reads the real policy asset instead of kPolicy, so the picture shows the full text and the
    // test fails if the asset cannot be read.
    const std::optional<QString> shipped = PrivacyPolicyRepositoryImpl::readAsset();
    ASSERT_TRUE(shipped.has_value());
    makeScreen(shipped);
    finishLoading();
    QApplication::processEvents();
    test::saveGrab(screen.get(), QStringLiteral("privacy_policy_screen"));
}

} // namespace
} // namespace tovrin
