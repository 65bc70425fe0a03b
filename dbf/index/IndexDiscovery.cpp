// SPDX-License-Identifier: MIT
#include "IndexDiscovery.h"

#include <algorithm>
#include <optional>
#include <set>

#include "dbf/ErrorCodes.h"
#include "dbf/FileNames.h"
#include "dbf/Messages.h"
#include "dbf/index/CdxFile.h"
#include "dbf/index/IdxFile.h"
#include "dbf/index/MdxFile.h"
#include "dbf/index/NdxFile.h"
#include "dbf/index/NtxFile.h"

namespace dbf::index {
namespace {

enum class Format { Cdx, Idx, Ntx, Ndx, Mdx };

std::optional<Format> formatOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4)
        return std::nullopt;
    const std::string ext = lowerCase(name.substr(dot));
    if (ext == ".cdx")
        return Format::Cdx;
    if (ext == ".idx")
        return Format::Idx;
    if (ext == ".ntx")
        return Format::Ntx;
    if (ext == ".ndx")
        return Format::Ndx;
    if (ext == ".mdx")
        return Format::Mdx;
    return std::nullopt;
}

std::string baseOf(const std::string& name) {
    return lowerCase(partsOf(name).base);
}

bool isFox(Dialect d) {
    return d == Dialect::FoxBase || d == Dialect::FoxPro2 || d == Dialect::VisualFoxPro;
}

bool foreignName(const std::string& expression, const ExpressionScope& scope) {
    if (expression.empty())
        return false;
    auto compiled = Expression::compile(expression, scope);
    return !compiled.ok() && compiled.status().code() == code::ForeignName;
}

bool namesOnlyOurFields(const IndexFile& file, const ExpressionScope& scope) {
    return std::none_of(file.tags().begin(), file.tags().end(), [&](const TagInfo& t) {
        return foreignName(t.keyExpression, scope) || foreignName(t.forExpression, scope);
    });
}

// Whether a format stores its keys' types; the others take them from the key expressions.
bool storesKeyTypes(Format format) {
    return format == Format::Ndx || format == Format::Mdx;
}

// Whose functions give a key's type before the file is read: those of Harbour's .cdx and .idx
// files have the types of FoxPro's.
IndexWriter typingWriter(Format format) {
    switch (format) {
    case Format::Cdx:
    case Format::Idx:
        return IndexWriter::FoxPro;
    case Format::Ntx:
        return IndexWriter::Clipper;
    default:
        return IndexWriter::DBase;
    }
}

// One candidate, opened. `foreign` is set when a FoxPro file turned out to name fields of
// another table while its tags were read (opening then fails).
Result<std::unique_ptr<IndexFile>> openIndex(FileSystem& fs, const std::string& path, Format format,
                                             OpenMode mode, const ExpressionScope& scope,
                                             bool production, bool& foreign) {
    // FoxPro and Clipper store no key type: the expression gives it. One the engine cannot compile
    // is read as characters; TableIndexes then names what is missing.
    ExpressionScope typed = scope;
    typed.writer = typingWriter(format);
    const KeyTypeOf keyTypeOf = [&](const TagInfo& info) -> Result<KeyType> {
        // A name of another table is found whoever's functions the key is compiled with.
        auto key = Expression::compile(info.keyExpression, typed);
        if (!production && ((!key.ok() && key.status().code() == code::ForeignName) ||
                            foreignName(info.forExpression, scope))) {
            foreign = true;
            return Status::error(ErrorKind::NotSupported, code::ForeignName, path, {});
        }
        return key.ok() ? key->type() : KeyType::Character;
    };
    // Clipper and dBASE III files do not say how their keys sort: DOS tables in code page 850
    // are taken in Clipper's German order. A wrong guess shows as keys out of order when the
    // index is checked before the first change, and the table then stays read-only.
    const bool dos850 = scope.codePage.name() == "CP850";
    const Collation& collation = dos850 ? Collation::german850() : Collation::machine();
    // Clipper sorts the bytes from 0x80 on in the byte order of its nation module, Harbour's
    // DBFNTX by the program's code page (DEWIN: Ä after A): outside code page 850 an .ntx does
    // not say which, so its keys with such bytes are not changed.
    const Collation& ntxCollation = dos850 ? Collation::german850() : Collation::asciiOnly();
    // Harbour's FoxPro indexes sort umlauts by the program's code page, which no file names:
    // German programs use the table's, DE850 or DEWIN. For other code pages the order of
    // umlauts stays unknown and tags holding them are not changed.
    const Collation* harbourOrder = Collation::germanFor(scope.codePage.name());
    switch (format) {
    case Format::Cdx:
        return openCdx(fs, path, mode, keyTypeOf, harbourOrder);
    case Format::Idx:
        return openIdx(fs, path, mode, keyTypeOf, harbourOrder);
    case Format::Ntx:
        return openNtx(fs, path, mode, ntxCollation, keyTypeOf);
    case Format::Ndx:
        return openNdx(fs, path, mode, collation);
    case Format::Mdx:
        return openMdx(fs, path, mode);
    }
    return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, path, {});
}

