// Builds small dBASE III tables in memory for the data set tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace data::test {

struct FieldSpec {
    std::string name;
    char type;
    uint8_t length;
    uint8_t decimals = 0;
};

struct Row {
    std::vector<std::string> cells; // stored text of each field, padded here
    bool deleted = false;
};

// A version 0x03 table in Windows code page 1252 with the 0x1A end marker.
inline std::string BuildDbf(const std::vector<FieldSpec>& fields, const std::vector<Row>& rows) {
    uint16_t recordLength = 1;
    for (const auto& f : fields)
        recordLength = uint16_t(recordLength + f.length);
    const uint16_t headerLength = uint16_t(32 + 32 * fields.size() + 1);
    std::string out(32, '\0');
    out[0] = 0x03;
    out[1] = char(124);
    out[2] = 1;
    out[3] = 1;
    const uint32_t count = uint32_t(rows.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = char((count >> (8 * i)) & 0xFF);
    out[8] = char(headerLength & 0xFF);
    out[9] = char(headerLength >> 8);
    out[10] = char(recordLength & 0xFF);
    out[11] = char(recordLength >> 8);
    out[29] = 0x03; // Windows ANSI
    for (const auto& f : fields) {
        std::string d(32, '\0');
        d.replace(0, f.name.size(), f.name);
        d[11] = f.type;
        d[16] = char(f.length);
        d[17] = char(f.decimals);
        out += d;
    }
    out += '\x0D';
    for (const auto& row : rows) {
        out += row.deleted ? '*' : ' ';
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string cell = i < row.cells.size() ? row.cells[i] : "";
            cell.resize(fields[i].length, ' ');
            if (fields[i].type == 'N' && i < row.cells.size()) // numbers are right-aligned
                cell = std::string(fields[i].length - row.cells[i].size(), ' ') + row.cells[i];
            out += cell;
        }
    }
    out += '\x1A';
    return out;
}

} // namespace data::test
