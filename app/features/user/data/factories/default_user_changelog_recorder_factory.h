/*
 * Creates the recorder of user changes from the caller's context provider and two recording use
 * cases. The factory keeps no state, so each call gives a separate recorder with a mapper of its
 * own.
 */
#pragma once

#include "features/user/data/factories/user_changelog_recorder_factory.h"

namespace tovrin {

// Builds the recorder with a new UserMapper.
class DefaultUserChangelogRecorderFactory final : public UserChangelogRecorderFactory {
public:
    std::shared_ptr<UserChangelogRecorder> create(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                  std::shared_ptr<RecordInsertChangelog> insert,
                                                  std::shared_ptr<RecordUpdateChangelog> update) override {
        return std::make_shared<UserChangelogRecorder>(std::move(contextProvider), std::move(insert), std::move(update),
                                                       std::make_shared<UserMapper>());
    }
};

} // namespace tovrin