// The first reason holds: it names what the user meets first.
void restrict(TableIndexFiles& out, std::string reason) {
    if (out.readOnlyReason.empty())
        out.readOnlyReason = std::move(reason);
}

// An index file of the folder.
struct IndexName {
    std::string name, base; // the base in lower case
    Format format;
};

// The production index among `indexes` (sorted by name): .cdx beside a FoxPro table, .mdx
// beside a dBASE IV to 7 one. A dBASE III header has no such flag; what some writers leave
// there names nothing.
std::optional<std::string> productionIndex(const std::vector<IndexName>& indexes,
                                           const std::string& tableBase, Dialect dialect,
                                           TableIndexFiles& out) {
    const bool fox = isFox(dialect);
    const bool dbase = dialect == Dialect::DBase4 || dialect == Dialect::DBase7;
    std::optional<std::string> production;
    for (const auto& [name, base, format] : indexes)
        if (base == tableBase &&
            ((format == Format::Cdx && !dbase) || (format == Format::Mdx && !fox)))
            production = name;
    if (!production && (fox || dbase))
        restrict(out, msg::productionIndexMissing(tableBase + (fox ? ".cdx" : ".mdx")));
    return production;
}

// What of a folder's names matters here, each name looked at once: its index files, sorted
// by name, and the other tables. An index named like another table of the folder is that
// table's, whatever fields the two share: keeping it current for ours would damage it.
struct FolderIndexes {
    std::vector<IndexName> indexes;
    std::set<std::string> otherTables; // bases in lower case
};

FolderIndexes indexesAmong(const std::vector<std::string>& names, const std::string& tableBase) {
    FolderIndexes folder;
    for (const auto& n : names) {
        if (const auto format = formatOf(n)) {
            folder.indexes.push_back({n, baseOf(n), *format});
        } else if (n.size() > 4 && lowerCase(n.substr(n.size() - 4)) == ".dbf") {
            std::string base = baseOf(n);
            if (base != tableBase)
                folder.otherTables.insert(std::move(base));
        }
    }
    std::sort(folder.indexes.begin(), folder.indexes.end(),
              [](const IndexName& a, const IndexName& b) { return a.name < b.name; });
    return folder;
}

struct Candidate {
    std::string name, path;
    Format format;
    bool production; // the production index the header's flag names
    bool tableName;  // named like the table
};

// Opens `c` and adds it to `out` when it belongs to the table.
void addIfOurs(FileSystem& fs, const Candidate& c, const ExpressionScope& scope, OpenMode mode,
               TableIndexFiles& out) {
    bool foreign = false;
    auto opened = openIndex(fs, c.path, c.format, mode, scope, c.production, foreign);
    std::string problem;
    if (!opened && !foreign && mode == OpenMode::ReadWrite) {
        // A file this engine cannot change may still belong: its expressions say so.
        problem = opened.status().detail();
        opened = openIndex(fs, c.path, c.format, OpenMode::ReadOnly, scope, c.production, foreign);
    }
    if (foreign)
        return;
    if (!opened) {
        if (c.production || c.tableName)
            restrict(out, msg::indexFileUnusable(c.name, opened.status().detail()));
        return;
    }
    // Files that do not store their key types were checked for other tables' names already.
    if (!c.production && storesKeyTypes(c.format) && !namesOnlyOurFields(**opened, scope))
        return;
    if (!problem.empty())
        restrict(out, msg::indexFileUnusable(c.name, problem));
    out.files.push_back(std::move(opened).value());
}

} // namespace

TableIndexFiles discoverIndexes(FileSystem& fs, const std::string& tablePath, bool productionFlag,
                                const ExpressionScope& scope, OpenMode mode,
                                const std::vector<std::string>* folderNames) {
    const std::string folder = partsOf(tablePath).folder;
    const std::string tableBase = baseOf(tablePath);
    TableIndexFiles out;
    std::vector<std::string> listed;
    if (!folderNames) {
        if (auto names = fs.list(folder))
            listed = std::move(names).value();
    }
    FolderIndexes found = indexesAmong(folderNames ? *folderNames : listed, tableBase);
    auto& indexes = found.indexes;
    const std::optional<std::string> production =
        productionFlag ? productionIndex(indexes, tableBase, scope.dialect, out) : std::nullopt;
    if (production) {
        const auto at = std::find_if(indexes.begin(), indexes.end(),
                                     [&](const IndexName& i) { return i.name == *production; });
        std::rotate(indexes.begin(), at, at + 1);
    }
    for (const auto& [name, base, format] : indexes) {
        const bool isProduction = production && name == *production;
        if (!isProduction && found.otherTables.count(base))
            continue;
        addIfOurs(fs, {name, inFolder(folder, name), format, isProduction, base == tableBase},
                  scope, mode, out);
    }
    return out;
}

Result<std::unique_ptr<IndexFile>> openIndexFile(FileSystem& fs, const std::string& path,
                                                 const std::string& named, OpenMode mode,
                                                 const ExpressionScope& scope) {
    const auto format = formatOf(named.substr(named.rfind('/') + 1));
    if (!format)
        return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, path,
                             msg::notAnIndexName());
    bool foreign = false;
    return openIndex(fs, path, *format, mode, scope, true, foreign);
}

} // namespace dbf::index
