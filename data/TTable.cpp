// SPDX-License-Identifier: MIT
#include "TTable.h"

#include "EDatabaseError.h"
#include "Messages.h"
#include "core/PropertyTable.h"
#include "dbf/ErrorCodes.h"
#include "dbf/File.h"
#include "dbf/Table.h"

namespace data {

TTable::TTable(core::TComponent* owner) : TDataSet(owner) {}

TTable::~TTable() {
    Close();
}

void TTable::CheckInactive() const {
    if (Active())
        throw EDatabaseError(msg::SettingNeedsClosedTable());
}

void TTable::SetDatabaseName(const std::string& name) {
    CheckInactive();
    databaseName_ = name;
}

void TTable::SetTableName(const std::string& name) {
    CheckInactive();
    tableName_ = name;
}

void TTable::SetTableType(TTableType type) {
    CheckInactive();
    tableType_ = type;
}

void TTable::SetExclusive(bool on) {
    CheckInactive();
    exclusive_ = on;
}

void TTable::SetReadOnly(bool on) {
    CheckInactive();
    readOnly_ = on;
}

void TTable::SetFileSystem(dbf::FileSystem* fs) {
    CheckInactive();
    fs_ = fs;
}

bool TTable::SetProperty(std::string_view name, const core::PropertyValue& value) {
    static constexpr core::Named<TTableType> kTableTypes[] = {{"ttDefault", TTableType::ttDefault},
                                                              {"ttDBase", TTableType::ttDBase},
                                                              {"ttFoxPro", TTableType::ttFoxPro}};
    static constexpr core::Named<TUpdateMode> kUpdateModes[] = {
        {"upWhereAll", TUpdateMode::upWhereAll},
        {"upWhereChanged", TUpdateMode::upWhereChanged},
        {"upWhereKeyOnly", TUpdateMode::upWhereKeyOnly}};
    static const auto properties =
        core::PropertyTable<TTable>()
            .Add<std::string>("DatabaseName", &TTable::SetDatabaseName)
            .Add<std::string>("TableName", &TTable::SetTableName)
            .Add<bool>("Exclusive", &TTable::SetExclusive)
            .Add<bool>("ReadOnly", &TTable::SetReadOnly)
            .AddNamed("TableType", kTableTypes, &TTable::SetTableType)
            .AddNamed("UpdateMode", kUpdateModes, &TTable::SetUpdateMode);
    if (const auto taken = properties.Set(*this, name, value))
        return *taken;
    return TDataSet::SetProperty(name, value);
}

std::string TTable::FilePath() const {
    if (databaseName_.empty() || tableName_.starts_with('/'))
        return tableName_;
    return databaseName_ + (databaseName_.ends_with('/') ? "" : "/") + tableName_;
}

dbf::Table& TTable::DoOpen() {
    if (tableName_.empty())
        throw EDatabaseError(msg::NoTableName(), dbf::code::FileNotFound);
    dbf::FileSystem& fs = fs_ ? *fs_ : dbf::PosixFileSystem::instance();
    auto opened = dbf::Table::open(fs, FilePath(), dbf::OpenOptions{.readOnly = readOnly_});
    if (!opened.ok())
        throw EDatabaseError(opened.status());
    table_ = std::move(opened).value();
    return *table_;
}

void TTable::DoClose() {
    table_.reset();
}

} // namespace data
