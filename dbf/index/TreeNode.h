// SPDX-License-Identifier: MIT
// One page of a B-tree index (.ntx, .ndx, .mdx) as the engine works on it: entries with a
// left child and a record number, and the rightmost child. Each format reads and writes its
// own page layout into this shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf::index {

struct TreeItem {
    uint32_t child = 0;  // page left of the entry, 0 in a leaf
    uint32_t record = 0; // 0 in the interior entries of formats that keep records in leaves
    std::string key;
};

struct TreeNode {
    uint64_t offset = 0; // where the page starts in its file
    std::vector<TreeItem> items;
    uint32_t last = 0; // rightmost child, 0 in a leaf
    bool leaf() const { return last == 0; }
};

// One step of the way from the root: the node and the child or entry taken in it.
struct TreeStep {
    TreeNode node;
    size_t slot = 0;
};

} // namespace dbf::index
