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
    const auto arguments =
        applicationArguments({QStringLiteral("/opt/Tovrin"), QStringLiteral("--data-dir"), QStringLiteral("/tmp/ä")});
    EXPECT_EQ(arguments, (std::vector<std::string>{"--data-dir", "/tmp/ä"}));
}

} // namespace
} // namespace tovrin::host
