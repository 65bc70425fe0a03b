// SPDX-License-Identifier: MIT
// Opening a table, its structure, and reading records and values.
#include "Table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "Bytes.h"
#include "DatabaseContainer.h"
#include "FieldCodec.h"
#include "FileNames.h"
#include "Format.h"
#include "TableImpl.h"
#include "index/IndexDiscovery.h"

namespace dbf {
namespace {

// The code page guess reads this many blocks of records, each about this long, and at most
// this many memos, each cut to a length.
constexpr uint32_t SampleBlocks = 16;
constexpr uint32_t SampleBlockBytes = 4096;
constexpr size_t SampleMemos = 16;
constexpr size_t SampleMemoBytes = 4096;
constexpr size_t CpgReadLimit = 256;
constexpr uint32_t ContainerRecordsChecked = 64;
// An open reads this much of the file's start at once: the header of up to about 120 fields.
constexpr size_t StartReadBytes = 4096;

// Text converted from bytes cut off anywhere: a character split by the cut comes out as
// replacement characters at the end, which the whole text does not have there. Dropping
// them (and any that the page itself made there) leaves a start of the whole text.
void dropSplitCharacter(std::string& utf8) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD
    while (utf8.ends_with(replacement))
        utf8.resize(utf8.size() - replacement.size());
}

// A broken iconv is found before a table that needs it is trusted: iconv itself before the
// first table whose page goes through it, its DOS page before the first that may read that.
Status engineSelfTest(CodePage::SelfTest check) {
    if (CodePage::selfTest(check).ok())
        return {};
    return Status::error(ErrorKind::NotSupported, code::EngineStart, "",
                         msg::engineStart(code::EngineStart));
}

bool canFallBackToReadOnly(const Status& s) {
    return s.kind() == ErrorKind::ReadOnly || s.code() == code::AccessDenied;
}

// dBASE 7 names its language driver ("DB437US0", "DBWINUS0") instead of relying on byte 29.
std::optional<std::string> codePageOfDriverName(std::string_view name) {
    if (name.size() < 5 || name.substr(0, 2) != "DB")
        return std::nullopt;
    if (name.substr(2, 3) == "WIN")
        return "CP1252";
    std::string digits;
    for (size_t i = 2; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i)
        digits += name[i];
    if (digits.size() < 3)
        return std::nullopt;
    return "CP" + digits;
}

} // namespace

// Companion files sit beside the table; other programs write their names in any case
// (KUNDEN.DBT beside kunden.dbf), so they are matched case-insensitively.
class Companions {
public:
    Companions(FileSystem& fs, const std::string& path) : parts_(partsOf(path)) {
        auto names = fs.list(parts_.folder);
        if (names)
            names_ = std::move(names).value();
    }
    std::optional<std::string> find(const std::string& extension) const {
        const std::string wanted = lowerCase(parts_.base + extension);
        for (const auto& n : names_) // folders may hold thousands of names
            if (n.size() == wanted.size() && lowerCase(n) == wanted)
                return join(n);
        return std::nullopt;
    }
    std::string expected(const std::string& extension) const {
        return join(parts_.base + extension);
    }
    const std::vector<std::string>& names() const { return names_; }
    std::vector<std::string> takeNames() { return std::move(names_); }

private:
    std::string join(const std::string& name) const { return inFolder(parts_.folder, name); }
    PathParts parts_;
    std::vector<std::string> names_;
};

// Re-reads the main header and the file size, and takes the count they give.
Status Table::Impl::loadCount() {
    auto size = file->size();
    if (!size)
        return size.status();
    auto n = file->readAt(0, header, sizeof header);
    if (!n)
        return n.status();
    if (*n < sizeof header)
        return corrupt(code::ShortFile, path, msg::fileTooShort(*size));
    takeCount(*size);
    return {};
}

// The record count is decided here, once: the smaller of the header's count and the whole
// records a file of `size` bytes holds. A larger header count comes from a writer that died
// before writing its records; a smaller one from a writer that died before updating the
// header, or from bytes after the 0x1A marker. In both cases only records that are both
// counted and present are shown.
void Table::Impl::takeCount(uint64_t size) {
    headerCount = dbase2 ? bytes::le16(header + format::DBase2OffRecordCount)
                         : bytes::le32(header + format::OffRecordCount);
    uint64_t present = size > headerLength ? (size - headerLength) / recordLength : 0;
    count = static_cast<uint32_t>(std::min<uint64_t>(headerCount, present));
}

// Reads the field descriptors. Fails with Corrupt for a type byte beyond printable ASCII, a
// header without its terminator, or fields longer than the record.
Status Table::Impl::parseFields(const std::string& head) {
    auto scan = scanDescriptors(head);
    if (!scan)
        return scan.status();
    const RecordWidth width = widthOf(scan->found);
    // Descriptors that fill the header without a terminator (GIS writers that end it with
    // 0x0A, 0x00 or nothing) are a table when their lengths add up to the record.
    const bool endsWithoutTerminator =
        std::all_of(head.begin() + scan->end, head.begin() + headerLength,
                    [](char c) { return c == '\n' || c == '\0'; });
    if (!scan->terminated && (width.bytes != recordLength || !endsWithoutTerminator))
        return corrupt(code::BadHeader, path, msg::noDescriptorTerminator());
    if (width.bytes > recordLength)
        return corrupt(code::BadField, path,
                       msg::fieldsLongerThanRecord(width.bytes, recordLength));
    placeFields(std::move(scan->found), width.highBytes);
    if (dialect == Dialect::VisualFoxPro)
        assignNullBits();
    return {};
}

