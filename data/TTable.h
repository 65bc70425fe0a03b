// SPDX-License-Identifier: MIT
// The table component: a data set over one table file of the engine.
#pragma once

#include <memory>
#include <string>

#include "TDataSet.h"

namespace dbf {
class Table;
class FileSystem;
} // namespace dbf

namespace data {

enum class TTableType { ttDefault, ttDBase, ttFoxPro };
enum class TUpdateMode { upWhereAll, upWhereChanged, upWhereKeyOnly };

class TTable : public TDataSet {
public:
    explicit TTable(core::TComponent* owner);
    ~TTable() override; // closes without writing a pending change

    // The settings that name the file cannot change while the table is open (they throw).
    const std::string& DatabaseName() const { return databaseName_; }
    // A folder; with an empty database name the table name is the file's path.
    void SetDatabaseName(const std::string& name);
    // The file, used as given: no blanks trimmed, no extension added.
    const std::string& TableName() const { return tableName_; }
    void SetTableName(const std::string& name);
    // Kept for the layout: the engine tells the dialects apart by the file itself.
    TTableType TableType() const { return tableType_; }
    void SetTableType(TTableType type);
    // Kept for the layout; the engine always shares the file with other programs, and
    // record locks keep their writes apart.
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool on);
    // Opens the file without asking for write access; the engine then refuses changes.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on);
    // Kept for the layout: a dBASE table is written record by record, under a lock.
    TUpdateMode UpdateMode() const { return updateMode_; }
    void SetUpdateMode(TUpdateMode mode) { updateMode_ = mode; }

    // The file system the engine uses; the real one unless a test gives another.
    void SetFileSystem(dbf::FileSystem* fs);

    // Layout properties: DatabaseName, TableName (texts), TableType, UpdateMode
    // (identifiers), Exclusive, ReadOnly (truth values).
    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;

protected:
    dbf::Table& DoOpen() override;
    void DoClose() override;

private:
    void CheckInactive() const;
    std::string FilePath() const;

    std::string databaseName_;
    std::string tableName_;
    TTableType tableType_ = TTableType::ttDefault;
    bool exclusive_ = false;
    bool readOnly_ = false;
    TUpdateMode updateMode_ = TUpdateMode::upWhereAll;
    dbf::FileSystem* fs_ = nullptr;
    std::unique_ptr<dbf::Table> table_;
};

} // namespace data
