// SPDX-License-Identifier: MIT
// What a Visual FoxPro database container (.dbc) says about one of its tables: the long names
// of its fields, which index expressions may use in place of the names in the table's header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Field.h"
#include "File.h"

namespace dbf {

// The long names (UTF-8) that the container `backlink` (as the table's header names it,
// relative to the table's folder) gives the fields of the table at `tablePath`, one per field
// in their order. Nothing when the container cannot be read, knows no such table, or does not
// describe these fields (another count, or a name that is no short form of its long one).
std::vector<std::string> containerFieldNames(FileSystem& fs, const std::string& tablePath,
                                             std::string_view backlink,
                                             const std::vector<Field>& fields);

} // namespace dbf