// Count fields by scanning for the terminator: header lengths include NUL padding
// (Clipper), the VFP backlink and gaps, so dividing the header length is wrong.
Result<Table::Impl::DescriptorScan> Table::Impl::scanDescriptors(const std::string& head) const {
    const bool dbase7 = dialect == Dialect::DBase7;
    const size_t size = dbase7 ? format::Descriptor48.size : format::Descriptor32.size;
    DescriptorScan scan;
    scan.end = dbase7 ? format::DBase7HeaderSize : format::MainHeaderSize;
    while (scan.end < headerLength) {
        if (head[scan.end] == format::DescriptorTerminator) {
            scan.terminated = true;
            break;
        }
        if (scan.end + size > headerLength)
            break;
        const int number = static_cast<int>(scan.found.size()) + 1;
        auto descriptor = parseDescriptor(head.data() + scan.end, number);
        if (!descriptor)
            return descriptor.status();
        descriptor->at = scan.end;
        scan.found.push_back(std::move(descriptor).value());
        scan.end += size;
    }
    return scan;
}

// Field descriptor `number` (1-based) at `p`; its offset is placed later.
Result<Table::Impl::Descriptor> Table::Impl::parseDescriptor(const char* p, int number) const {
    const bool vfp = dialect == Dialect::VisualFoxPro;
    const format::DescriptorLayout& d =
        dialect == Dialect::DBase7 ? format::Descriptor48 : format::Descriptor32;
    Field f;
    std::string name(p, strnlen(p, d.nameSize));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    f.name = name;
    f.type = p[d.type];
    auto typeByte = static_cast<uint8_t>(f.type);
    if (typeByte < 0x21 || typeByte > 0x7E)
        return corrupt(code::BadField, path, msg::badFieldType(number, typeByte));
    f.length = static_cast<uint8_t>(p[d.length]);
    f.decimals = static_cast<uint8_t>(p[d.decimals]);
    uint8_t flags = vfp ? static_cast<uint8_t>(p[format::OffVfpFieldFlags]) : 0;
    f.kind = fieldKindOf(f.type, dialect, f.length, flags);
    // The VFP "binary" flag on C and V only turns off code page translation in VFP;
    // the text is still text (written in the table's code page by its programs).
    f.binary = f.kind == FieldKind::Varbinary;
    f.nullable = (flags & format::VfpFlagNullable) != 0;
    // VFP counts up only integer fields; the flag on any other field means nothing.
    f.autoIncrement =
        f.kind == FieldKind::AutoIncrement ||
        (vfp && (flags & format::VfpFlagAutoIncrement) && f.kind == FieldKind::Integer);
    f.writable = f.kind != FieldKind::Unknown && !f.autoIncrement;
    const bool isNullFlags = vfp && f.type == '0' && lowerCase(f.name) == "_nullflags";
    if (isNullFlags) {
        f.nullable = false;
        f.writable = true;
    }
    return Descriptor{std::move(f), 0, isNullFlags};
}

// Clipper and FoxPro keep the high byte of long C lengths in the decimals byte, but some
// writers put decimals into a C field's byte: the reading whose lengths add up holds.
Table::Impl::RecordWidth Table::Impl::widthOf(const std::vector<Descriptor>& found) const {
    const bool dbase7 = dialect == Dialect::DBase7;
    uint64_t plain = 1, clipper = 1; // the deletion flag is byte 0
    for (const auto& d : found) {
        plain += d.field.length;
        clipper += d.field.length + (!dbase7 && d.field.type == 'C' ? 256u * d.field.decimals : 0);
    }
    const bool highBytes = clipper != plain && (clipper == recordLength ||
                                                (plain != recordLength && clipper <= recordLength));
    return {highBytes ? clipper : plain, highBytes};
}

// Gives the fields their offsets and keeps them, the hidden _NullFlags field apart.
void Table::Impl::placeFields(std::vector<Descriptor> found, bool highBytes) {
    uint32_t offset = 1; // the deletion flag is byte 0
    for (auto& [f, at, isNullFlags] : found) {
        if (highBytes && f.type == 'C') {
            f.length += 256u * f.decimals;
            f.decimals = 0;
        }
        f.offset = offset;
        offset += f.length;
        if (isNullFlags) {
            nullFlags = f;
            continue;
        }
        if (dialect == Dialect::VisualFoxPro && f.autoIncrement)
            autoIncrements.push_back({fields.size(), at + format::OffVfpNextValue});
        fields.push_back(std::move(f));
    }
}

