// The main of every test binary: an offscreen QApplication for widget tests (TOVRIN_TEST_WIDGETS),
// a QCoreApplication for the rest.

#include "support/ctest_properties.h"
#include "support/test_environment.h"

#ifdef TOVRIN_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <gmock/gmock.h>

#include <cstring>

int main(int argc, char** argv) {
    tovrin::test::prepareProcessEnvironment();
    TestApplication application(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    // Asked by the ctest registration along with --gtest_list_tests: what the tests declared about how
    // ctest runs them.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], tovrin::test::kListCtestPropertiesOption) == 0) {
            tovrin::test::printCtestProperties();
        }
    }
    tovrin::test::TestEnvironment::install();
    return RUN_ALL_TESTS();
}
