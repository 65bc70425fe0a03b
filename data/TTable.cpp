#include "TTable.h"

#include <array>
#include <utility>

#include "EDatabaseError.h"
#include "Messages.h"
#include "dbf/ErrorCodes.h"
#include "dbf/File.h"
#include "dbf/Table.h"

namespace data {

namespace {

constexpr std::array<std::pair<const char*, TTableType>, 3> kTableTypes{{
    {"ttDefault", TTableType::ttDefault},
    {"ttDBase", TTableType::ttDBase},
    {"ttFoxPro", TTableType::ttFoxPro},
}};

constexpr std::array<std::pair<const char*, TUpdateMode>, 3> kUpdateModes{{
    {"upWhereAll", TUpdateMode::upWhereAll},
    {"upWhereChanged", TUpdateMode::upWhereChanged},
    {"upWhereKeyOnly", TUpdateMode::upWhereKeyOnly},
}};

// Sets `target` to the enumeration value named by an identifier; false for anything else.
template <class Enum, size_t N>
bool SetFromIdentifier(const std::array<std::pair<const char*, Enum>, N>& names,
                       const core::PropertyValue& value, Enum& target) {
    const auto* id = std::get_if<core::Identifier>(&value);
    if (!id)
        return false;
    for (const auto& [name, e] : names)
        if (id->name == name) {
            target = e;
            return true;
        }
    return false;
}

} // namespace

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
    const auto* text = std::get_if<std::string>(&value);
    const auto* on = std::get_if<bool>(&value);
    if (name == "DatabaseName" && text)
        SetDatabaseName(*text);
    else if (name == "TableName" && text)
        SetTableName(*text);
    else if (name == "Exclusive" && on)
        SetExclusive(*on);
    else if (name == "ReadOnly" && on)
        SetReadOnly(*on);
    else if (name == "TableType")
        return SetFromIdentifier(kTableTypes, value, tableType_);
    else if (name == "UpdateMode")
        return SetFromIdentifier(kUpdateModes, value, updateMode_);
    else
        return TDataSet::SetProperty(name, value);
    return true;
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
