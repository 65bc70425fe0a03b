// SPDX-License-Identifier: MIT
// The component classes a layout may name, each with how to create it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/TComponent.h"

namespace ui {

class ComponentRegistry {
public:
    // Creates a component owned by `owner` and placed inside `parent` (a control, or the
    // owner itself); returns nullptr when it cannot live in that parent.
    using Factory =
        std::function<core::TComponent*(core::TComponent& owner, core::TComponent& parent)>;

    void Register(std::string className, Factory factory);
    // nullptr when the class is unknown or the factory refused.
    core::TComponent* Create(std::string_view className, core::TComponent& owner,
                             core::TComponent& parent) const;
    bool Knows(std::string_view className) const;

    // Panels, navigator, grid, open dialog, data source and table.
    static const ComponentRegistry& Standard();

private:
    std::map<std::string, Factory, std::less<>> factories_;
};

} // namespace ui
