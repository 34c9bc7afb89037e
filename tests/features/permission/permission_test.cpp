/*
 * Checks the permission feature from its use cases down to the data source, on a platform where
 * camera and photo library access are granted without a prompt. Most use case tests build a real
 * repository over a real data source and replace just the function that opens the system settings;
 * one test swaps in a recording repository to see what the use cases forward. Calls return
 * coroutine tasks, so test::await runs each to its result before the expectation is made. A log
 * capture must exist before the call it observes, because the expectations count the lines that
 * call wrote. The last test builds the same chain through the service locator and checks which
 * objects are shared.
 */
#include "core/error/exceptions.h"
#include "core/infrastructure/app/service_locator.h"
#include "features/permission/data/datasources/permission_datasource_impl.h"
#include "features/permission/data/repositories/permission_repository_impl.h"
#include "features/permission/domain/usecases/check_permission_status.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/permission/domain/usecases/request_permission.h"
#include "features/permission/permission_di.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Builds the real repository and data source pair, so a test goes through both layers. The default
// opener is an empty function, which is the case of a desktop without a settings page, and
// openAppSettings then answers false.
std::shared_ptr<PermissionRepository> repositoryOver(PermissionDatasourceImpl::SettingsOpener opener = {}) {
    return std::make_shared<PermissionRepositoryImpl>(std::make_shared<PermissionDatasourceImpl>(
        AppLogger::tag(QStringLiteral("PermissionDatasource")), std::move(opener)));
}

TEST(PermissionVocabularyTest, NamesAndOrder) {
    EXPECT_EQ(appPermissionTypeToString(AppPermissionType::camera), QStringLiteral("AppPermissionType.camera"));
    EXPECT_EQ(appPermissionTypeToString(AppPermissionType::photoLibrary),
              QStringLiteral("AppPermissionType.photoLibrary"));

    // The permanent column is what isPermanentRefusal must return. Restricted counts as permanent
    // although it is a separate status from permanentlyDenied.
    struct Case {
        AppPermissionStatus status;
        const char* text;
        bool permanent;
    };
    const Case cases[] = {
        {AppPermissionStatus::granted, "AppPermissionStatus.granted", false},
        {AppPermissionStatus::denied, "AppPermissionStatus.denied", false},
        {AppPermissionStatus::permanentlyDenied, "AppPermissionStatus.permanentlyDenied", true},
        {AppPermissionStatus::restricted, "AppPermissionStatus.restricted", true},
    };
    // Starts below zero so that a first status with the value 0 still passes the strict
    // comparison. After that each value must exceed the one before it, so two statuses sharing a
    // value fail as well as a swapped pair.
    int previous = -1;
    for (const Case& c : cases) {
        EXPECT_EQ(appPermissionStatusToString(c.status), QString::fromLatin1(c.text));
        EXPECT_EQ(isPermanentRefusal(c.status), c.permanent) << c.text;
        // Callers compare statuses by order: the declared order is the one listed here.
        EXPECT_GT(static_cast<int>(c.status), previous);
        previous = static_cast<int>(c.status);
    }
}

TEST(PermissionUseCaseTest, EveryPermissionIsGrantedWithoutAsking) {
    test::LogCapture capture;
    const auto repository = repositoryOver();

    for (const AppPermissionType type : {AppPermissionType::camera, AppPermissionType::photoLibrary}) {
        RequestPermission request(repository);
        EXPECT_EQ(test::await(request.call(RequestPermissionParams{type})), AppPermissionStatus::granted)
            << appPermissionTypeName(type).toStdString();
        // Checking after the request must give the same answer, so a granted request is not
        // contradicted by a later status query.
        EXPECT_EQ(test::await(repository->checkPermissionStatus(type)), AppPermissionStatus::granted);
    }
    CheckPermissionStatus check(repository);
    // The call takes no permission type, unlike the request above; the use case picks the type
    // itself.
    EXPECT_EQ(test::await(check.call()), AppPermissionStatus::granted);
    // Nothing was asked of the platform, so nothing was logged either.
    EXPECT_TRUE(capture.entries().isEmpty());
}

