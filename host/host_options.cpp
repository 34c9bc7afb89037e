#include "host_options.h"

namespace tovrin::host {

std::vector<std::string> applicationArguments(const QStringList& commandLine) {
    std::vector<std::string> arguments;
    for (qsizetype i = 1; i < commandLine.size(); ++i) {
        arguments.push_back(commandLine.at(i).toStdString());
    }
    return arguments;
}

} // namespace tovrin::host
