// SPDX-License-Identifier: MIT
// Key forms that several index formats share: text at a fixed width, dates as DTOS() gives
// them, numbers as STR() gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbf::index {

// A text stored in a fixed field of `size` bytes, ending at the first NUL.
std::string storedText(const char* p, size_t size);
// `bytes` cut or padded with blanks to `width`.
std::string fixedWidth(std::string_view bytes, size_t width);
// "YYYYMMDD" of a Julian day number; eight blanks for 0, the empty date.
std::string dtos(int32_t julianDay);
// STR(number, width, decimals): right-aligned, rounded half away from zero; `width` stars
// when the number does not fit.
std::string strNumber(double number, int width, int decimals);

} // namespace dbf::index
