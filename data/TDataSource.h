// Links data-aware controls (grid, navigator) to a data set and tells them what changed.
#pragma once

#include <vector>

#include "core/TComponent.h"

namespace data {

class TDataSet;
class TField;

// What a control learns from its data source. All calls come on the one thread.
class TDataLink {
public:
    virtual ~TDataLink() = default;
    virtual void ActiveChanged() {}         // the data set opened or closed
    virtual void StateChanged() {}          // browse / edit / insert changed
    virtual void DataSetChanged() {}        // records appeared or went, or a refresh
    virtual void DataSetScrolled() {}       // the current record changed
    virtual void RecordChanged(TField*) {}  // a value of the current record changed (nullptr: all)
};

class TDataSource : public core::TComponent {
public:
    explicit TDataSource(core::TComponent* owner);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool AutoEdit() const { return autoEdit_; }  // typing into a control starts editing
    void SetAutoEdit(bool on) { autoEdit_ = on; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);

    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;
    bool IsReferenceProperty(std::string_view name) const override;
    bool SetReference(std::string_view name, core::TComponent* target) override;

    // Called by the data set.
    void NotifyActiveChanged();
    void NotifyStateChanged();
    void NotifyDataSetChanged();
    void NotifyDataSetScrolled();
    void NotifyRecordChanged(TField* field);

private:
    TDataSet* dataSet_ = nullptr;
    bool autoEdit_ = true;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

}  // namespace data
