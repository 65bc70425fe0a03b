// SPDX-License-Identifier: MIT
#include "LeafTree.h"

#include <vector>

#include "dbf/Messages.h"
#include "dbf/index/TreeEdit.h"

namespace dbf::index {

namespace {
// Bounds every descent. find and insert keep no set of visited pages, so this limit is what ends
// them when child pointers form a cycle.
constexpr size_t MaxDepth = 32;
} // namespace

struct LeafTree::Walk {
    const std::function<bool(const KeyEntry&)>& visit;
    const PageBatch& reader;
    std::vector<bool> seen; // by page number
    size_t leafDepth = 0;
    bool stop = false;
    bool any = false;
    KeyEntry previous;
};

Status LeafTree::walkNode(Walk& w, uint32_t page, size_t depth, const std::string* lower,
                          const std::string* upper) const {
    if (depth > MaxDepth)
        return corrupt(page, msg::treeTooDeep(MaxDepth));
    auto node = load(w.reader, page);
    if (!node)
        return node.status();
    // A page that could be read lies within the file, which bounds the flags.
    if (page >= w.seen.size())
        w.seen.resize(size_t{page} + 1);
    if (w.seen[page])
        return corrupt(page, msg::pageTwiceInTree());
    w.seen[page] = true;
    if (node->leaf()) {
        if (w.leafDepth == 0)
            w.leafDepth = depth;
        else if (w.leafDepth != depth)
            return corrupt(page, msg::leavesUneven());
        for (const TreeItem& item : node->items) {
            // Keys rise, and stay within what the parents hold for this page.
            if (compare && ((w.any && (compare(w.previous.key, item.key) > 0 ||
                                       (unique && compare(w.previous.key, item.key) == 0))) ||
                            (upper && compare(item.key, *upper) > 0) ||
                            (lower && compare(item.key, *lower) < 0)))
                return corrupt(page, msg::keyOutOfOrder(item.record));
            w.previous.key.assign(item.key);
            w.previous.record = item.record;
            w.any = true;
            if (!w.visit(w.previous)) {
                w.stop = true;
                return {};
            }
        }
        return {};
    }
    for (size_t i = 0; i <= node->items.size() && !w.stop; ++i) {
        const bool last = i == node->items.size();
        DBF_TRY(walkNode(w, last ? node->last : node->items[i].child, depth + 1,
                         i == 0 ? lower : &node->items[i - 1].key,
                         last ? upper : &node->items[i].key));
    }
    return {};
}

Status LeafTree::walk(const PageBatch& reader, uint32_t root,
                      const std::function<bool(const KeyEntry&)>& visit) const {
    // Values follow the field order of Walk. The root counts as depth 1, which keeps 0 free to
    // mean that no leaf was seen.
    Walk w{visit, reader, {}, 0, false, false, {}};
    return walkNode(w, root, 1, nullptr, nullptr);
}

// Searches depth first and backs out of children that lack the entry. On true, `way` holds the
// nodes from the root to the leaf, each with the slot taken; on false its own step is popped
// again. A `record` of 0 matches the first entry with the key.
Result<bool> LeafTree::find(const PageBatch& batch, uint32_t page, std::string_view key,
                            uint32_t record, std::vector<TreeStep>& way) const {
    if (way.size() >= MaxDepth)
        return corrupt(page, msg::treeTooDeep(MaxDepth));
    auto node = load(batch, page);
    if (!node)
        return node.status();
    way.push_back({std::move(*node), 0});
    const size_t level = way.size() - 1; // `way` grows below: no references into it
    const size_t count = way[level].node.items.size();
    if (way[level].node.leaf()) {
        for (size_t i = 0; i < count; ++i) {
            const TreeItem& item = way[level].node.items[i];
            const int c = compare(key, item.key);
            if (c < 0)
                break;
            if (c == 0 && (record == 0 || item.record == record)) {
                way[level].slot = i;
                return true;
            }
        }
    } else {
        // Equal keys may run on over several children: every child whose greatest key is not
        // below `key`, up to the first whose greatest key is above it.
        for (size_t i = 0; i <= count; ++i) {
            // `last` counts as above any key, so it is searched when the loop gets that far. With
            // keys 10, 20, 20 a search for 20 skips the first child, then tries the next two and
            // finally `last`.
            const int c = i < count ? compare(key, way[level].node.items[i].key) : -1;
            if (c > 0)
                continue;
            way[level].slot = i;
            const uint32_t child =
                i < count ? way[level].node.items[i].child : way[level].node.last;
            auto found = find(batch, child, key, record, way);
            if (!found || *found)
                return found;
            if (c < 0)
                break;
        }
    }
    way.pop_back();
    return false;
}

Status LeafTree::insert(PageBatch& batch, uint32_t& root, std::string_view key,
                        uint32_t record) const {
    if (unique) {
        std::vector<TreeStep> other;
        auto found = find(batch, root, key, 0, other);
        if (!found || *found)
            return found.status(); // a unique tag keeps the first record of a key only
    }
    // Down to the leaf, past every equal key: a new duplicate goes after the old ones. The
    // greatest keys in the interior need no change: the way down passes only greater ones.
    std::vector<TreeStep> way;
    uint32_t page = root;
    while (true) {
        if (way.size() >= MaxDepth)
            return corrupt(page, msg::treeTooDeep(MaxDepth));
        auto node = load(batch, page);
        if (!node)
            return node.status();
        size_t slot = 0;
        // Equal keys are passed in the interior too: with keys 10 and 20, a new 10 goes into the
        // child ending at 20, whose lower bound of 10 allows it. In the leaf, `slot` is the insert
        // position and may equal the item count.
        while (slot < node->items.size() && compare(key, node->items[slot].key) >= 0)
            ++slot;
        const bool leaf = node->leaf();
        const uint32_t child = slot < node->items.size() ? node->items[slot].child : node->last;
        way.push_back({std::move(*node), slot});
        if (leaf)
            break;
        page = child;
    }
    // The tree edit works with byte offsets while the nodes here link by page number, so the
    // allocator's result goes through `offset`, and `pointer` turns offsets back.
    const TreePages pages{batch,
                          maxItems,
                          true,
                          [&]() -> Result<uint64_t> {
                              auto p = allocate(batch);
                              if (!p)
                                  return p.status();
                              return offset(*p);
                          },
                          serialize,
                          pointer};
    auto newRoot = insertAlongWay(pages, way, {0, record, std::string(key)});
    if (!newRoot)
        return newRoot.status();
    // An offset of 0 means the root stayed the same page; otherwise the caller's `root` is changed
    // in place.
    if (*newRoot != 0)
        root = pointer(*newRoot);
    return {};
}

Result<std::optional<uint32_t>> LeafTree::holderOf(const PageBatch& batch, uint32_t root,
                                                   std::string_view key) const {
    std::vector<TreeStep> way;
    auto found = find(batch, root, key, 0, way);
    if (!found)
        return found.status();
    if (!*found)
        return std::optional<uint32_t>();
    // Found by the tag's order: writers pad the same key with NULs or blanks, or store the
    // same number with other digit counts.
    return std::optional(way.back().node.items[way.back().slot].record);
}

// Returns false, with nothing written, when the entry is absent. Interior keys are not lowered
// when a leaf loses its greatest key: they remain valid upper bounds, which is all walkNode and
// find ask of them.
Result<bool> LeafTree::remove(PageBatch& batch, uint32_t& root, std::string_view key,
                              uint32_t record) const {
    std::vector<TreeStep> way;
    auto found = find(batch, root, key, record, way);
    if (!found || !*found)
        return found;
    TreeNode& leaf = way.back().node;
    leaf.items.erase(leaf.items.begin() + static_cast<std::ptrdiff_t>(way.back().slot));
    batch.put(leaf.offset, serialize(leaf));
    // An emptied page leaves its parent, and a parent left without children leaves its own.
    for (size_t level = way.size() - 1; level > 0; --level) {
        const TreeNode& node = way[level].node;
        if (!node.items.empty() || node.last != 0)
            break;
        release(batch, pointer(node.offset));
        TreeNode& parent = way[level - 1].node;
        const size_t slot = way[level - 1].slot;
        if (slot < parent.items.size()) {
            parent.items.erase(parent.items.begin() + static_cast<std::ptrdiff_t>(slot));
        } else if (!parent.items.empty()) {
            // The child before it becomes `last` and its key is dropped: with A up to 10, B up to
            // 20 and `last` C, losing C leaves A up to 10 and `last` B.
            parent.last = parent.items.back().child;
            parent.items.pop_back();
        } else {
            // With no items and `last` at 0 the parent counts as empty, so the next round releases
            // it from its own parent.
            parent.last = 0;
        }
        batch.put(parent.offset, serialize(parent));
    }
    // A root left with one child hands the tree to it.
    TreeNode top = way[0].node;
    // Repeats because the only child may itself have a single child. An empty root leaf has `last`
    // at 0 and stays as the empty tree. `root` changes in place, as in insert.
    while (top.items.empty() && top.last != 0) {
        release(batch, root);
        root = top.last;
        auto next = load(batch, root);
        if (!next)
            return next.status();
        top = std::move(*next);
    }
    return true;
}

} // namespace dbf::index
