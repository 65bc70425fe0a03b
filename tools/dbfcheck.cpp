// SPDX-License-Identifier: MIT
// dbfcheck: checks a dBASE table, its memo file and its indexes, and rebuilds its indexes.
//
//   dbfcheck [--index=FILE]... [--reindex] TABLE
//
// Prints each problem on a line of its own, in German, and a last line with their number.
// Exit status: 0 sound, 1 problems found, 2 the table cannot be opened or wrong usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "dbf/FileNames.h"
#include "dbf/Messages.h"
#include "dbf/Table.h"
#include "dbf/index/IndexDiscovery.h"
#include "dbf/index/TableIndexes.h"

namespace {

using dbf::Status;
using dbf::index::IndexFile;

std::string programName = "veldrin-dbfcheck";

struct Options {
    std::string path;
    std::vector<std::string> indexes;
    bool reindex = false;
    bool version = false;
};

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reindex")
            o.reindex = true;
        else if (a == "--version")
            o.version = true;
        else if (a.rfind("--index=", 0) == 0 && a.size() > 8)
            o.indexes.push_back(a.substr(8));
        else if (a.rfind("--", 0) == 0 || !o.path.empty())
            return false;
        else
            o.path = a;
    }
    return o.version || !o.path.empty();
}

std::string fileName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// Counts the problems and prints each, prefixed by the file it concerns.
class Report {
public:
    void problem(const std::string& where, const std::string& text) {
        std::printf("%s: %s\n", where.c_str(), text.c_str());
        ++problems_;
    }
    // A failure: what the engine does not understand could not be checked, which is said
    // but is no problem of the files; anything else is one.
    void found(const std::string& where, const Status& s) {
        if (s.kind() == dbf::ErrorKind::NotSupported)
            std::printf("%s: nicht geprüft: %s\n", where.c_str(), s.detail().c_str());
        else
            problem(where, s.detail());
    }
    int finish() const {
        if (problems_ == 0)
            std::printf("Keine Probleme gefunden.\n");
        else
            std::printf("%zu %s gefunden.\n", problems_, problems_ == 1 ? "Problem" : "Probleme");
        return problems_ == 0 ? 0 : 1;
    }

private:
    size_t problems_ = 0;
};

dbf::index::ExpressionScope scopeOf(const dbf::Table& table) {
    std::string alias = fileName(table.path());
    alias = alias.substr(0, alias.find_last_of('.'));
    dbf::index::ExpressionScope scope{table.fields(), table.codePage(), table.dialect(), alias};
    scope.longNames = [&table]() -> const std::vector<std::string>& {
        return table.longFieldNames();
    };
    return scope;
}

dbf::index::TableRecords recordsOf(const dbf::Table& table) {
    return {table.recordCount(), [&table](uint32_t n, std::string& bytes) -> Status {
                auto record = table.read(n);
                if (!record)
                    return record.status();
                bytes = std::move(record->bytes);
                return {};
            }};
}

// What an index is opened as: the file itself, or a new file built for it.
dbf::Result<std::unique_ptr<IndexFile>> openIndex(const std::string& path, const std::string& named,
                                                  dbf::OpenMode mode,
                                                  const dbf::index::ExpressionScope& scope) {
    return dbf::index::openIndexFile(dbf::PosixFileSystem::instance(), path, named, mode, scope);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
}

std::string lowerBase(const std::string& path) {
    std::string base = fileName(path);
    base = base.substr(0, base.find_last_of('.'));
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return base;
}

struct IndexPath {
    std::string path;
    // Rebuilt by --reindex: named on the command line or after the table. Another file whose
    // expressions merely fit the fields may be another table's, which a rebuild would spoil.
    bool ours = false;
};

// The indexes that belong to the table, then those named on the command line.
std::vector<IndexPath> indexesOf(const dbf::Table& table, const std::vector<std::string>& named,
                                 Report& report) {
    auto found = dbf::index::discoverIndexes(dbf::PosixFileSystem::instance(), table.path(),
                                             table.hasProductionIndex(), scopeOf(table),
                                             dbf::OpenMode::ReadOnly);
    if (!found.readOnlyReason.empty())
        report.problem(fileName(table.path()), found.readOnlyReason);
    std::vector<IndexPath> paths;
    for (const auto& f : found.files)
        paths.push_back({f->path(), lowerBase(f->path()) == lowerBase(table.path())});
    for (const std::string& n : named) {
        auto same = std::find_if(paths.begin(), paths.end(),
                                 [&](const IndexPath& p) { return sameFile(p.path, n); });
        if (same == paths.end())
            paths.push_back({n, true});
        else
            same->ours = true;
    }
    return paths;
}

