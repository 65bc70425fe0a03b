// SPDX-License-Identifier: MIT
#include "CommandLine.h"

namespace ui {

namespace {

bool IsSeparator(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    std::vector<std::string> arguments;
    size_t p = 0;
    for (;;) {
        for (;;) {
            while (p < line.size() && IsSeparator(line[p]))
                ++p;
            if (line.substr(p, 2) != "\"\"")
                break;
            p += 2;
        }
        std::string argument;
        while (p < line.size() && !IsSeparator(line[p])) {
            if (line[p] == '"') {
                const size_t close = line.find('"', p + 1);
                const size_t end = close == std::string_view::npos ? line.size() : close;
                argument.append(line.substr(p + 1, end - p - 1));
                p = close == std::string_view::npos ? end : close + 1;
            } else {
                argument.push_back(line[p++]);
            }
        }
        if (argument.empty())
            return arguments;
        arguments.push_back(std::move(argument));
    }
}

std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // The shell hands an empty quoted pair over as an empty argument; such pairs vanish.
    for (int i = 1; i < argc && argv[i]; ++i)
        if (argv[i][0] != '\0')
            arguments.emplace_back(argv[i]);
    return arguments;
}

QString ApplicationTitle(const QString& executable) {
    QString name = executable.mid(executable.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

} // namespace ui
