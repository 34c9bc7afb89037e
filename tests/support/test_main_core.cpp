/*
 * Runs the registered tests under a QCoreApplication, which has no widget support.
 */
#include "support/test_environment.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    // Comes first because Qt reads environment variables during startup.
    tovrin::test::prepareProcessEnvironment();
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    tovrin::test::TestEnvironment::install();
    return RUN_ALL_TESTS();
}
