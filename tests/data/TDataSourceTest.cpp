// SPDX-License-Identifier: MIT
#include "data/TDataSource.h"

#include <gtest/gtest.h>

#include "data/TTable.h"

namespace data {
namespace {

struct RecordingLink : TDataLink {
    int active = 0, state = 0, changed = 0, scrolled = 0;
    void ActiveChanged() override { ++active; }
    void StateChanged() override { ++state; }
    void DataSetChanged() override { ++changed; }
    void DataSetScrolled() override { ++scrolled; }
};

TEST(TDataSourceTest, LayoutPropertiesTakeOnlyTheirForms) {
    core::TComponent owner(nullptr);
    auto* source = new TDataSource(&owner);
    auto* table = new TTable(&owner);
    EXPECT_TRUE(source->SetProperty("AutoEdit", false));
    EXPECT_FALSE(source->AutoEdit());
    EXPECT_FALSE(source->SetProperty("AutoEdit", std::string("True")));
    EXPECT_FALSE(source->SetProperty("Nonsense", true));
    EXPECT_TRUE(source->IsReferenceProperty("DataSet"));
    EXPECT_TRUE(source->SetReference("DataSet", table));
    EXPECT_EQ(source->DataSet(), table);
    EXPECT_FALSE(source->SetReference("DataSet", &owner)); // not a data set
}

TEST(TDataSourceTest, EitherSideMayDieFirst) {
    RecordingLink link;
    {
        TDataSource source(nullptr);
        link.SetDataSource(&source);
        {
            TTable table(nullptr);
            source.SetDataSet(&table);
        }
        EXPECT_EQ(source.DataSet(), nullptr);
        EXPECT_FALSE(link.Active());
    }
    EXPECT_EQ(link.DataSource(), nullptr);
    {
        TDataSource source(nullptr);
        auto dying = std::make_unique<RecordingLink>();
        source.AddLink(dying.get());
        dying.reset();
        source.NotifyDataSetChanged(); // must not reach the dead link
    }
}

} // namespace
} // namespace data
