#pragma once

#include <QString>

namespace tovrin {

// Starts the program again: this instance quits the normal way, and the new one starts with the same
// arguments once this one has let go of its data folder.
class AppRestarter {
public:
    virtual ~AppRestarter() = default;

    // False, with the reason in `error`, when the program cannot be started again; nothing quits then.
    virtual bool restart(QString* error) = 0;
};

} // namespace tovrin
