#pragma once

#include <QString>

#include <gtest/gtest.h>

namespace tovrin::test {

// Per-test set-up shared by every test binary: a fresh temporary folder that is also the
// application-support folder, the translation catalogue in echo mode, and Qt's test mode for
// standard paths, so that no test touches the user's folders.
class TestEnvironment : public ::testing::EmptyTestEventListener {
public:
    static void install();
    static QString currentTestDir();

    void OnTestStart(const ::testing::TestInfo& info) override;
    void OnTestEnd(const ::testing::TestInfo& info) override;
};

// Sets QT_QPA_PLATFORM and XDG_RUNTIME_DIR when the environment lacks them; call before the
// application object exists.
void prepareProcessEnvironment();

} // namespace tovrin::test
