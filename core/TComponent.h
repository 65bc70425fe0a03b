// SPDX-License-Identifier: MIT
// The component model without Qt: named components in an ownership tree, and the
// property hook through which the layout reader hands each stored setting over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core {

// A setting as the layout stores it: a number, a text, a truth value, an identifier
// (an enumeration value or the name of another component) or a set of identifiers.
struct Identifier {
    std::string name;
    bool operator==(const Identifier&) const = default;
};
using IdentifierSet = std::vector<std::string>;
using PropertyValue = std::variant<int64_t, std::string, bool, Identifier, IdentifierSet>;

class TComponent {
public:
    // The owner, when given, takes ownership: it frees this component when it is freed.
    explicit TComponent(TComponent* owner);
    // Frees the owned components in reverse order of creation, then leaves the owner.
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(index); }
    // The owned component with this name (case-insensitive), or nullptr.
    TComponent* FindComponent(std::string_view name) const;

    // Applies one stored setting. Returns false when the component has no such property
    // or the value has the wrong form; the layout reader then reports the error.
    // A reference to another component arrives through SetReference instead.
    virtual bool SetProperty(std::string_view name, const PropertyValue& value);
    // Properties that name another component, resolved by the layout reader after the
    // whole layout is read. Returns false when the property is unknown or the target
    // has the wrong kind.
    virtual bool IsReferenceProperty(std::string_view name) const;
    virtual bool SetReference(std::string_view name, TComponent* target);
    // Called once every setting and reference of the layout is applied.
    virtual void Loaded() {}

    // Asks to hear, through Notification, when `other` is freed: a component that keeps a
    // reference to one it does not own (a grid to its data source) must drop it then.
    // The request is mutual, so it also ends when either of the two is freed.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

protected:
    // `component` is being freed; drop every reference to it.
    virtual void Notification(TComponent* component) { (void)component; }

private:
    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_; // owned, in order of creation
    std::vector<TComponent*> freeNotifies_;
};

} // namespace core
