// SPDX-License-Identifier: MIT
// How the program reads its command line and names itself.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Splits a raw command line (as a platform that hands it over in one string does) into
// the program name followed by the arguments. Characters 1..32 outside quotes separate
// arguments; empty "" pairs before an argument vanish; a double quote opens a stretch,
// up to the next quote or the end of the line, whose characters (blanks included) belong
// to the argument while the quotes are dropped; bytes above 127 are ordinary. The first
// argument that comes out empty ends the list. Arguments are kept whole however long:
// cutting a path would name another file. A NUL ends the line.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The non-empty arguments after the program name from argv.
std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv);

// The application title: the executable's file name without its folder and without
// everything from the first "." on, every character after the first in lower case.
QString ApplicationTitle(const QString& executable);

} // namespace ui