// Bits in _NullFlags: each V/Q field takes a "shorter" bit, each nullable field a null bit,
// in field order (a nullable V field takes both, length bit first).
void Table::Impl::assignNullBits() {
    int bits = 0;
    for (auto& f : fields) {
        if (f.kind == FieldKind::Varchar || f.kind == FieldKind::Varbinary)
            f.lengthBit = bits++;
        if (f.nullable)
            f.nullBit = bits++;
    }
    uint32_t needed = static_cast<uint32_t>((bits + 7) / 8);
    uint32_t stored = nullFlags ? nullFlags->length : 0;
    if (needed != stored && (bits > 0 || nullFlags))
        restrict(msg::nullFlagsMismatch(stored, needed));
}

// dBASE II shares the version byte 0x02 with FoxBASE; its layout is taken only when its
// descriptors add up to its record length.
bool Table::Impl::parseDBase2(const std::string& head) {
    if (head.size() < format::DBase2HeaderSize)
        return false;
    const uint32_t length = bytes::le16(head.data() + format::DBase2OffRecordLength);
    std::vector<Field> found;
    uint32_t offset = 1;
    for (size_t pos = format::DBase2FirstDescriptor;; pos += format::DBase2DescriptorSize) {
        if (pos >= format::DBase2HeaderSize)
            return false;
        if (head[pos] == format::DescriptorTerminator)
            break;
        if (pos + format::DBase2DescriptorSize > format::DBase2HeaderSize)
            return false;
        const char* p = head.data() + pos;
        Field f;
        f.name.assign(p, strnlen(p, 11));
        f.type = p[format::DBase2OffType];
        if (f.type != 'C' && f.type != 'N' && f.type != 'L')
            return false;
        f.length = static_cast<uint8_t>(p[format::DBase2OffLength]);
        f.decimals = static_cast<uint8_t>(p[format::DBase2OffDecimals]);
        f.kind = fieldKindOf(f.type, Dialect::FoxBase, f.length, 0);
        f.offset = offset;
        f.writable = false;
        offset += f.length;
        found.push_back(std::move(f));
    }
    if (found.empty() || offset != length)
        return false;
    dbase2 = true;
    fields = std::move(found);
    headerLength = static_cast<uint32_t>(format::DBase2HeaderSize);
    recordLength = length;
    restrict(msg::dbase2ReadOnly());
    return true;
}

void Table::Impl::findMemo(const Companions& companions, OpenMode mode) {
    if (std::none_of(fields.begin(), fields.end(),
                     [](const Field& f) { return isMemoKind(f.kind); }))
        return;
    const bool fox = dialect == Dialect::VisualFoxPro || dialect == Dialect::FoxPro2 ||
                     dialect == Dialect::FoxBase;
    // A VFP database container keeps its memos in a .dct, laid out as an .fpt.
    const char* first = databaseContainer ? ".dct" : fox ? ".fpt" : ".dbt";
    const char* second = databaseContainer ? ".fpt" : fox ? ".dbt" : ".fpt";
    std::optional<std::string> found = companions.find(first);
    if (!found)
        found = companions.find(second);
    if (!found) {
        // The table stays readable: its other fields are shown, memo cells say what is
        // missing, and nothing is written (a record written now would lose its memos).
        memoProblem = msg::memoFileMissingCell();
        restrict(msg::memoFileMissing(companions.expected(first)));
        return;
    }
    auto opened = openOrReadOnly(*found, mode);
    if (!opened) {
        memoProblem = msg::memoUnreadableCell();
        restrict(opened.status().detail());
        return;
    }
    const std::string extension = lowerCase(found->substr(found->size() - 4));
    MemoLayout layout = extension == ".fpt" || extension == ".dct" ? MemoLayout::FoxPro
                        : version == 0x83                          ? MemoLayout::DBase3
                                                                   : MemoLayout::DBase4;
    auto m = MemoFile::open(std::move(opened).value(), layout);
    if (!m) {
        memoProblem = msg::memoUnreadableCell();
        restrict(m.status().detail());
        return;
    }
    memo = std::move(m).value();
}

Status Table::Impl::decideCodePage(const Companions& companions, const std::string& head) {
    if (!codePageOverride.empty()) {
        auto named = CodePage::named(codePageOverride);
        if (!named)
            return named.status().withFile(path);
        codePage = std::move(named).value();
        return {};
    }
    std::optional<std::string> cpg;
    if (auto name = companions.find(".cpg")) {
        // One we cannot read (a FIFO, no permission) is passed over; text written now could
        // be in another code page than the one it names, so nothing is written.
        auto f = fs->open(*name, OpenMode::ReadOnly);
        std::string text(CpgReadLimit, '\0');
        auto n = f ? (*f)->readAt(0, text.data(), text.size()) : Result<size_t>(f.status());
        if (n) {
            text.resize(*n);
            cpg = text;
        } else {
            restrict(msg::codePageFileUnreadable(*name, n.status().detail()));
        }
    }
    if (!cpg && dialect == Dialect::DBase7) {
        std::string driver(
            head.data() + format::DBase7DriverNameOffset,
            strnlen(head.data() + format::DBase7DriverNameOffset, format::DBase7DriverNameSize));
        if (auto name = codePageOfDriverName(driver)) {
            if (auto cp = CodePage::named(*name)) {
                codePage = *cp;
                return {};
            }
        }
    }
    // dBASE II has no language driver byte: byte 29 lies inside its field descriptors.
    const auto languageDriver =
        dbase2 ? uint8_t{0} : static_cast<uint8_t>(header[format::OffLanguageDriver]);
    codePage = CodePage::forTable(languageDriver, cpg, {});
    if (!codePage.declared()) {
        DBF_TRY(engineSelfTest(CodePage::SelfTest::Dos)); // a guess reads the text as DOS too
        codePage = CodePage::forTable(languageDriver, cpg, textSample());
    }
    return {};
}

