#pragma once

#include <QStringList>

#include <string>
#include <vector>

namespace tovrin::host {

// The arguments the application receives: everything after the program name, as UTF-8.
std::vector<std::string> applicationArguments(const QStringList& commandLine);

} // namespace tovrin::host