// The check use case always asks about the camera, whatever the data source would say about others.
TEST(PermissionUseCaseTest, CheckAsksAboutTheCamera) {
    // Gives a different answer from each status method, and neither is the granted that the real
    // data source returns. A use case that called the wrong method or made up its own result would
    // therefore show a wrong status.
    struct Recording final : PermissionRepository {
        QList<AppPermissionType> checked;
        QCoro::Task<AppPermissionStatus> checkPermissionStatus(AppPermissionType type) override {
            checked.append(type);
            co_return AppPermissionStatus::restricted;
        }
        QCoro::Task<AppPermissionStatus> requestPermission(AppPermissionType) override {
            co_return AppPermissionStatus::denied;
        }
        QCoro::Task<bool> openSettingsSection() override { co_return true; }
    };
    const auto repository = std::make_shared<Recording>();

    EXPECT_EQ(test::await(CheckPermissionStatus(repository).call()), AppPermissionStatus::restricted);
    // Comparing the whole list checks the number of calls too: one check must leave exactly one
    // entry, the camera.
    EXPECT_EQ(repository->checked, QList<AppPermissionType>{AppPermissionType::camera});
    EXPECT_EQ(test::await(RequestPermission(repository).call({AppPermissionType::photoLibrary})),
              AppPermissionStatus::denied);
    EXPECT_TRUE(test::await(OpenAppSettings(repository).call()));
}

// The opener has three possible answers, and a missing opener is a fourth case. True comes back
// just for an explicit true; an empty optional, an explicit false and an absent opener all end as
// false.
TEST(PermissionUseCaseTest, OpeningTheSettingsAnswersThePlatformOrFalse) {
    struct Case {
        const char* name;
        PermissionDatasourceImpl::SettingsOpener opener;
        bool expected;
    };
    const Case cases[] = {
        {"no settings page on this desktop", {}, false},
        {"platform gives no answer", [] { return std::optional<bool>(); }, false},
        {"platform opened it", [] { return std::optional<bool>(true); }, true},
        {"platform refused", [] { return std::optional<bool>(false); }, false},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the count at one line. A capture shared by the loop
        // would hold two lines by the second case and fail the size check.
        test::LogCapture capture;
        OpenAppSettings open(repositoryOver(c.opener));

        EXPECT_EQ(test::await(open.call()), c.expected) << c.name;

        const QList<LogEntry> lines = capture.withMessage(QStringLiteral("openAppSettings"));
        // Stops the test here if the count is wrong, since front() on an empty list is undefined.
        // The line is expected in all four cases, even the one without an opener.
        ASSERT_EQ(lines.size(), 1) << c.name;
        EXPECT_EQ(lines.front().level, LogLevel::debug);
        EXPECT_EQ(lines.front().tag, QStringLiteral("PermissionDatasource"));
    }
}

TEST(PermissionUseCaseTest, PlatformErrorReachesTheCaller) {
    // The return type has to be written out: the body just throws, so it would otherwise be
    // deduced as void and not fit the opener's signature.
    OpenAppSettings open(repositoryOver(
        []() -> std::optional<bool> { throw TovrinException(QStringLiteral("settings plug-in failed")); }));

    // The await belongs inside the macro, because the exception leaves the coroutine when its task
    // is awaited.
    EXPECT_THROW(test::await(open.call()), TovrinException);
}

TEST(PermissionDITest, RegistersSingletonsAndFactories) {
    ServiceLocator locator;
    PermissionDI::registerServices(locator);

    // The data source and repository must come back as the same object on each lookup, while the
    // use cases below are made anew per lookup.
    EXPECT_EQ(locator.get<PermissionDatasource>(), locator.get<PermissionDatasource>());
    EXPECT_EQ(locator.get<PermissionRepository>(), locator.get<PermissionRepository>());
    EXPECT_NE(locator.get<RequestPermission>(), locator.get<RequestPermission>());
    EXPECT_NE(locator.get<CheckPermissionStatus>(), locator.get<CheckPermissionStatus>());
    EXPECT_NE(locator.get<OpenAppSettings>(), locator.get<OpenAppSettings>());

    EXPECT_EQ(test::await(locator.get<CheckPermissionStatus>()->call()), AppPermissionStatus::granted);
    // The registered chain gives the same false as the case without a settings page above, so this
    // expectation depends on the desktop the test runs on.
    EXPECT_FALSE(test::await(locator.get<OpenAppSettings>()->call()));
}

} // namespace
} // namespace tovrin