// Text for guessing the code page: the text fields of a few blocks of records spread over the
// table (non-ASCII text may start only far into it), and the text memos of those records, up
// to a bound. Trailing blanks are dropped; each block and each memo is one piece.
std::vector<std::string> Table::Impl::textSample(const Record* changed) const {
    std::vector<std::string> pieces;
    const uint32_t records = count + (changed && changed->number == 0 ? 1 : 0);
    const uint32_t changedNumber = !changed ? 0 : changed->number == 0 ? records : changed->number;
    const uint32_t perBlock = std::max<uint32_t>(1, SampleBlockBytes / recordLength);
    const uint32_t blocks = records == 0 ? 0 : (records - 1) / perBlock + 1;
    const uint32_t taken = std::min(blocks, SampleBlocks);
    size_t memos = 0;
    std::string bytes;
    for (uint32_t i = 0; i < taken; ++i) {
        // Evenly spread, the first and the last block among them.
        const uint64_t block = taken == 1 ? 0 : uint64_t(i) * (blocks - 1) / (taken - 1);
        const uint32_t first = static_cast<uint32_t>(block * perBlock + 1);
        const uint32_t n = std::min(perBlock, records - first + 1);
        bytes.resize(uint64_t(n) * recordLength);
        auto got = file->readAt(recordOffset(first), bytes.data(), bytes.size());
        if (!got)
            continue;
        bytes.resize(*got - *got % recordLength);
        if (changedNumber >= first && changedNumber < first + n) {
            const size_t at = uint64_t(changedNumber - first) * recordLength;
            bytes.resize(std::max(bytes.size(), at + recordLength));
            bytes.replace(at, recordLength, changed->bytes);
        }
        std::string text;
        for (size_t r = 0; r + recordLength <= bytes.size(); r += recordLength) {
            const Record* staged = first + r / recordLength == changedNumber ? changed : nullptr;
            for (size_t index = 0; index < fields.size(); ++index) {
                const Field& f = fields[index];
                std::string_view cell(bytes.data() + r + f.offset, f.length);
                if ((f.kind == FieldKind::Character || f.kind == FieldKind::Varchar) && !f.binary) {
                    while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\0'))
                        cell.remove_suffix(1);
                    (text += cell) += '\n';
                } else if (f.kind == FieldKind::Memo && memos < SampleMemos) {
                    std::string data = sampledMemo(f, index, cell, staged);
                    if (!data.empty()) {
                        data.resize(std::min(data.size(), SampleMemoBytes));
                        pieces.push_back(std::move(data));
                        ++memos;
                    }
                }
            }
        }
        pieces.push_back(std::move(text));
    }
    return pieces;
}

// A memo's text for the sample: the one staged in `staged` (a record about to be written),
// else what the memo file holds; "" when there is none or it cannot be read.
std::string Table::Impl::sampledMemo(const Field& f, size_t index, std::string_view cell,
                                     const Record* staged) const {
    if (staged)
        if (auto it = staged->pendingMemos.find(index); it != staged->pendingMemos.end())
            return it->second;
    const auto block = memoBlockOf(f, cell);
    if (!block || !memo)
        return {};
    // Only what the sample keeps: a memo may run into gigabytes of a damaged file.
    auto data = memo->read(*block, SampleMemoBytes);
    return data ? std::move(data).value() : std::string();
}

// Other programs name their files .dbc too (compressed tables among them): their header may
// pass for a table's, but what follows is no records with deletion flags.
Status Table::Impl::checkContainerRecords() const {
    const uint32_t n = std::min<uint32_t>(count, ContainerRecordsChecked);
    std::string bytes(uint64_t(n) * recordLength, '\0');
    auto got = file->readAt(headerLength, bytes.data(), bytes.size());
    if (!got)
        return got.status();
    for (size_t at = 0; at + recordLength <= *got; at += recordLength)
        if (bytes[at] != format::ActiveFlag && bytes[at] != format::DeletedFlag)
            return corrupt(code::NotATable, path, msg::containerWithoutRecords());
    return {};
}

// A Visual FoxPro table of a database container names it after its field descriptors; the
// container may give its fields long names, which only index expressions use: it is read when
// they are first asked for.
void Table::Impl::findBacklink(const std::string& head) {
    if (dialect != Dialect::VisualFoxPro || databaseContainer)
        return;
    const size_t terminator =
        format::MainHeaderSize + format::Descriptor32.size * (fields.size() + (nullFlags ? 1 : 0));
    if (terminator >= head.size() || head[terminator] != format::DescriptorTerminator)
        return;
    std::string_view backlink =
        std::string_view(head).substr(terminator + 1, format::VfpBacklinkSize);
    containerBacklink = backlink.substr(0, backlink.find('\0'));
}

