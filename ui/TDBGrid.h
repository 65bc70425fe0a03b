// The data grid: the records of its data source as rows, the fields as columns, an
// indicator column for the current record, edited in place.
#pragma once

#include <QTableView>

#include "TControl.h"
#include "TDBGridModel.h"
#include "TDBNavigator.h"

namespace ui {

enum class TDBGridOption {
    dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs,
    dgConfirmDelete, dgCancelOnExit
};

class TDBGrid : public QTableView, public TControl, public TDataEditor {
    Q_OBJECT
public:
    TDBGrid(core::TComponent* owner, QWidget* parent);

    data::TDataSource* DataSource() const { return model_.DataSource(); }
    void SetDataSource(data::TDataSource* source) { model_.SetDataSource(source); }
    TDBGridModel& Model() { return model_; }

    // DataSource (reference), Options, BorderStyle, ReadOnly, FixedColor, TitleFont.*,
    // and TControl's.
    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;
    bool IsReferenceProperty(std::string_view name) const override;
    bool SetReference(std::string_view name, core::TComponent* target) override;

    data::TDataSource* EditorDataSource() const override { return DataSource(); }
    void UpdateData() override;

private:
    bool Has(TDBGridOption option) const { return options_ & (1u << static_cast<int>(option)); }
    void ApplyOptions();
    void SizeColumns();
    void FollowCurrentRecord(int row);

    TDBGridModel model_;
    unsigned options_ = 0;
    bool readOnly_ = false;
    bool following_ = false;  // the view moves because the data set did
};

}  // namespace ui
