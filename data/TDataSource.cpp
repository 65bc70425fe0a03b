// SPDX-License-Identifier: MIT
#include "TDataSource.h"

#include <algorithm>

#include "TDataSet.h"
#include "core/PropertyTable.h"

namespace data {

TDataLink::~TDataLink() {
    if (source_)
        source_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
    if (source) {
        source->AddLink(this);
        return;
    }
    if (source_) {
        source_->RemoveLink(this);
        ActiveChanged();
    }
}

TDataSet* TDataLink::DataSet() const {
    return source_ ? source_->DataSet() : nullptr;
}

bool TDataLink::Active() const {
    return source_ && source_->Active();
}

TDataSource::TDataSource(core::TComponent* owner) : core::TComponent(owner) {}

TDataSource::~TDataSource() {
    SetDataSet(nullptr);
    std::vector<TDataLink*> links;
    links.swap(links_);
    for (TDataLink* link : links) {
        link->source_ = nullptr;
        link->ActiveChanged();
    }
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_)
        return;
    if (dataSet_)
        dataSet_->DetachDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->AttachDataSource(this);
    NotifyActiveChanged();
}

void TDataSource::SetEnabled(bool on) {
    if (on == enabled_)
        return;
    enabled_ = on;
    Broadcast([](TDataLink* l) { l->ActiveChanged(); }, true);
}

bool TDataSource::Active() const {
    return enabled_ && dataSet_ && dataSet_->Active();
}

void TDataSource::AddLink(TDataLink* link) {
    if (!link || link->source_ == this)
        return;
    if (link->source_)
        link->source_->RemoveLink(link);
    links_.push_back(link);
    link->source_ = this;
    link->ActiveChanged();
}

void TDataSource::RemoveLink(TDataLink* link) {
    auto it = std::find(links_.begin(), links_.end(), link);
    if (it == links_.end())
        return;
    links_.erase(it);
    link->source_ = nullptr;
}

bool TDataSource::SetProperty(std::string_view name, const core::PropertyValue& value) {
    static const auto properties = core::PropertyTable<TDataSource>()
                                       .Add<bool>("AutoEdit", &TDataSource::SetAutoEdit)
                                       .Add<bool>("Enabled", &TDataSource::SetEnabled);
    if (const auto taken = properties.Set(*this, name, value))
        return *taken;
    return core::TComponent::SetProperty(name, value);
}

bool TDataSource::IsReferenceProperty(std::string_view name) const {
    return name == "DataSet";
}

bool TDataSource::SetReference(std::string_view name, core::TComponent* target) {
    if (name != "DataSet")
        return false;
    auto* dataSet = dynamic_cast<TDataSet*>(target);
    if (target && !dataSet)
        return false;
    SetDataSet(dataSet);
    return true;
}

// A link may leave (or another may be destroyed) while it is being told; only links
// still present hear the call.
template <class Call> void TDataSource::Broadcast(Call call, bool evenWhenDisabled) {
    if (!enabled_ && !evenWhenDisabled)
        return;
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end())
            call(link);
}

void TDataSource::NotifyActiveChanged() {
    Broadcast([](TDataLink* l) { l->ActiveChanged(); });
}
void TDataSource::NotifyStateChanged() {
    Broadcast([](TDataLink* l) { l->StateChanged(); });
}
void TDataSource::NotifyDataSetChanged() {
    Broadcast([](TDataLink* l) { l->DataSetChanged(); });
}
void TDataSource::NotifyRecordCountChanged() {
    Broadcast([](TDataLink* l) { l->RecordCountChanged(); });
}
void TDataSource::NotifyDataSetScrolled() {
    Broadcast([](TDataLink* l) { l->DataSetScrolled(); });
}
void TDataSource::NotifyRecordChanged(TField* field) {
    Broadcast([field](TDataLink* l) { l->RecordChanged(field); });
}
void TDataSource::NotifyUpdateData() {
    Broadcast([](TDataLink* l) { l->UpdateData(); });
}

} // namespace data