const std::vector<std::string>& Table::Impl::longFieldNames() const {
    std::call_once(longNamesRead, [this] {
        if (!containerBacklink.empty())
            longNames = containerFieldNames(*fs, path, containerBacklink, fields);
    });
    return longNames;
}

void Table::Impl::checkWritable(const Companions& companions) {
    if (dbase2)
        return; // read-only already; its header has none of these bytes
    // A database container's structural index (.dcx) is not kept current yet.
    if (header[format::OffFlags] & format::FlagStructuralIndex) {
        if (auto index = companions.find(".dcx"))
            restrict(msg::indexNotMaintained(*index));
    }
    if (header[format::OffEncrypted] != 0 || isEncryptedVersion(version))
        restrict(msg::encrypted());
    if (header[format::OffTransaction] != 0)
        restrict(msg::transactionOpen());
    for (const auto& f : fields)
        if (f.kind == FieldKind::AutoIncrement)
            restrict(msg::autoIncrementField(f.name));
        else if (!f.writable && !f.autoIncrement)
            restrict(msg::unwritableField(f.name, f.type));
}

Result<std::unique_ptr<Table>> Table::open(FileSystem& fs, const std::string& path,
                                           OpenOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->fs = &fs;
    impl->path = path;
    impl->databaseContainer = lowerCase(path).ends_with(".dbc");
    impl->codePageOverride = options.codePage;
    auto mode = impl->openFile(options.readOnly, options.exclusive);
    if (!mode)
        return mode.status();
    std::string start;
    auto size = impl->readStart(start);
    if (!size)
        return size.status();
    if (impl->version == format::DBase2Version && start.size() >= format::DBase2HeaderSize) {
        std::string head = start.substr(0, format::DBase2HeaderSize);
        if (impl->parseDBase2(head))
            return Impl::finishOpen(std::move(impl), *mode, head, *size);
    }
    auto head = impl->readHead(*size, std::move(start));
    if (!head)
        return head.status();
    DBF_TRY(impl->parseFields(*head));
    return Impl::finishOpen(std::move(impl), *mode, *head, *size);
}

// Opens `name` in `mode`; one that cannot be written is opened read-only instead, `mode`
// then says so and the table stays read-only.
Result<std::unique_ptr<File>> Table::Impl::openOrReadOnly(const std::string& name, OpenMode& mode) {
    auto opened = fs->open(name, mode);
    if (!opened && mode == OpenMode::ReadWrite && canFallBackToReadOnly(opened.status())) {
        mode = OpenMode::ReadOnly;
        restrict(msg::notWritableFile());
        opened = fs->open(name, mode);
    }
    return opened;
}

// Opens the table's file and announces a shared open (or takes the table to itself); returns
// the mode it is open in.
Result<OpenMode> Table::Impl::openFile(bool readOnly, bool exclusive) {
    OpenMode mode = readOnly ? OpenMode::ReadOnly : OpenMode::ReadWrite;
    auto opened = openOrReadOnly(path, mode);
    if (!opened)
        return opened.status();
    if (readOnly)
        restrict(msg::openedReadOnly());
    file = std::move(opened).value();
    // Announce a shared open, and respect a program that has the table to itself.
    DBF_TRY(file->lockOpen(exclusive));
    return mode;
}

// Reads the start of the file in one read: the main header and, in nearly every table, the
// field descriptors after it (the bytes beyond them are the first records, which the window
// reads next). Takes the dialect the version byte names; returns the file's size. Fails with
// Corrupt for a file too short or a version byte of no table.
Result<uint64_t> Table::Impl::readStart(std::string& start) {
    auto size = file->size();
    if (!size)
        return size.status();
    if (*size < format::MainHeaderSize)
        return corrupt(code::ShortFile, path, msg::fileTooShort(*size));
    start.resize(std::min<uint64_t>(*size, StartReadBytes));
    auto n = file->readAt(0, start.data(), start.size());
    if (!n)
        return n.status();
    if (*n < format::MainHeaderSize)
        return corrupt(code::ShortFile, path, msg::fileTooShort(*n));
    start.resize(*n);
    std::memcpy(header, start.data(), sizeof header);
    version = static_cast<uint8_t>(header[0]);
    auto named = dialectOfVersion(version);
    if (!named)
        return corrupt(code::NotATable, path, msg::notATable(version));
    dialect = *named;
    return size;
}

// The header with the field descriptors, once its lengths are checked against the file of
// `size` bytes; `start` is the start of the file as read, the rest of a longer header is read.
Result<std::string> Table::Impl::readHead(uint64_t size, std::string start) {
    headerLength = bytes::le16(header + format::OffHeaderLength);
    recordLength = bytes::le16(header + format::OffRecordLength);
    const uint32_t minHeader = static_cast<uint32_t>(
        (dialect == Dialect::DBase7 ? format::DBase7HeaderSize : format::MainHeaderSize) + 1);
    if (recordLength == 0)
        return corrupt(code::BadHeader, path, msg::recordLengthZero());
    if (headerLength < minHeader)
        return corrupt(code::BadHeader, path, msg::headerTooShort(headerLength, minHeader));
    if (headerLength > size)
        return corrupt(code::BadHeader, path, msg::headerBeyondFile(headerLength, size));
    std::string head = std::move(start);
    const size_t read = std::min<size_t>(head.size(), headerLength);
    head.resize(headerLength);
    if (read == headerLength)
        return head;
    auto n = file->readAt(read, head.data() + read, headerLength - read);
    if (!n)
        return n.status();
    if (read + *n < headerLength)
        return corrupt(code::ShortFile, path, msg::headerBeyondFile(headerLength, size));
    return head;
}