void checkTable(const dbf::Table& table, Report& report) {
    const std::string where = fileName(table.path());
    if (table.headerRecordCount() != table.recordCount())
        report.problem(where,
                       "Der Tabellenkopf nennt " + std::to_string(table.headerRecordCount()) +
                           " Datensätze, die Datei enthält " + std::to_string(table.recordCount()));
}

// Memo pointers through the engine's own reads: a memo it cannot read comes back as a marker.
void checkMemos(const dbf::Table& table, Report& report) {
    std::vector<size_t> memos;
    for (size_t f = 0; f < table.fields().size(); ++f)
        if (table.fields()[f].kind == dbf::FieldKind::Memo ||
            table.fields()[f].kind == dbf::FieldKind::BinaryMemo)
            memos.push_back(f);
    if (memos.empty())
        return;
    const std::string where = fileName(table.path());
    for (uint32_t n = 1; n <= table.recordCount(); ++n) {
        auto record = table.read(n);
        if (!record) {
            report.problem(where, record.status().detail());
            return;
        }
        for (size_t f : memos) {
            auto value = table.value(*record, f);
            if (!value) {
                report.problem(where, value.status().detail());
                return;
            }
            const auto* raw = std::get_if<dbf::Raw>(&*value);
            if (!raw)
                continue;
            if (raw->utf8 == dbf::msg::memoFileMissingCell()) {
                report.problem(where, "Die Memodatei fehlt");
                return;
            }
            if (raw->utf8 == dbf::msg::memoUnreadableCell())
                report.problem(where, "Datensatz " + std::to_string(n) + ", Feld " +
                                          table.fields()[f].name + ": das Memo ist nicht lesbar");
        }
    }
}

// The tree of `tag` walked as no writer of another program is changing it.
Status walkLocked(const IndexFile& index, size_t tag) {
    auto held = index.lockForReading();
    if (!held)
        return held.status();
    return index.walk(tag, [](const dbf::index::KeyEntry&) { return true; });
}

// Each tag's tree, then each tag against the table.
void checkIndex(const IndexFile& index, const dbf::Table& table, Report& report) {
    const std::string where = fileName(index.path());
    const dbf::index::TableIndexes indexes(scopeOf(table), {const_cast<IndexFile*>(&index)});
    for (size_t t = 0; t < index.tags().size(); ++t) {
        const Status walked = walkLocked(index, t);
        if (!walked.ok()) {
            report.found(where, walked);
            continue;
        }
        auto problems = indexes.check(0, t, recordsOf(table));
        if (!problems) {
            report.found(where, problems.status());
            continue;
        }
        for (const std::string& p : *problems)
            report.problem(where, p);
    }
}

