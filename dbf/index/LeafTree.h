// SPDX-License-Identifier: MIT
// The B-tree of .ndx and .mdx tags, which keeps every record in its leaves: an interior entry
// holds the greatest key of its child, and one more child follows the last entry. The walk,
// search, insert and remove are the same for both; each format gives its page layout and
// how it finds room for a page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Status.h"
#include "dbf/index/IndexFile.h"
#include "dbf/index/PageBatch.h"
#include "dbf/index/TreeNode.h"

namespace dbf::index {

struct LeafTree {
    // Pages are named by the pointers the format stores (block or page numbers).
    std::function<Result<TreeNode>(const PageBatch&, uint32_t page)> load;
    std::function<std::string(const TreeNode&)> serialize;
    std::function<uint32_t(uint64_t offset)> pointer;
    std::function<uint64_t(uint32_t page)> offset;
    std::function<Result<uint32_t>(PageBatch&)> allocate;
    // A page the tree no longer uses; formats without a free list leave it be.
    std::function<void(PageBatch&, uint32_t page)> release;
    std::function<Status(uint32_t page, const std::string& problem)> corrupt;
    // Key order; null when the engine does not know the tag's order, so the walk cannot
    // judge it (and the tag must not be changed).
    std::function<int(std::string_view, std::string_view)> compare;
    size_t maxItems = 0;
    bool unique = false;

    // Visits every entry in order, checking the tree on the way (bounds, depth, no page twice,
    // leaves at one depth, key order). Fails with Corrupt naming the page.
    Status walk(const PageBatch& reader, uint32_t root,
                const std::function<bool(const KeyEntry&)>& visit) const;
    // Adds an entry after those with an equal key (a unique tag keeps the first only); sets
    // `root` when the root splits.
    Status insert(PageBatch& batch, uint32_t& root, std::string_view key, uint32_t record) const;
    // The record of the entry whose key is exactly `key` in a unique tag, found in one descent
    // (the tag holds one entry that sorts as `key`); nothing when there is none.
    Result<std::optional<uint32_t>> holderOf(const PageBatch& batch, uint32_t root,
                                             std::string_view key) const;
    // Removes the entry; false when it is not there. Emptied pages leave the tree, and a root
    // left with one child hands the tree to it.
    Result<bool> remove(PageBatch& batch, uint32_t& root, std::string_view key,
                        uint32_t record) const;

private:
    struct Walk;
    Status walkNode(Walk& w, uint32_t page, size_t depth, const std::string* lower,
                    const std::string* upper) const;
    // The way to the entry of `key` and `record` (any record for 0); false when missing.
    Result<bool> find(const PageBatch& batch, uint32_t page, std::string_view key, uint32_t record,
                      std::vector<TreeStep>& way) const;
};

} // namespace dbf::index
