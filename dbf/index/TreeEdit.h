// SPDX-License-Identifier: MIT
// The edits that every B-tree index format makes alike: an entry into a leaf, and a full page
// split in two up the way from the leaf to the root.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dbf/Status.h"
#include "dbf/index/PageBatch.h"
#include "dbf/index/TreeNode.h"

namespace dbf::index {

// How a format holds its pages.
struct TreePages {
    PageBatch& batch;
    size_t maxItems; // entries a page holds
    // .ndx and .mdx keep every record in a leaf: a leaf splits evenly and its parent gets a
    // copy of the left half's greatest key. In .ntx the middle entry itself moves up.
    bool recordsInLeaves;
    std::function<Result<uint64_t>()> allocate; // offset of a new page
    std::function<std::string(const TreeNode&)> serialize;
    std::function<uint32_t(uint64_t offset)> pointer; // how a child names the page at offset
};

// Puts `item` into the leaf that ends `way`, at that step's slot (each step's slot being the
// child taken), and splits every page that overflows, up the way; the split page keeps its
// place as the left half. Every page changed is put into the batch. Returns the offset of the
// new root when the root split, else 0.
Result<uint64_t> insertAlongWay(const TreePages& pages, std::vector<TreeStep>& way, TreeItem item);

} // namespace dbf::index
