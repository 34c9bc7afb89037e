/*
 * Abstract factory for the user change recorder, so callers depend on this interface and not on
 * how a recorder is put together.
 */
#pragma once

#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "features/user/data/changelog/user_changelog_recorder.h"

#include <memory>

namespace tovrin {

class UserChangelogRecorderFactory {
public:
    virtual ~UserChangelogRecorderFactory() = default;
    // The recorder gets use cases for inserts and updates, none for deletes.
    virtual std::shared_ptr<UserChangelogRecorder> create(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                          std::shared_ptr<RecordInsertChangelog> insert,
                                                          std::shared_ptr<RecordUpdateChangelog> update) = 0;
};

} // namespace tovrin
