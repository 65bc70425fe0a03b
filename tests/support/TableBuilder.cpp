// SPDX-License-Identifier: MIT
#include "TableBuilder.h"

#include <algorithm>
#include <cassert>

namespace dbf::test {

// Builds tables and memo files as byte strings: field() collects descriptors, record() turns cells
// into padded rows, and build() joins header, descriptors and rows. memo() appends to a memo image
// kept beside them and returns the block number, which the caller puts into the matching record
// cell. files() fills in the memo header on a copy, so the builder can still grow afterwards. Add
// the fields before the records, because a row is laid out by the fields known at that moment. The
// put functions overwrite bytes that must already exist in the string.
void putLe16(std::string& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void putLe32(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putBe32(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

void TableFiles::putInto(MemoryFileSystem& fs) const {
    fs.put("t.dbf", table);
    if (!memo.empty())
        fs.put(memoPath(), memo);
}

namespace {

uint8_t versionFor(MemoStyle memo) {
    switch (memo) {
    case MemoStyle::DBase3:
        return 0x83;
    case MemoStyle::DBase4:
        return 0x8B;
    case MemoStyle::FoxPro:
        return 0xF5;
    case MemoStyle::None:
        break;
    }
    return 0x03;
}

} // namespace

TableBuilder::TableBuilder(uint8_t version) : version_(version) {}

TableBuilder::TableBuilder(MemoStyle memo)
    : version_(versionFor(memo)), memoStyle_(memo),
      blockSize_(memo == MemoStyle::FoxPro ? 64 : 512) {
    if (memo != MemoStyle::None)
        memo_.assign(512, '\0'); // header; FoxPro's block size 64 makes it 8 blocks
}

TableBuilder& TableBuilder::field(std::string name, char type, unsigned length, unsigned decimals,
                                  uint8_t flags) {
    fields_.push_back({std::move(name), type, length, decimals, flags});
    return *this;
}

TableBuilder& TableBuilder::languageDriver(uint8_t ldid) {
    ldid_ = ldid;
    return *this;
}

TableBuilder& TableBuilder::yearByte(uint8_t year) {
    year_ = year;
    return *this;
}

TableBuilder& TableBuilder::flagsByte(uint8_t flags) {
    flags28_ = flags;
    return *this;
}

TableBuilder& TableBuilder::endMarker(bool on) {
    endMarker_ = on;
    return *this;
}

TableBuilder& TableBuilder::record(const std::vector<std::string>& cells, bool deleted) {
    assert(cells.size() <= fields_.size());
    std::string bytes(1, deleted ? '*' : ' ');
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        // An overlong cell is cut to the field's width, which also keeps the unsigned pad length
        // below from wrapping around.
        std::string cell = i < cells.size() ? cells[i].substr(0, f.length) : std::string();
        std::string pad(f.length - cell.size(), ' ');
        const bool right = f.type == 'N' || f.type == 'F' || f.type == 'M';
        bytes += right ? pad + cell : cell + pad;
    }
    records_.push_back(std::move(bytes));
    return *this;
}

std::string TableBuilder::memo(const std::string& text) {
    assert(memoStyle_ != MemoStyle::None);
    // memo_ holds whole blocks between calls, so its size before the append gives the block where
    // this text starts.
    const uint32_t block = static_cast<uint32_t>(memo_.size() / blockSize_);
    std::string data;
    switch (memoStyle_) {
    case MemoStyle::DBase3:
        data = text + "\x1A\x1A";
        break;
    case MemoStyle::DBase4:
        data = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0') + text;
        // This length counts the eight bytes before the text, so "abc" is stored as 11; the FoxPro
        // case stores 3.
        putLe32(data, 4, static_cast<uint32_t>(text.size() + 8));
        break;
    case MemoStyle::FoxPro:
        data = std::string(8, '\0') + text;
        putBe32(data, 0, 1);
        putBe32(data, 4, static_cast<uint32_t>(text.size()));
        break;
    case MemoStyle::None:
        break;
    }
    // Rounds up to whole blocks: a 60-byte FoxPro text with its 8-byte prefix makes 68 bytes and
    // takes 128.
    data.resize((data.size() + blockSize_ - 1) / blockSize_ * blockSize_, '\0');
    memo_ += data;
    return std::to_string(block);
}

unsigned TableBuilder::recordLength() const {
    unsigned n = 1;
    for (const auto& f : fields_)
        n += f.length;
    return n;
}

// Two fields give 32 + 64 + 1 = 97 bytes, or 360 with the 263 extra bytes of a vfp() version; the
// single byte is the end mark after the descriptors.
unsigned TableBuilder::headerLength() const {
    if (dbase7())
        return 68 + 48 * unsigned(fields_.size()) + 1;
    return 32 + 32 * unsigned(fields_.size()) + 1 + (vfp() ? 263 : 0);
}

std::string TableBuilder::build() const {
    std::string h(headerLength(), '\0');
    h[0] = static_cast<char>(version_);
    h[1] = static_cast<char>(year_);
    h[2] = 1; // a date unlike today's, so that a changed date shows
    h[3] = 2;
    putLe32(h, kCountOffset, static_cast<uint32_t>(records_.size()));
    putLe16(h, kHeaderLengthOffset, static_cast<uint16_t>(headerLength()));
    putLe16(h, kRecordLengthOffset, static_cast<uint16_t>(recordLength()));
    h[28] = static_cast<char>(flags28_);
    h[29] = static_cast<char>(ldid_);
    size_t pos = dbase7() ? 68 : 32;
    // Field data starts at 1 because byte 0 of each row is the deletion mark.
    unsigned offset = 1;
    for (const auto& f : fields_) {
        if (dbase7()) {
            h.replace(pos, std::min<size_t>(f.name.size(), 31), f.name.substr(0, 31));
            h[pos + 32] = f.type;
            h[pos + 33] = static_cast<char>(f.length);
            h[pos + 34] = static_cast<char>(f.decimals);
            pos += 48;
        } else {
            // Cutting the name to ten characters leaves a zero byte before the type; replacing as
            // many bytes as are inserted keeps the header's length.
            h.replace(pos, std::min<size_t>(f.name.size(), 10), f.name.substr(0, 10));
            h[pos + 11] = f.type;
            putLe32(h, pos + 12, offset);
            h[pos + 16] = static_cast<char>(f.length & 0xFF);
            // A character field can be longer than 255: length 300 is stored as 44 in the byte
            // before and 1 here, where other types keep their decimals.
            h[pos + 17] = static_cast<char>(f.type == 'C' ? f.length >> 8 : f.decimals);
            h[pos + 18] = static_cast<char>(f.flags);
            if (f.flags & 0x08) { // autoincrement: next value 1, step 1, as VFP creates it
                h[pos + 19] = 1;
                h[pos + 23] = 1;
            }
            pos += 32;
        }
        offset += f.length;
    }
    h[pos] = 0x0D;
    for (const auto& r : records_)
        h += r;
    if (endMarker_)
        h += '\x1A';
    return h;
}

TableFiles TableBuilder::files() const {
    TableFiles files;
    files.table = build();
    files.memoStyle = memoStyle_;
    if (memoStyle_ == MemoStyle::None)
        return files;
    files.memo = memo_;
    // The image ends on a block boundary, so this is the block the next memo would take: 2 after
    // one DBase3 memo of up to 510 bytes.
    const uint32_t nextFree = static_cast<uint32_t>(memo_.size() / blockSize_);
    if (memoStyle_ == MemoStyle::FoxPro) {
        putBe32(files.memo, 0, nextFree);
        files.memo[6] = static_cast<char>(blockSize_ >> 8);
        files.memo[7] = static_cast<char>(blockSize_ & 0xFF);
    } else {
        putLe32(files.memo, 0, nextFree);
        if (memoStyle_ == MemoStyle::DBase4) {
            files.memo.replace(8, 8, "T       ");
            putLe16(files.memo, 20, static_cast<uint16_t>(blockSize_));
        }
    }
    return files;
}

// The builder gets no fields, since only its memo image is used; the returned block numbers are
// dropped.
std::string dbase3Memo(const std::vector<std::string>& memos) {
    TableBuilder b(MemoStyle::DBase3);
    for (const auto& m : memos)
        (void)b.memo(m);
    return b.files().memo;
}

std::string emptyFoxProMemo() {
    return TableBuilder(MemoStyle::FoxPro).files().memo;
}

} // namespace dbf::test
