// Builds small dBASE tables (and memo files) as bytes, for tests that then damage them in
// one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf::test {

struct FieldDescriptor {
    std::string name;
    char type = 'C';
    unsigned length = 10;
    unsigned decimals = 0;
    uint8_t flags = 0;  // VFP field flags (byte 18)
};

class TableBuilder {
public:
    explicit TableBuilder(uint8_t version = 0x03) : version_(version) {}

    TableBuilder& field(std::string name, char type, unsigned length, unsigned decimals = 0,
                        uint8_t flags = 0) {
        fields_.push_back({std::move(name), type, length, decimals, flags});
        return *this;
    }
    TableBuilder& languageDriver(uint8_t ldid) {
        ldid_ = ldid;
        return *this;
    }
    TableBuilder& yearByte(uint8_t year) {
        year_ = year;
        return *this;
    }
    TableBuilder& flagsByte(uint8_t flags) {
        flags28_ = flags;
        return *this;
    }
    TableBuilder& endMarker(bool on) {
        endMarker_ = on;
        return *this;
    }
    // Cells as stored; each is padded with blanks to its field's length.
    TableBuilder& record(std::vector<std::string> cells, bool deleted = false) {
        std::string r(1, deleted ? '*' : ' ');
        for (size_t i = 0; i < fields_.size(); ++i) {
            std::string c = i < cells.size() ? cells[i] : std::string();
            c.resize(fields_[i].length, ' ');
            r += c;
        }
        records_.push_back(r);
        return *this;
    }

    unsigned recordLength() const {
        unsigned n = 1;
        for (const auto& f : fields_)
            n += f.length;
        return n;
    }
    bool dbase7() const { return (version_ & 0x07) == 4; }
    bool vfp() const { return version_ >= 0x30 && version_ <= 0x32; }
    unsigned headerLength() const {
        if (dbase7())
            return 68 + 48 * unsigned(fields_.size()) + 1;
        return 32 + 32 * unsigned(fields_.size()) + 1 + (vfp() ? 263 : 0);
    }

    std::string build() const {
        std::string h(headerLength(), '\0');
        h[0] = static_cast<char>(version_);
        h[1] = static_cast<char>(year_);
        h[2] = 1;  // a date unlike today's, so that a changed date shows
        h[3] = 2;
        put32(h, 4, static_cast<uint32_t>(records_.size()));
        put16(h, 8, headerLength());
        put16(h, 10, recordLength());
        h[28] = static_cast<char>(flags28_);
        h[29] = static_cast<char>(ldid_);
        size_t pos = dbase7() ? 68 : 32;
        unsigned offset = 1;
        for (const auto& f : fields_) {
            if (dbase7()) {
                h.replace(pos, std::min<size_t>(f.name.size(), 31), f.name.substr(0, 31));
                h[pos + 32] = f.type;
                h[pos + 33] = static_cast<char>(f.length);
                h[pos + 34] = static_cast<char>(f.decimals);
                pos += 48;
            } else {
                h.replace(pos, std::min<size_t>(f.name.size(), 10), f.name.substr(0, 10));
                h[pos + 11] = f.type;
                put32(h, pos + 12, offset);
                h[pos + 16] = static_cast<char>(f.length & 0xFF);
                h[pos + 17] = static_cast<char>(f.type == 'C' ? f.length >> 8 : f.decimals);
                h[pos + 18] = static_cast<char>(f.flags);
                if (f.flags & 0x08) {  // autoincrement: next value 1, step 1, as VFP creates it
                    h[pos + 19] = 1;
                    h[pos + 23] = 1;
                }
                pos += 32;
            }
            offset += f.length;
        }
        h[pos] = 0x0D;
        std::string out = h;
        for (const auto& r : records_)
            out += r;
        if (endMarker_)
            out += '\x1A';
        return out;
    }

    static void put16(std::string& s, size_t at, unsigned v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    static void put32(std::string& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }

private:
    uint8_t version_;
    uint8_t ldid_ = 0x03;  // cp1252
    uint8_t year_ = 126;
    uint8_t flags28_ = 0;
    bool endMarker_ = true;
    std::vector<FieldDescriptor> fields_;
    std::vector<std::string> records_;
};

// A dBASE III memo file holding `memos` in consecutive 512-byte blocks from block 1.
inline std::string dbase3Memo(const std::vector<std::string>& memos) {
    std::string out(512, '\0');
    for (const auto& m : memos) {
        std::string block = m + "\x1A\x1A";
        block.resize((block.size() + 511) / 512 * 512, '\0');
        out += block;
    }
    TableBuilder::put32(out, 0, static_cast<uint32_t>(out.size() / 512));
    return out;
}

// An empty FoxPro memo file with 64-byte blocks (header 512 bytes, next free block 8).
inline std::string emptyFoxProMemo() {
    std::string out(512, '\0');
    out[3] = 8;
    out[7] = 64;
    return out;
}

}  // namespace dbf::test