Result<std::unique_ptr<Table>> Table::Impl::finishOpen(std::unique_ptr<Impl> impl, OpenMode mode,
                                                       const std::string& head, uint64_t size) {
    impl->takeCount(size);
    impl->layout = impl->layoutOf(head);
    if (impl->databaseContainer)
        DBF_TRY(impl->checkContainerRecords());
    impl->geometry = TableGeometry{
        impl->dialect, impl->headerLength, impl->recordLength,
        !impl->dbase2 && (impl->header[format::OffFlags] & format::FlagStructuralIndex) != 0};
    Companions companions(*impl->fs, impl->path);
    impl->findMemo(companions, mode);
    DBF_TRY(impl->decideCodePage(companions, head));
    if (impl->codePage.throughIconv())
        DBF_TRY(engineSelfTest(CodePage::SelfTest::Iconv));
    if (impl->codePage.name() == "CP850")
        DBF_TRY(engineSelfTest(CodePage::SelfTest::Dos));
    // Names are ASCII by the rules, but some writers store them in the table's code page.
    for (auto& f : impl->fields)
        f.name = impl->codePage.toUtf8(f.name);
    impl->findBacklink(head);
    impl->checkWritable(companions);
    impl->indexMode = mode;
    impl->folderNames = companions.takeNames();
    return std::unique_ptr<Table>(new Table(std::move(impl)));
}

Table::Table(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    *impl_->self = this;
}
Table::~Table() {
    *impl_->self = nullptr;
}

const std::string& Table::path() const {
    return impl_->path;
}
bool Table::hasProductionIndex() const {
    return impl_->geometry.structuralIndex;
}
Dialect Table::dialect() const {
    return impl_->dialect;
}
uint8_t Table::versionByte() const {
    return impl_->version;
}
const CodePage& Table::codePage() const {
    return impl_->codePage;
}
const std::vector<Field>& Table::fields() const {
    return impl_->fields;
}
const std::vector<std::string>& Table::longFieldNames() const {
    return impl_->longFieldNames();
}
uint32_t Table::recordCount() const {
    return impl_->count;
}
uint32_t Table::headerRecordCount() const {
    return impl_->headerCount;
}
uint32_t Table::recordLength() const {
    return impl_->recordLength;
}
bool Table::canModify() const {
    impl_->findIndexesOnce();
    return impl_->readOnlyReason.empty();
}
const std::string& Table::readOnlyReason() const {
    impl_->findIndexesOnce();
    return impl_->readOnlyReason;
}

int Table::fieldIndex(const std::string& name) const {
    const std::string wanted = lowerCase(name);
    for (size_t i = 0; i < impl_->fields.size(); ++i)
        if (lowerCase(impl_->fields[i].name) == wanted)
            return static_cast<int>(i);
    return -1;
}

Status Table::readBlock(uint32_t first, uint32_t count, std::string& bytes) const {
    return impl_->readBlock(first, count, bytes);
}

Status Table::Impl::readBlock(uint32_t first, uint32_t count, std::string& bytes) const {
    const Impl& t = *this;
    if (count == 0) {
        bytes.clear();
        return {};
    }
    if (first < 1 || first > t.count || count > t.count - first + 1)
        return corrupt(code::BadRecord, t.path,
                       msg::recordOutOfRange(first < 1 ? first : first + count - 1, t.count));
    bytes.resize(uint64_t(count) * t.recordLength);
    auto n = t.file->readAt(t.recordOffset(first), bytes.data(), bytes.size());
    if (!n)
        return n.status();
    if (*n < bytes.size())
        return corrupt(code::BadRecord, t.path,
                       msg::recordTruncated(first + static_cast<uint32_t>(*n / t.recordLength)));
    return {};
}

Result<Record> Table::read(uint32_t number) const {
    Record r;
    r.number = number;
    DBF_TRY(readBlock(number, 1, r.bytes));
    return r;
}

Result<std::string> Table::deletionFlags(uint32_t first, uint32_t count) const {
    if (count > 0 && (first < 1 || first > impl_->count || count > impl_->count - first + 1))
        return corrupt(code::BadRecord, impl_->path, msg::recordOutOfRange(first, impl_->count));
    const uint32_t perBlock = std::max<uint32_t>(1, ScanBlockBytes / impl_->recordLength);
    std::string flags;
    flags.reserve(count);
    std::string block;
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(perBlock, count - done);
        DBF_TRY(readBlock(first + done, n, block));
        for (uint32_t i = 0; i < n; ++i)
            flags += block[uint64_t(i) * impl_->recordLength];
        done += n;
    }
    return flags;
}

