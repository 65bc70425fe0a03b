// SPDX-License-Identifier: MIT
#include "TreeEdit.h"

namespace dbf::index {

// Inserts an entry at the leaf and walks towards the root for as long as pages overflow. A split
// hands two things to the level above: `carry`, the entry that separates the halves, and
// `carryRight`, the offset of the new right page. The walk ends at the first page that has room;
// past the top, a new root is built over the two halves. If allocation fails higher up, the lower
// pages are already in the batch.
Result<uint64_t> insertAlongWay(const TreePages& pages, std::vector<TreeStep>& way, TreeItem item) {
    TreeItem carry = std::move(item);
    uint64_t carryRight = 0; // the page right of `carry` after a split below
    for (size_t level = way.size(); level-- > 0;) {
        TreeNode& node = way[level].node;
        const size_t slot = way[level].slot;
        if (carryRight != 0) {
            // The split page stays left of `carry`; the new page takes its pointer.
            uint32_t& pointer = slot < node.items.size() ? node.items[slot].child : node.last;
            pointer = pages.pointer(carryRight);
        }
        node.items.insert(node.items.begin() + static_cast<std::ptrdiff_t>(slot), carry);
        if (node.items.size() <= pages.maxItems) {
            pages.batch.put(node.offset, pages.serialize(node));
            return uint64_t{0};
        }
        auto at = pages.allocate();
        if (!at)
            return at.status();
        TreeNode right;
        right.offset = *at;
        // With room for 4 entries, an overflow of 5 gives middle 2: a leaf that keeps records
        // splits 2 and 3, other pages keep 2, pass one up and move 2.
        const auto middle = static_cast<std::ptrdiff_t>(node.items.size() / 2);
        if (node.leaf() && pages.recordsInLeaves) {
            right.items.assign(node.items.begin() + middle, node.items.end());
            node.items.resize(static_cast<size_t>(middle));
            carry = {0, 0, node.items.back().key};
        } else {
            right.items.assign(node.items.begin() + middle + 1, node.items.end());
            right.last = node.last;
            carry = node.items[static_cast<size_t>(middle)];
            // Has to happen before `carry.child` is overwritten below. In a leaf it is 0, so the
            // left half stays a leaf.
            node.last = carry.child;
            node.items.resize(static_cast<size_t>(middle));
        }
        carry.child = pages.pointer(node.offset);
        pages.batch.put(node.offset, pages.serialize(node));
        pages.batch.put(right.offset, pages.serialize(right));
        carryRight = right.offset;
    }
    auto at = pages.allocate();
    if (!at)
        return at.status();
    TreeNode root;
    root.offset = *at;
    root.items.push_back(carry);
    root.last = pages.pointer(carryRight);
    pages.batch.put(root.offset, pages.serialize(root));
    return root.offset;
}

} // namespace dbf::index
