// SPDX-License-Identifier: MIT
// Other programs reading a table file: the proof that our writes leave files they accept.
#pragma once

#include <string>

namespace reliability {

struct PeerReading {
    bool available = false; // the reader is installed
    bool ok = false;        // it read every record without an error
    std::string output;     // what it said, for the failure message
    long records = -1;      // records it saw (dbfread: active ones only), when it says
};

// GDAL's ogrinfo over every record (memo fields are not GDAL's business).
PeerReading readWithGdal(const std::string& tablePath);
// dbfread (Debian's python3) over every record, memos included; it counts what it saw.
PeerReading readWithDbfread(const std::string& tablePath);
// Every record as dbfread reads it, one line each: "*" for a deleted record or " ", then each
// field's value, all separated by tabs (memos with their line breaks as they are).
PeerReading dumpWithDbfread(const std::string& tablePath);

} // namespace reliability
