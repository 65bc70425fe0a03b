// SPDX-License-Identifier: MIT
#include "ComponentRegistry.h"

#include "TControl.h"
#include "TDBGrid.h"
#include "TDBNavigator.h"
#include "TOpenDialog.h"
#include "TPanel.h"
#include "data/TDataSource.h"
#include "data/TTable.h"

namespace ui {

namespace {

template <class T> ComponentRegistry::Factory ControlFactory() {
    return [](core::TComponent& owner, core::TComponent& parent) -> core::TComponent* {
        auto* parentControl = dynamic_cast<TControl*>(&parent);
        return parentControl ? new T(&owner, &parentControl->Widget()) : nullptr;
    };
}

template <class T> ComponentRegistry::Factory PlainFactory() {
    return [](core::TComponent& owner, core::TComponent&) -> core::TComponent* {
        return new T(&owner);
    };
}

} // namespace

void ComponentRegistry::Register(std::string className, Factory factory) {
    factories_[std::move(className)] = std::move(factory);
}

core::TComponent* ComponentRegistry::Create(std::string_view className, core::TComponent& owner,
                                            core::TComponent& parent) const {
    const auto it = factories_.find(className);
    return it == factories_.end() ? nullptr : it->second(owner, parent);
}

bool ComponentRegistry::Knows(std::string_view className) const {
    return factories_.find(className) != factories_.end();
}

const ComponentRegistry& ComponentRegistry::Standard() {
    static const ComponentRegistry registry = [] {
        ComponentRegistry r;
        r.Register("TPanel", ControlFactory<TPanel>());
        r.Register("TDBNavigator", ControlFactory<TDBNavigator>());
        r.Register("TDBGrid", ControlFactory<TDBGrid>());
        r.Register("TOpenDialog", PlainFactory<TOpenDialog>());
        r.Register("TDataSource", PlainFactory<data::TDataSource>());
        r.Register("TTable", PlainFactory<data::TTable>());
        return r;
    }();
    return registry;
}

} // namespace ui
