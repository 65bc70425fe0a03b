// The table component: a data set over one table file of the engine.
#pragma once

#include <memory>
#include <string>

#include "TDataSet.h"

namespace dbf {
class Table;
class FileSystem;
}

namespace data {

enum class TTableType { ttDefault, ttParadox, ttDBase, ttFoxPro, ttASCII };
enum class TUpdateMode { upWhereAll, upWhereChanged, upWhereKeyOnly };

class TTable : public TDataSet {
public:
    explicit TTable(core::TComponent* owner);
    ~TTable() override;

    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& name);
    // With an empty database name the table name is the file's path, used as given.
    const std::string& TableName() const { return tableName_; }
    void SetTableName(const std::string& name);
    TTableType TableType() const { return tableType_; }
    bool Exclusive() const { return exclusive_; }
    bool ReadOnly() const { return readOnly_; }
    TUpdateMode UpdateMode() const { return updateMode_; }

    // The file system the engine uses; the real one unless a test gives another.
    void SetFileSystem(dbf::FileSystem* fs);

    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;

protected:
    void DoOpen() override;
    void DoClose() override;

private:
    std::string databaseName_;
    std::string tableName_;
    TTableType tableType_ = TTableType::ttDefault;
    bool exclusive_ = false;
    bool readOnly_ = false;
    TUpdateMode updateMode_ = TUpdateMode::upWhereAll;
    dbf::FileSystem* fs_ = nullptr;
    std::unique_ptr<dbf::Table> table_;
};

}  // namespace data
