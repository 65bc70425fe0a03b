// SPDX-License-Identifier: MIT
// What the data-aware controls (grid, navigator) share.
#pragma once

#include <string_view>

#include "core/TComponent.h"
#include "data/TDataSource.h"

namespace ui {

// The layout's "DataSource" setting: a reference, resolved by name after reading.
inline bool IsDataSourceProperty(std::string_view name) {
    return name == "DataSource";
}

// Joins `link` to `target`; false when the property is another or `target` is no data source.
inline bool SetDataSourceReference(std::string_view name, core::TComponent* target,
                                   data::TDataLink& link) {
    auto* source = dynamic_cast<data::TDataSource*>(target);
    if (!IsDataSourceProperty(name) || !source)
        return false;
    link.SetDataSource(source);
    return true;
}

} // namespace ui
