// SPDX-License-Identifier: MIT
#include "DatabaseContainer.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "Bytes.h"
#include "FileNames.h"
#include "Table.h"

namespace dbf {
namespace {

// A container's records hold objects: OBJECTTYPE "Table" with PARENTID the database, and
// "Field" with PARENTID the OBJECTID of its table, in the table's field order. PROPERTY is a
// memo of properties, each: length LE32 (these 7 bytes included), 2 bytes, id, value; id 1 of a
// table is the path of its file.
constexpr char kPathProperty = 0x01;
constexpr size_t kPropertyHead = 7;

std::string fileNameOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The container's path: the backlink relative to the table's folder, its name in any case.
std::optional<std::string> containerPath(FileSystem& fs, const std::string& tablePath,
                                         std::string_view backlink) {
    std::string relative(backlink);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (relative.empty() || relative[0] == '/' || relative.find(':') != std::string::npos ||
        !lowerCase(relative).ends_with(".dbc"))
        return std::nullopt; // another drive, or no container (which would open its own)
    const size_t slash = tablePath.rfind('/');
    std::string folder = slash == std::string::npos ? "" : tablePath.substr(0, slash + 1);
    const size_t last = relative.rfind('/');
    if (last != std::string::npos)
        folder += relative.substr(0, last + 1);
    const std::string wanted = lowerCase(relative.substr(last + 1));
    auto names = fs.list(folder.empty() ? "" : folder.substr(0, folder.size() - 1));
    if (!names)
        return std::nullopt;
    for (const std::string& name : *names)
        if (lowerCase(name) == wanted)
            return folder + name;
    return std::nullopt;
}

// The value of property `id` in `properties`, cut at its NUL.
std::optional<std::string> property(std::string_view properties, char id) {
    for (size_t pos = 0; pos + kPropertyHead <= properties.size();) {
        const uint32_t length = bytes::le32(properties.data() + pos);
        if (length < kPropertyHead || length > properties.size() - pos)
            return std::nullopt;
        if (properties[pos + 6] == id) {
            const std::string_view value = properties.substr(pos + kPropertyHead, length - 7);
            return std::string(value.substr(0, value.find('\0')));
        }
        pos += length;
    }
    return std::nullopt;
}

// Whether the header's `name` is a short form of `longName`: its start, digits at the end
// aside, which keep two fields of the same start apart (CONTACT_T2 for contact_type).
bool shortFormOf(const std::string& name, const std::string& longName) {
    std::string start = lowerCase(name);
    while (!start.empty() && std::isdigit(static_cast<unsigned char>(start.back())))
        start.pop_back();
    return !start.empty() && lowerCase(longName).starts_with(start);
}

// The objects of an open container, record by record.
class Objects {
public:
    explicit Objects(const Table& dbc)
        : dbc_(dbc), id_(dbc.fieldIndex("OBJECTID")), parent_(dbc.fieldIndex("PARENTID")),
          type_(dbc.fieldIndex("OBJECTTYPE")), name_(dbc.fieldIndex("OBJECTNAME")),
          properties_(dbc.fieldIndex("PROPERTY")) {}

    bool readable() const { return std::min({id_, parent_, type_, name_, properties_}) >= 0; }
    std::string type(const Record& r) const { return text(r, type_); }
    std::string name(const Record& r) const { return text(r, name_); }
    std::optional<int64_t> id(const Record& r) const { return integer(r, id_); }
    std::optional<int64_t> parent(const Record& r) const { return integer(r, parent_); }
    // The path of the file of a Table object, as the container wrote it. Visual FoxPro marks
    // the memo binary; as text, it is taken back to its bytes.
    std::optional<std::string> path(const Record& r) const {
        auto v = dbc_.value(r, static_cast<size_t>(properties_));
        if (const Binary* b = v ? std::get_if<Binary>(&*v) : nullptr)
            return property(b->bytes, kPathProperty);
        auto bytes = dbc_.codePage().fromUtf8(text(r, properties_));
        return bytes ? property(*bytes, kPathProperty) : std::nullopt;
    }

private:
    std::string text(const Record& r, int field) const {
        auto v = dbc_.value(r, static_cast<size_t>(field));
        const Text* t = v ? std::get_if<Text>(&*v) : nullptr;
        return t ? t->utf8 : std::string();
    }
    std::optional<int64_t> integer(const Record& r, int field) const {
        auto v = dbc_.value(r, static_cast<size_t>(field));
        const int64_t* i = v ? std::get_if<int64_t>(&*v) : nullptr;
        return i ? std::optional(*i) : std::nullopt;
    }

    const Table& dbc_;
    int id_, parent_, type_, name_, properties_;
};

} // namespace

std::vector<std::string> containerFieldNames(FileSystem& fs, const std::string& tablePath,
                                             std::string_view backlink,
                                             const std::vector<Field>& fields) {
    const auto path = containerPath(fs, tablePath, backlink);
    if (!path)
        return {};
    auto dbc = Table::open(fs, *path, {.readOnly = true});
    if (!dbc)
        return {};
    const Objects objects(**dbc);
    if (!objects.readable())
        return {};
    const std::string file = lowerCase(fileNameOf(tablePath));
    std::optional<int64_t> table;
    std::vector<std::string> names;
    for (uint32_t n = 1; n <= (*dbc)->recordCount(); ++n) {
        auto record = (*dbc)->read(n);
        if (!record)
            return {};
        if (record->deleted())
            continue;
        const std::string type = objects.type(*record);
        if (!table && type == "Table") {
            const auto own = objects.path(*record);
            if (own && lowerCase(fileNameOf(*own)) == file)
                table = objects.id(*record);
        } else if (table && type == "Field" && objects.parent(*record) == table) {
            names.push_back(objects.name(*record));
        }
    }
    if (names.size() != fields.size())
        return {};
    for (size_t i = 0; i < fields.size(); ++i)
        if (!shortFormOf(fields[i].name, names[i]))
            return {};
    return names;
}

} // namespace dbf
