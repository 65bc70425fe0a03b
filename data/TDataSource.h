// SPDX-License-Identifier: MIT
// Links data-aware controls (grid, navigator) to a data set and tells them what changed.
#pragma once

#include <vector>

#include "core/TComponent.h"

namespace data {

class TDataSet;
class TDataSource;
class TField;

// What a control learns from its data source. All calls come on the one thread.
// A link belongs to at most one data source; either side may be destroyed first:
// a destroyed link leaves its source, a destroyed source lets go of its links
// (they hear ActiveChanged with DataSource() already nullptr).
class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return source_; }
    // Leaves the current source (if any) and joins `source` (may be nullptr);
    // the same as source->AddLink(this). Calls ActiveChanged.
    void SetDataSource(TDataSource* source);
    // The source's data set, or nullptr.
    TDataSet* DataSet() const;
    // A source is set and enabled, and its data set is open: the control shows data.
    bool Active() const;

    virtual void ActiveChanged() {}        // the data set opened or closed, or the source changed
    virtual void StateChanged() {}         // browse / edit / insert changed
    virtual void DataSetChanged() {}       // records appeared or went, or a refresh
    virtual void DataSetScrolled() {}      // the current record changed
    virtual void RecordChanged(TField*) {} // a value of the current record changed (nullptr: all)
    // The data set is about to post (also before a move or a refresh): a control hands
    // over text typed but not yet stored in its field. Throws EDatabaseError when it does
    // not fit; the post then fails and the record stays in editing.
    virtual void UpdateData() {}
    // Deleted records further on were learnt: the count fell and positions after them
    // moved; the current record and its values are the same.
    virtual void RecordCountChanged() { DataSetChanged(); }

private:
    friend class TDataSource;
    TDataSource* source_ = nullptr;
};

class TDataSource : public core::TComponent {
public:
    explicit TDataSource(core::TComponent* owner);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool AutoEdit() const { return autoEdit_; } // typing into a control starts editing
    void SetAutoEdit(bool on) { autoEdit_ = on; }
    // A disabled source tells its links nothing but ActiveChanged when it is switched.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    // Enabled, with an open data set.
    bool Active() const;

    // A link joins at most one source; adding it here takes it from its previous one.
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

    // Layout properties: DataSet (a reference), AutoEdit and Enabled (truth values).
    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;
    bool IsReferenceProperty(std::string_view name) const override;
    bool SetReference(std::string_view name, core::TComponent* target) override;

    // Called by the data set.
    void NotifyActiveChanged();
    void NotifyStateChanged();
    void NotifyDataSetChanged();
    void NotifyRecordCountChanged();
    void NotifyDataSetScrolled();
    void NotifyRecordChanged(TField* field);
    void NotifyUpdateData();

private:
    template <class Call> void Broadcast(Call call, bool evenWhenDisabled = false);

    TDataSet* dataSet_ = nullptr;
    bool autoEdit_ = true;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

} // namespace data
