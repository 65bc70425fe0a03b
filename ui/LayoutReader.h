// SPDX-License-Identifier: MIT
// Reads a layout description and builds the component tree it describes:
//
//   object Form2: TForm2          the top object is the component being built
//     Caption = 'Form2'           numbers, 'texts' ('' is a quote), True/False,
//     Align = alTop               identifiers, [sets, of, identifiers];
//     Font.Height = -14           one setting per line; "//" starts a comment line
//     object Panel1: TPanel       nested objects are created from the class registry,
//       ...                       owned by the top object, placed in the enclosing one
//     end
//   end
//
// Settings that name another component are resolved by name once everything is read;
// then every component's Loaded() runs, the top object's last.
#pragma once

#include <stdexcept>
#include <string_view>

#include <QString>

#include "core/TComponent.h"

namespace ui {

class ComponentRegistry;

// A layout that cannot be built; the message names the line and the word at fault.
class LayoutError : public std::runtime_error {
public:
    explicit LayoutError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Builds `text` into `root`, whose class in the layout must be `rootClass`.
// Throws LayoutError.
void ReadLayout(std::string_view text, core::TComponent& root, std::string_view rootClass,
                const ComponentRegistry& registry);

} // namespace ui
