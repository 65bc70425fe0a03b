// SPDX-License-Identifier: MIT
#include "TComponent.h"

#include <algorithm>
#include <strings.h>

namespace core {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_)
        owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    while (!freeNotifies_.empty()) {
        TComponent* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        std::erase(other->freeNotifies_, this);
        other->Notification(this);
    }
    while (!components_.empty())
        delete components_.back(); // its destructor removes it from components_
    if (owner_) {
        auto& siblings = owner_->components_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    for (TComponent* c : components_) {
        const std::string& n = c->Name();
        if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0)
            return c;
    }
    return nullptr;
}

bool TComponent::SetProperty(std::string_view name, const PropertyValue& value) {
    if (name == "Name") {
        if (const auto* s = std::get_if<std::string>(&value)) {
            name_ = *s;
            return true;
        }
    }
    return false;
}

void TComponent::FreeNotification(TComponent* other) {
    if (!other || other == this ||
        std::find(freeNotifies_.begin(), freeNotifies_.end(), other) != freeNotifies_.end())
        return;
    freeNotifies_.push_back(other);
    other->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    if (!other)
        return;
    std::erase(freeNotifies_, other);
    std::erase(other->freeNotifies_, this);
}

bool TComponent::IsReferenceProperty(std::string_view) const {
    return false;
}

bool TComponent::SetReference(std::string_view, TComponent*) {
    return false;
}

} // namespace core