Status Table::Impl::decode(const Record& record, size_t index, Value& out) const {
    const Field& f = fields[index];
    const std::string_view flags = nullFlagsOf(record.bytes);
    if (bit(flags, f.nullBit)) {
        out = Null{};
        return {};
    }
    std::string_view cell(record.bytes.data() + f.offset, f.length);
    if (!isMemoKind(f.kind)) {
        decodeCell(f, cell, codePage, dialect, bit(flags, f.lengthBit), out);
        return {};
    }

    return decodeMemo(record, index, MemoShownLimit, LongerMemo::Marker, out);
}

Status Table::Impl::decodeMemo(const Record& record, size_t index, uint64_t limit,
                               LongerMemo longerAs, Value& out) const {
    const Field& f = fields[index];
    std::string data;
    bool longer = false;
    if (auto pending = record.pendingMemos.find(index); pending != record.pendingMemos.end()) {
        data = pending->second;
        if (longerAs == LongerMemo::Start && data.size() > limit) {
            data.resize(limit);
            longer = true;
        }
    } else {
        auto block = memoBlockOf(f, std::string_view(record.bytes).substr(f.offset, f.length));
        if (!block) {
            out = Null{};
            return {};
        }
        if (!memo) {
            out = Raw{memoProblem};
            return {};
        }
        auto read = memo->read(*block, limit, &longer);
        if (!read) {
            if (read.status().kind() != ErrorKind::Corrupt)
                return read.status();
            out = Raw{msg::memoUnreadableCell()};
            return {};
        }
        if (longer && longerAs == LongerMemo::Marker) {
            out = Raw{msg::memoTooLongCell(MemoShownLimit), true};
            return {};
        }
        data = std::move(read).value();
    }
    if (f.kind == FieldKind::BinaryMemo) {
        out = Binary{std::move(data)};
        return {};
    }
    setText(out, data, codePage);
    if (longer)
        dropSplitCharacter(std::get<Text>(out).utf8);
    return {};
}

Result<Value> Table::value(const Record& record, size_t index) const {
    DBF_TRY(impl_->checkCell(record, index));
    Value out;
    DBF_TRY(impl_->decode(record, index, out));
    return out;
}

Result<bool> Table::storedMemoText(std::string_view record, size_t index, MemoWindow& window,
                                   std::string_view& bytes) const {
    const Impl& t = *impl_;
    DBF_TRY(t.checkCell(record, index));
    const Field& f = t.fields[index];
    if (f.kind != FieldKind::Memo || !t.memo || t.isNull(record, index))
        return false;
    const auto block = memoBlockOf(f, record.substr(f.offset, f.length));
    if (!block)
        return false;
    bool longer = false;
    auto read = t.memo->view(*block, MemoShownLimit, longer, window);
    if (!read)
        return read.status().kind() == ErrorKind::Corrupt ? Result<bool>(false) : read.status();
    if (longer)
        return false;
    bytes = *read;
    return true;
}

Result<Value> Table::memoStart(const Record& record, size_t index, size_t maxBytes) const {
    const Impl& t = *impl_;
    DBF_TRY(t.checkMemoCell(record, index));
    if (t.isNull(record, index))
        return Value(Null{});
    Value out;
    DBF_TRY(t.decodeMemo(record, index, maxBytes, Impl::LongerMemo::Start, out));
    return out;
}

namespace {

// Text memo pieces to UTF-8. A piece is converted up to its last byte below 0x40, which no
// multi-byte page (UTF-8, the Asian double-byte pages) uses inside a character; the rest waits
// for the next piece. Blanks at the end of what came so far wait too, as a count, so that
// the memo's trailing blanks are dropped however many pieces they fill (a dBASE III memo
// without its end marker runs into the file's zero-filled tail).
class MemoTextPieces {
public:
    MemoTextPieces(const CodePage& page, const Table::MemoSink& sink) : page_(page), sink_(sink) {}

    Status add(std::string_view bytes) {
        carry_.append(bytes);
        size_t cut = carry_.size();
        while (cut > 0 && static_cast<unsigned char>(carry_[cut - 1]) >= 0x40)
            --cut;
        // A long run without such a byte (more than a piece of ideographs): converted as it
        // is, a character perhaps split there, so that what waits stays bounded.
        if (cut == 0 && carry_.size() > MemoPieceBytes)
            cut = carry_.size();
        const Status s = convert(std::string_view(carry_).substr(0, cut));
        carry_.erase(0, cut);
        return s;
    }
    // The rest; trailing blanks stay dropped.
    Status finish() {
        const Status s = convert(carry_);
        carry_.clear();
        return s;
    }

private:
    Status convert(std::string_view bytes) {
        const std::string_view text = trimmedRight(bytes);
        if (!text.empty()) {
            DBF_TRY(putBlanks());
            page_.toUtf8(text, utf8_);
            DBF_TRY(sink_(utf8_));
        }
        for (std::string_view rest = bytes.substr(text.size()); !rest.empty();) {
            const char c = rest.front();
            const size_t run = std::min(rest.find_first_not_of(c), rest.size());
            if (!blanks_.empty() && blanks_.back().first == c)
                blanks_.back().second += run;
            else
                blanks_.emplace_back(c, run);
            rest.remove_prefix(run);
        }
        return {};
    }
    // Blanks followed by text: they belong to the memo after all.
    Status putBlanks() {
        for (auto [c, count] : blanks_) {
            for (uint64_t left = count; left > 0;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, MemoPieceBytes));
                utf8_.assign(n, c);
                DBF_TRY(sink_(utf8_));
                left -= n;
            }
        }
        blanks_.clear();
        return {};
    }
    const CodePage& page_;
    const Table::MemoSink& sink_;
    std::string carry_, utf8_;
    std::vector<std::pair<char, uint64_t>> blanks_; // runs of one blank byte each
};

} // namespace

