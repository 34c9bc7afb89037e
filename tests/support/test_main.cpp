// The main of every test binary: an offscreen QApplication for widget tests (TOVRIN_TEST_WIDGETS),
// a QCoreApplication for the rest.

#include "support/test_environment.h"

#ifdef TOVRIN_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    tovrin::test::prepareProcessEnvironment();
    TestApplication application(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    tovrin::test::TestEnvironment::install();
    return RUN_ALL_TESTS();
}
