// SPDX-License-Identifier: MIT
// Key and FOR expressions of index tags: the part of the xBase expression language that
// real key expressions use, compiled once against a table's fields and evaluated on stored
// record bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/CodePage.h"
#include "dbf/Dialect.h"
#include "dbf/Field.h"
#include "dbf/Status.h"
#include "dbf/index/IndexFile.h"

namespace dbf::index {

// The table an expression is compiled against, and the index whose keys it computes.
struct ExpressionScope {
    std::vector<Field> fields; // named by their names or by their long names
    CodePage codePage;
    Dialect dialect = Dialect::DBase3;
    std::string alias; // the table's file name without folder and extension, for ALIAS->FIELD
    // UPPER(), LOWER() and SOUNDEX() compute as this program does; for Unknown they are refused.
    IndexWriter writer = IndexWriter::Unknown;
    // The long names of `fields` in their order (none, or one each), asked for only when a
    // name is none of the fields' own: reading them may take a database container. Null: none.
    std::function<const std::vector<std::string>&()> longNames{};
};

class Expression {
public:
    // Compiles `text` (in the table's code page). Fails with NotSupported and a German detail
    // naming what the engine does not evaluate (a function, a field type, another table) or
    // where the text stops making sense; with the code ForeignName when it names a field or a
    // table that is not this table's.
    static Result<Expression> compile(std::string_view text, const ExpressionScope& scope);

    KeyType type() const;
    // Character results: the byte width of every result, fixed when compiling as xBase fixes
    // a key's width (a C field's length, LEFT(x,n), STR(n,w), ...). Results are cut or padded
    // with blanks to it.
    size_t width() const;
    // Whether the expression alone does not fix the width (TRIM(), IIF() of two widths, a
    // length computed per record): xBase then takes the width of its value on the blank
    // record past the end, as width() does, but an index may have been made on another record.
    bool widthVaries() const;
    // Whether a record's deletion flag can change the result.
    bool usesDeleted() const;

    // `record` is a whole stored record (deletion flag first, then the fields at their
    // offsets); `number` is its record number. Never fails: stored bytes that are no value of
    // their field read as an empty value, as xBase programs read them.
    KeyValue evaluate(std::string_view record, uint32_t number) const;
    // evaluate() into `out`, whose buffer is kept: for evaluating record after record.
    void evaluate(std::string_view record, uint32_t number, KeyValue& out) const;

    struct Impl; // the compiled tree, private to Expression.cpp

private:
    explicit Expression(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

} // namespace dbf::index
