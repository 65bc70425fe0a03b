// SPDX-License-Identifier: MIT
// classifyPaddedCell looks at up to 16 bytes of a field at once, reading past its end: it must
// tell exactly what classifyCell tells byte by byte, whatever follows the field.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "dbf/FieldCodec.h"
#include "tests/support/TestNames.h"

namespace dbf {
namespace {

Field fieldOf(FieldKind kind, size_t length) {
    Field f;
    f.kind = kind;
    f.type = kind == FieldKind::Numeric ? 'N' : 'C';
    f.length = uint32_t(length);
    return f;
}

// Where the padded classification of `stored`, followed by `after` and then blanks up to the
// padding, differs from the byte-by-byte one; "" when it does not.
std::string difference(FieldKind kind, const std::string& stored, char after) {
    std::string record = stored + std::string(kCellPadding, after);
    record[stored.size() + kCellPadding - 1] = ' ';
    const std::string_view bytes(record.data(), stored.size());
    const Field f = fieldOf(kind, stored.size());
    const CellBytes slow = classifyCell(f, bytes);
    const CellBytes fast = classifyPaddedCell(f, bytes);
    if (fast.shape == slow.shape && fast.bytes.data() == slow.bytes.data() &&
        fast.bytes.size() == slow.bytes.size())
        return "";
    return "[" + test::Printable(stored) + "] followed by '" + test::Printable({&after, 1}) +
           "': shape " + std::to_string(int(fast.shape)) + " [" + test::Printable(fast.bytes) +
           "] instead of " + std::to_string(int(slow.shape)) + " [" + test::Printable(slow.bytes) +
           "]";
}

struct NumberCase {
    std::string stored;
    CellShape shape; // by the byte-by-byte rules
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '[' << test::Printable(c.stored) << ']';
}

class PaddedNumbers : public ::testing::TestWithParam<NumberCase> {};

// Followed by bytes that would extend a number, or end it, or blank it.
TEST_P(PaddedNumbers, ClassifyAsByteByByte) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(classifyCell(fieldOf(FieldKind::Numeric, c.stored.size()), c.stored).shape, c.shape);
    for (char after : {'9', '.', '-', ' ', '\0', 'x'})
        EXPECT_EQ(difference(FieldKind::Numeric, c.stored, after), "");
}

const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Contents, PaddedNumbers,
    ::testing::Values(NumberCase{"       1", CellShape::Number},
                      NumberCase{"12345678", CellShape::Number},
                      NumberCase{"  -12.50", CellShape::Number},
                      NumberCase{"   18670.45", CellShape::Number},
                      NumberCase{"  123456789012.34", CellShape::Number}, // 16 bytes
                      NumberCase{"1234567890123.45", CellShape::Number},  // 16 bytes, no blank
                      NumberCase{"12.5            ", CellShape::Number},  // left-aligned
                      NumberCase{"-0", CellShape::Number}, NumberCase{"0", CellShape::Number},
                      NumberCase{"  0.5" + kNul + kNul, CellShape::Number},
                      NumberCase{kNul + kNul + "42", CellShape::Number},
                      NumberCase{"                ", CellShape::Null},
                      NumberCase{"   .  ", CellShape::Null}, NumberCase{"  0.", CellShape::Null},
                      NumberCase{"****", CellShape::Null}, NumberCase{"     007", CellShape::Other},
                      NumberCase{"  1 2", CellShape::Other}, NumberCase{"  -", CellShape::Other},
                      NumberCase{"  -.5", CellShape::Other}, NumberCase{"  12.", CellShape::Other},
                      NumberCase{" .5", CellShape::Other}, NumberCase{"1.2.3", CellShape::Other},
                      NumberCase{"  +3", CellShape::Other}, NumberCase{"1-2", CellShape::Other},
                      NumberCase{"--1", CellShape::Other}, NumberCase{"1.5E+03", CellShape::Other},
                      NumberCase{"   1,5", CellShape::Other}, NumberCase{"\xB9", CellShape::Other},
                      NumberCase{"   12345678901234.5", CellShape::Number}), // beyond 16 bytes
    [](const auto& info) { return test::TestName(info.index, info.param.stored); });

// Fields of every width up to 17 (numbers) and 40 (texts) made of blanks and the bytes their
// contents and look-alikes hold, mostly digits after the blanks, as numbers are stored.
TEST(PaddedCells, RandomNumbersAndTextsClassifyAsByteByByte) {
    std::mt19937 random(20270102);
    auto pick = [&](std::string_view from) { return from[random() % from.size()]; };
    const std::string numberBytes = " 0123456789-.+*E," + kNul;
    const std::string textBytes = " a,\xFC" + kNul;
    for (int i = 0; i < 200000; ++i) {
        const bool number = i % 2 == 0;
        std::string stored(1 + random() % (number ? 17 : 40), ' ');
        for (size_t j = random() % stored.size(); j < stored.size(); ++j)
            stored[j] = !number             ? pick(textBytes)
                        : random() % 4 != 0 ? pick("0123456789")
                                            : pick(numberBytes);
        ASSERT_EQ(difference(number ? FieldKind::Numeric : FieldKind::Character, stored, '7'), "");
    }
}

} // namespace
} // namespace dbf
