/*
 * Copies the arguments after the program name into owned strings; an argc of 0 or 1 gives an empty
 * list.
 */
#include "host_options.h"

namespace tovrin::host {

std::vector<std::string> applicationArguments(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

} // namespace tovrin::host