// Writes `bytes` into the new file `path` with the mode of `like`, on the disk when it returns.
Status writeNewFile(const std::string& path, const std::string& like, const std::string& bytes) {
    struct stat old {};
    const mode_t mode = ::stat(like.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return Status::error(dbf::ErrorKind::IoError, 0, path,
                             "Die neue Indexdatei lässt sich nicht anlegen");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        return Status::error(dbf::ErrorKind::IoError, 0, path,
                             "Die neue Indexdatei lässt sich nicht schreiben");
    return {};
}

// Flushes the folder of `path`, so that a file renamed into it stays there after a power cut.
bool syncFolderOf(const std::string& path) {
    const std::string folder = dbf::partsOf(path).folder;
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Opens the new file of a rebuild, which no other program knows yet: an insert flushing it
// would cost one disk flush per record, so flush() does it once, when the file is complete.
class FlushedOnce : public dbf::FileSystem {
public:
    dbf::Result<std::unique_ptr<dbf::File>> open(const std::string& path,
                                                 dbf::OpenMode mode) override {
        auto file = dbf::PosixFileSystem::instance().open(path, mode);
        if (!file)
            return file.status();
        auto held = std::make_unique<Held>(std::move(*file));
        last_ = held.get();
        return std::unique_ptr<dbf::File>(std::move(held));
    }
    dbf::Result<std::vector<std::string>> list(const std::string& folder) override {
        return dbf::PosixFileSystem::instance().list(folder);
    }
    // The last file opened, which must still be open.
    Status flush() { return last_ ? last_->flush() : Status(); }

private:
    class Held : public dbf::ForwardingFile {
    public:
        explicit Held(std::unique_ptr<dbf::File> file) : ForwardingFile(std::move(file)) {}
        Status sync() override { return {}; }
        void startSync() override {}
        Status flush() { return file_->sync(); }
    };
    Held* last_ = nullptr;
};

// Builds the index anew beside the old file (same name with ".neu" added) and puts it in the
// old one's place only once every key is in it; on failure the old file stays as it was.
Status rebuild(const std::string& path, const dbf::Table& table) {
    const dbf::index::ExpressionScope scope = scopeOf(table);
    std::string empty;
    {
        auto old = openIndex(path, path, dbf::OpenMode::ReadOnly, scope);
        if (!old)
            return old.status();
        const dbf::index::TableIndexes indexes(scope, {old->get()});
        if (!indexes.readOnlyReason().empty())
            return Status::error(dbf::ErrorKind::NotSupported, 0, path, indexes.readOnlyReason());
        auto bytes = (*old)->emptyCopy();
        if (!bytes)
            return bytes.status();
        empty = std::move(*bytes);
    }
    const std::string fresh = path + ".neu";
    ::unlink(fresh.c_str()); // left by a rebuild that did not finish
    DBF_TRY(writeNewFile(fresh, path, empty));
    Status built = [&]() -> Status {
        FlushedOnce fs;
        auto index = dbf::index::openIndexFile(fs, fresh, path, dbf::OpenMode::ReadWrite, scope);
        if (!index)
            return index.status();
        const dbf::index::TableIndexes indexes(scope, {index->get()});
        for (size_t t = 0; t < (*index)->tags().size(); ++t) {
            auto entries = indexes.entries(0, t, recordsOf(table));
            if (!entries)
                return entries.status();
            for (const dbf::index::KeyEntry& e : *entries)
                DBF_TRY((*index)->insert(t, e.key, e.record));
        }
        return fs.flush();
    }();
    if (built.ok() && std::rename(fresh.c_str(), path.c_str()) != 0)
        built =
            Status::error(dbf::ErrorKind::IoError, 0, path,
                          "Die neue Indexdatei lässt sich nicht an die Stelle der alten setzen");
    else if (built.ok() && !syncFolderOf(path))
        return Status::error(dbf::ErrorKind::IoError, 0, path,
                             "Der Ordner der neuen Indexdatei lässt sich nicht sichern");
    if (!built.ok())
        ::unlink(fresh.c_str());
    return built;
}

// Rebuilds the table's own indexes among `indexes`, saying how each went.
void rebuildOwn(const std::vector<IndexPath>& indexes, const dbf::Table& table, Report& report) {
    for (const auto& [path, ours] : indexes) {
        if (!ours)
            continue;
        const Status s = rebuild(path, table);
        if (s.ok())
            std::printf("%s: neu aufgebaut\n", fileName(path).c_str());
        else if (s.kind() == dbf::ErrorKind::NotSupported)
            std::printf("%s: nicht neu aufgebaut: %s\n", fileName(path).c_str(),
                        s.detail().c_str());
        else
            report.problem(fileName(path), "nicht neu aufgebaut: " + s.detail());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 0 && argv[0][0] != '\0')
        programName = fileName(argv[0]);
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fprintf(stderr,
                     "Aufruf: %s [--index=DATEI]... [--reindex] TABELLE\n       %s --version\n",
                     programName.c_str(), programName.c_str());
        return 2;
    }
    if (o.version) {
        std::printf("%s %s\n", programName.c_str(), VELDRIN_VERSION);
        return 0;
    }
    dbf::OpenOptions openOptions;
    openOptions.readOnly = true;
    // A rebuild reads the table and replaces its index files: no other program may write
    // either meanwhile, as an xBase program reindexes only a table it has to itself.
    openOptions.exclusive = o.reindex;
    auto opened = dbf::Table::open(dbf::PosixFileSystem::instance(), o.path, openOptions);
    if (!opened) {
        std::printf("%s: lässt sich nicht öffnen: %s\n", fileName(o.path).c_str(),
                    opened.status().message().c_str());
        return 2;
    }
    const dbf::Table& table = **opened;

    Report report;
    const std::vector<IndexPath> indexes = indexesOf(table, o.indexes, report);
    if (o.reindex)
        rebuildOwn(indexes, table, report);
    checkTable(table, report);
    checkMemos(table, report);
    for (const IndexPath& i : indexes) {
        auto index = openIndex(i.path, i.path, dbf::OpenMode::ReadOnly, scopeOf(table));
        if (!index)
            report.found(fileName(i.path), index.status());
        else
            checkIndex(**index, table, report);
    }
    return report.finish();
}
