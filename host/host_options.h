#pragma once

#include <string>
#include <vector>

namespace tovrin::host {

// The arguments the application receives: everything after the program name, with the bytes the
// system gave (QApplication has already taken out the options it handles itself).
std::vector<std::string> applicationArguments(int argc, const char* const* argv);

} // namespace tovrin::host
