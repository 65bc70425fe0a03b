// SPDX-License-Identifier: MIT
// Layout properties as tables: a component class lists its properties by name, each with
// the setter that applies a stored value, and its identifiers with the values they name.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "TComponent.h"

namespace core {

// An identifier of the layout and the value it names.
template <class T> struct Named {
    std::string_view name;
    T value;
};

// The value `identifier` names, or nothing when `names` has no such identifier.
template <class T, size_t N>
std::optional<T> FromIdentifier(const Named<T> (&names)[N], std::string_view identifier) {
    for (const Named<T>& n : names)
        if (n.name == identifier)
            return n.value;
    return std::nullopt;
}

// The values a set of identifiers names, or nothing when one of them is unknown.
template <class T, size_t N>
std::optional<std::vector<T>> FromIdentifiers(const Named<T> (&names)[N],
                                              const IdentifierSet& identifiers) {
    std::vector<T> values;
    for (const std::string& identifier : identifiers) {
        auto value = FromIdentifier(names, identifier);
        if (!value)
            return std::nullopt;
        values.push_back(std::move(*value));
    }
    return values;
}

template <class Component> class PropertyTable {
public:
    // A property whose values have the form T (int64_t, std::string, bool, Identifier or
    // IdentifierSet; PropertyValue takes any form). `set(component, value)` applies it and
    // returns false for a value it refuses, or returns nothing when it takes every value of
    // that form; a member function of Component does as well. A value of another form is
    // refused.
    template <class T, class Set> PropertyTable& Add(std::string_view name, Set set) {
        entries_.push_back(
            {name, false, [set](Component& c, std::string_view, const PropertyValue& v) {
                 const T* typed = nullptr;
                 if constexpr (std::is_same_v<T, PropertyValue>)
                     typed = &v;
                 else
                     typed = std::get_if<T>(&v);
                 if (!typed)
                     return false;
                 if constexpr (std::is_void_v<std::invoke_result_t<Set&, Component&, const T&>>) {
                     std::invoke(set, c, *typed);
                     return true;
                 } else {
                     return bool(std::invoke(set, c, *typed));
                 }
             }});
        return *this;
    }
    // A property whose value is one of the identifiers of `names` (which must outlive the
    // table): `set(component, the value it names)`. Any other identifier is refused.
    template <class T, size_t N, class Set>
    PropertyTable& AddNamed(std::string_view name, const Named<T> (&names)[N], Set set) {
        return Add<Identifier>(name, [&names, set](Component& c, const Identifier& id) {
            const auto named = FromIdentifier(names, id.name);
            if (named)
                std::invoke(set, c, *named);
            return named.has_value();
        });
    }
    // A property whose value is a set of identifiers of `names`: `set(component, the values
    // they name)`. A set with any other identifier is refused.
    template <class T, size_t N, class Set>
    PropertyTable& AddNamedSet(std::string_view name, const Named<T> (&names)[N], Set set) {
        return Add<IdentifierSet>(name, [&names, set](Component& c, const IdentifierSet& ids) {
            const auto named = FromIdentifiers(names, ids);
            if (named)
                std::invoke(set, c, *named);
            return named.has_value();
        });
    }
    // The properties under a prefix ("Font."): `set(component, rest of the name, value)`
    // returns whether it took the value.
    template <class Set> PropertyTable& AddGroup(std::string_view prefix, Set set) {
        entries_.push_back({prefix, true, set});
        return *this;
    }

    // Applies `value` to the property `name`: whether the value was taken, or nothing when
    // the table has no such property (then it is the base class's).
    std::optional<bool> Set(Component& component, std::string_view name,
                            const PropertyValue& value) const {
        for (const Entry& e : entries_) {
            if (e.group ? name.starts_with(e.name) : name == e.name)
                return e.set(component, name.substr(e.group ? e.name.size() : name.size()), value);
        }
        return std::nullopt;
    }

private:
    struct Entry {
        std::string_view name;
        bool group;
        std::function<bool(Component&, std::string_view, const PropertyValue&)> set;
    };
    std::vector<Entry> entries_;
};

} // namespace core
