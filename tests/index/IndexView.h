// SPDX-License-Identifier: MIT
// The indexes of a table as the check sees them, for tests that write a table with indexes.
#pragma once

#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/Table.h"
#include "dbf/index/IndexDiscovery.h"
#include "dbf/index/TableIndexes.h"
#include "tests/index/IndexTestSupport.h"

namespace dbf::index::test {

// Opens a table read-only, discovers its index files and lets a test compare what they hold before
// and after a write. The constructor does the opening and discovery, so a view shows the files
// found at that moment and a test builds a new one after each change. From then on, problems()
// checks the tags against the table's records, while entries() walks the trees alone.
inline std::string baseName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

inline std::string stem(const std::string& path) {
    const std::string name = baseName(path);
    // Cuts at the last dot, so "a.b.dbf" gives "a.b"; a name without a dot comes back whole.
    return name.substr(0, name.rfind('.'));
}

// The indexes of a table as a check sees them: opened read-only beside a read-only table.
struct IndexView {
    // Declared first and so destroyed last: the scope and the record reader below reach into this
    // table.
    std::unique_ptr<Table> table;
    TableIndexFiles files;
    std::optional<TableIndexes> indexes;
    TableRecords records;

    explicit IndexView(FileSystem& fs, const std::string& path) {
        auto opened = Table::open(fs, path, {true});
        if (!opened)
            throw std::runtime_error(opened.status().message());
        table = std::move(opened).value();
        char head[32] = {};
        auto file = fs.open(path, OpenMode::ReadOnly);
        (void)(*file)->readAt(0, head, sizeof head);
        ExpressionScope scope{table->fields(), table->codePage(), table->dialect(), stem(path)};
        // Captures the table's own address, not the view's, and is called only when long names are
        // needed.
        scope.longNames = [t = table.get()]() -> const std::vector<std::string>& {
            return t->longFieldNames();
        };
        files = discoverIndexes(fs, path, (head[28] & 1) != 0, scope, OpenMode::ReadOnly);
        // Keeps the order of files.files, because problems() uses one file number for both.
        std::vector<IndexFile*> raw;
        for (auto& f : files.files)
            raw.push_back(f.get());
        indexes.emplace(scope, raw);
        // The reader holds this, so a view must stay where it was built.
        records = {table->recordCount(), [this](uint32_t n, std::string& out) -> Status {
                       auto r = table->read(n);
                       if (!r)
                           return r.status();
                       out = r->bytes;
                       return {};
                   }};
    }
    // Every problem of every tag, or the failure of walking one.
    std::vector<std::string> problems() const {
        std::vector<std::string> all;
        for (size_t f = 0; f < files.files.size(); ++f)
            for (size_t t = 0; t < files.files[f]->tags().size(); ++t) {
                auto found = indexes->check(f, t, records);
                if (!found)
                    all.push_back(found.status().message());
                else
                    all.insert(all.end(), found->begin(), found->end());
            }
        return all;
    }
    std::map<std::string, std::vector<KeyEntry>> entries() const {
        std::map<std::string, std::vector<KeyEntry>> all;
        // The file name in the key keeps tags of the same name in two files apart, as in
        // "t_id.ntx:t_id".
        for (const auto& f : files.files)
            for (size_t t = 0; t < f->tags().size(); ++t)
                all[baseName(f->path()) + ":" + f->tags()[t].name] = walkAll(*f, t);
        return all;
    }
    static bool isIndexName(std::string name) {
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* ext : {".cdx", ".idx", ".ntx", ".ndx", ".mdx"})
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0)
                return true;
        return false;
    }
    std::vector<std::string> fileNames() const {
        std::vector<std::string> names;
        for (const auto& f : files.files)
            names.push_back(baseName(f->path()));
        return names;
    }
};

} // namespace dbf::index::test
