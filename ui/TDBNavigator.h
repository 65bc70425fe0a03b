// SPDX-License-Identifier: MIT
// The record navigator: ten buttons that move through, edit and refresh the data set of
// its data source, enabled by what the data set can do in its state.
#pragma once

#include <QWidget>
#include <array>

#include "DataControl.h"
#include "TControl.h"

class QToolButton;

namespace ui {

enum class TNavigateBtn {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbRefresh
};
inline constexpr int kNavigateButtonCount = 10;

class TDBNavigator : public QWidget, public TControl, private data::TDataLink {
    Q_OBJECT
public:
    TDBNavigator(core::TComponent* owner, QWidget* parent);

    data::TDataSource* DataSource() const { return data::TDataLink::DataSource(); }
    QToolButton* Button(TNavigateBtn button) const { return buttons_[static_cast<int>(button)]; }
    // What a click on the button does (it asks before deleting when ConfirmDelete is on).
    void BtnClick(TNavigateBtn button);

    // DataSource (reference), VisibleButtons, ConfirmDelete, ShowHint, Ctl3D,
    // ParentCtl3D, and TControl's.
    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;
    bool IsReferenceProperty(std::string_view name) const override {
        return IsDataSourceProperty(name);
    }
    bool SetReference(std::string_view name, core::TComponent* target) override {
        return SetDataSourceReference(name, target, *this);
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ActiveChanged() override { UpdateButtons(); }
    void StateChanged() override { UpdateButtons(); }
    void DataSetChanged() override { UpdateButtons(); }
    void DataSetScrolled() override { UpdateButtons(); }
    void UpdateButtons();
    void LayoutButtons();

    std::array<QToolButton*, kNavigateButtonCount> buttons_{};
    bool confirmDelete_ = true;
};

} // namespace ui
