#include "TableBuilder.h"

#include <cassert>

namespace reliability {

void putU16(std::string& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void putU32(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putU32BigEndian(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

TableBuilder::TableBuilder(MemoStyle memo)
    : memoStyle_(memo), blockSize_(memo == MemoStyle::FoxPro ? 64 : 512) {
    if (memo != MemoStyle::None)
        memo_.assign(512, '\0');  // header; FoxPro's block size 64 makes it 8 blocks
}

TableBuilder& TableBuilder::field(const std::string& name, char type, uint8_t length,
                                  uint8_t decimals) {
    fields_.push_back({name, type, length, decimals});
    return *this;
}

size_t TableBuilder::recordLength() const {
    size_t length = 1;
    for (const FieldSpec& f : fields_)
        length += f.length;
    return length;
}

TableBuilder& TableBuilder::record(const std::vector<std::string>& values, bool deleted) {
    assert(values.size() == fields_.size());
    std::string bytes(1, deleted ? '*' : ' ');
    for (size_t i = 0; i < fields_.size(); ++i) {
        const FieldSpec& f = fields_[i];
        std::string v = values[i].substr(0, f.length);
        std::string pad(f.length - v.size(), ' ');
        bool right = f.type == 'N' || f.type == 'F' || f.type == 'M';
        bytes += right ? pad + v : v + pad;
    }
    records_.push_back(bytes);
    return *this;
}

std::string TableBuilder::memo(const std::string& text) {
    assert(memoStyle_ != MemoStyle::None);
    const uint32_t block = static_cast<uint32_t>(memo_.size() / blockSize_);
    std::string data;
    switch (memoStyle_) {
    case MemoStyle::DBase3:
        data = text + "\x1A\x1A";
        break;
    case MemoStyle::DBase4:
        data = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0') + text;
        putU32(data, 4, static_cast<uint32_t>(text.size() + 8));
        break;
    case MemoStyle::FoxPro:
        data = std::string(8, '\0') + text;
        putU32BigEndian(data, 0, 1);
        putU32BigEndian(data, 4, static_cast<uint32_t>(text.size()));
        break;
    case MemoStyle::None:
        break;
    }
    data.resize((data.size() + blockSize_ - 1) / blockSize_ * blockSize_, '\0');
    memo_ += data;
    return std::to_string(block);
}

TableFiles TableBuilder::build() const {
    std::string h(32, '\0');
    uint8_t version = 0x03;
    if (memoStyle_ == MemoStyle::DBase3)
        version = 0x83;
    else if (memoStyle_ == MemoStyle::DBase4)
        version = 0x8B;
    else if (memoStyle_ == MemoStyle::FoxPro)
        version = 0xF5;
    h[0] = static_cast<char>(version);
    h[1] = 126;  // 2026-12-18
    h[2] = 12;
    h[3] = 18;
    putU32(h, kCountOffset, static_cast<uint32_t>(records_.size()));
    putU16(h, kHeaderLengthOffset, static_cast<uint16_t>(headerLength()));
    putU16(h, kRecordLengthOffset, static_cast<uint16_t>(recordLength()));
    h[29] = 0x03;  // Windows ANSI, so no test depends on the code page guess
    for (const FieldSpec& f : fields_) {
        std::string d(32, '\0');
        d.replace(0, std::min<size_t>(f.name.size(), 10), f.name.substr(0, 10));
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        h += d;
    }
    h += '\x0D';
    for (const std::string& r : records_)
        h += r;
    h += '\x1A';

    TableFiles files;
    files.table = std::move(h);
    files.memoStyle = memoStyle_;
    if (memoStyle_ != MemoStyle::None) {
        files.memo = memo_;
        const uint32_t nextFree = static_cast<uint32_t>(memo_.size() / blockSize_);
        if (memoStyle_ == MemoStyle::FoxPro) {
            putU32BigEndian(files.memo, 0, nextFree);
            files.memo[6] = static_cast<char>(blockSize_ >> 8);
            files.memo[7] = static_cast<char>(blockSize_ & 0xFF);
        } else {
            putU32(files.memo, 0, nextFree);
            if (memoStyle_ == MemoStyle::DBase4) {
                files.memo.replace(8, 8, "T       ");
                putU16(files.memo, 20, static_cast<uint16_t>(blockSize_));
            }
        }
    }
    return files;
}

}  // namespace reliability
