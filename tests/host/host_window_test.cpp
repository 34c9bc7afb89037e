#include "host_options.h"
#include "host_window.h"
#include "support/qstring_printers.h"

#include <QMainWindow>

#include <gtest/gtest.h>

namespace tovrin::host {
namespace {

TEST(HostWindowTest, MainWindowIsTitledAndPlaced) {
    const auto window = createMainWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tovrin"));
    EXPECT_EQ(window->size(), QSize(1280, 720));
    EXPECT_EQ(window->pos(), QPoint(10, 10));
}

TEST(HostWindowTest, TheApplicationGetsEveryArgumentAfterTheProgramName) {
    // Bytes that are not UTF-8 reach the application unchanged, so it can refuse them by name.
    const char* argv[] = {"/opt/Tovrin", "--data-dir", "/tmp/\xc3\xa4", "/tmp/\xff"};
    const auto arguments = applicationArguments(4, argv);
    EXPECT_EQ(arguments, (std::vector<std::string>{"--data-dir", "/tmp/\xc3\xa4", "/tmp/\xff"}));
}

} // namespace
} // namespace tovrin::host
