/*
 * Runs the registered tests under a QApplication, which must exist before any QWidget is created.
 */
#include "support/test_environment.h"

#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    tovrin::test::prepareProcessEnvironment();
    QApplication application(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    tovrin::test::TestEnvironment::install();
    return RUN_ALL_TESTS();
}