Status Table::readMemo(const Record& record, size_t index, const MemoSink& sink) const {
    const Impl& t = *impl_;
    DBF_TRY(t.checkMemoCell(record, index));
    const Field& f = t.fields[index];
    if (t.isNull(record, index))
        return {};
    const bool binary = f.kind == FieldKind::BinaryMemo;
    MemoTextPieces text(t.codePage, sink);
    const MemoSink add = [&](std::string_view piece) {
        return binary ? sink(piece) : text.add(piece);
    };
    if (auto pending = record.pendingMemos.find(index); pending != record.pendingMemos.end()) {
        const std::string_view whole = pending->second;
        for (size_t from = 0; from < whole.size(); from += MemoPieceBytes)
            DBF_TRY(add(whole.substr(from, MemoPieceBytes)));
    } else {
        const auto block =
            memoBlockOf(f, std::string_view(record.bytes).substr(f.offset, f.length));
        if (!block)
            return {};
        if (!t.memo)
            return Status::error(ErrorKind::Corrupt, code::BadMemo, t.path, t.memoProblem);
        DBF_TRY(t.memo->readPieces(*block, MemoPieceBytes, add));
    }
    return binary ? Status() : text.finish();
}

// The header bytes that say where each field lies: lengths, descriptors, what follows them.
// Date, count and flags change with every write, the autoincrement counters with every
// append of a VFP program; none of them moves a field.
std::string Table::Impl::layoutOf(std::string head) const {
    const size_t fixed = dbase2 ? format::DBase2OffRecordLength : format::OffHeaderLength;
    std::fill_n(head.begin(), std::min(fixed, head.size()), '\0');
    if (!dbase2 && head.size() >= format::MainHeaderSize)
        std::fill(head.begin() + format::OffRecordLength + 2, head.begin() + format::MainHeaderSize,
                  '\0');
    for (const auto& a : autoIncrements)
        if (a.counter + format::VfpCounterSize <= head.size())
            std::fill_n(head.begin() + static_cast<std::ptrdiff_t>(a.counter),
                        format::VfpCounterSize, '\0');
    return head;
}

// A program that added a field or rewrote the header in place has moved every record: a
// write at the old offsets would land in its descriptors. The table stays read-only then.
Status Table::Impl::checkStructure() {
    std::string head(headerLength, '\0');
    auto n = file->readAt(0, head.data(), head.size());
    if (!n)
        return n.status();
    head.resize(*n);
    if (layoutOf(std::move(head)) != layout) {
        restrict(msg::structureChanged());
        return corrupt(code::BadHeader, path, msg::structureChanged());
    }
    return {};
}

// Before every write (under its lock) and at a refresh: the path still names the files we
// have open, the records lie where they lay at the open, and the count is the disk's now.
Status Table::Impl::revalidate() {
    for (File* f : {file.get(), memo ? &memo->file() : nullptr}) {
        if (!f)
            continue;
        Status s = f->stillAtPath();
        if (!s.ok()) {
            restrict(msg::fileReplaced());
            return s;
        }
    }
    DBF_TRY(checkStructure());
    return loadCount();
}

// Only the indexes' headers and tag descriptions are read here: their trees wait for the
// first change.
void Table::Impl::findIndexes() {
    if (dbase2 || indexMode == OpenMode::ReadOnly)
        return;
    const std::vector<std::string> names = std::move(folderNames);
    const index::ExpressionScope scope{
        .fields = fields,
        .codePage = codePage,
        .dialect = dialect,
        .alias = partsOf(path).base,
        .longNames = [this]() -> const std::vector<std::string>& { return longFieldNames(); }};
    auto found = index::discoverIndexes(
        *fs, path, (header[format::OffFlags] & format::FlagStructuralIndex) != 0, scope, indexMode,
        &names);
    if (!found.readOnlyReason.empty())
        restrict(found.readOnlyReason);
    indexFiles = std::move(found.files);
    if (indexFiles.empty())
        return;
    std::vector<index::IndexFile*> files;
    for (const auto& f : indexFiles)
        files.push_back(f.get());
    indexes.emplace(scope, std::move(files));
    if (!indexes->readOnlyReason().empty())
        restrict(indexes->readOnlyReason());
    indexChecked.assign(indexFiles.size(), false);
}

Status Table::refresh() {
    impl_->findIndexesOnce(); // as at an open, the indexes' reasons before what a refresh finds
    return impl_->revalidate();
}

} // namespace dbf
