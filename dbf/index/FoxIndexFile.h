// SPDX-License-Identifier: MIT
// The FoxPro index family: compound .cdx files (a tag directory whose keys are tag names and
// whose record numbers are the offsets of tag headers) and single .idx files, compact or not.
// All of them are B+ trees of 512-byte pages; only the page layouts differ. openCdx and openIdx
// (CdxFile.h, IdxFile.h) are the doors to this class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/index/BatchedIndexFile.h"
#include "dbf/index/Collation.h"

namespace dbf::index {

// FoxPro stores no key type, and compact leaves drop the trailing blanks of character keys
// but the trailing zero bytes of all others, so reading needs KeyTypeOf (IndexFile.h).

class FoxIndexFile final : public BatchedIndexFile {
public:
    enum class Kind { Compound, CompactSingle, PlainSingle };

    struct Tag {
        TagInfo info;
        uint32_t header = 0;    // offset of the tag header
        bool candidate = false; // refuses a second equal key, as unique tags do
    };

    // Reads the file's header and tags; `file` is open in the mode the caller asked for.
    // `harbourOrder` is the order of character keys in a file that Harbour wrote, which sorts
    // them by the program's code page without naming it; none when it is not known, and then
    // keys with bytes from 0x80 on (umlauts) cannot be placed. Files of other writers sort by
    // the keys' bytes.
    static Result<std::unique_ptr<FoxIndexFile>> open(std::unique_ptr<File> file, Kind kind,
                                                      OpenMode mode, const KeyTypeOf& keyTypeOf,
                                                      const Collation* harbourOrder);
    ~FoxIndexFile() override;

    const std::vector<TagInfo>& tags() const override { return infos_; }
    IndexWriter writer() const override {
        return harbour_ ? IndexWriter::Harbour : IndexWriter::FoxPro;
    }
    Status walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const override;
    Result<std::string> encodeKey(size_t tag, const KeyValue& value) const override;
    // Only characters of an order the engine does not know have no key.
    bool encodesEveryValue(size_t tag) const override {
        return tag < infos_.size() &&
               (infos_[tag].keyType != KeyType::Character || characterOrder_ != nullptr);
    }
    int compareKeys(size_t tag, std::string_view a, std::string_view b) const override;
    // The file header, tag directory and tag headers where they are, every tag an empty root
    // leaf, the other pages free; a non-compact .idx is its header and an empty root leaf.
    Result<std::string> emptyCopy() const override;

private:
    class Pages;      // the nodes of one entry's change, read through its batch
    class TreeChange; // the path down to one entry and the repairs back up
    FoxIndexFile(std::unique_ptr<File> file, Kind kind, OpenMode mode);
    Status readTags(const KeyTypeOf& keyTypeOf, const Collation* harbourOrder);
    Status readTag(uint32_t offset, std::string name, const KeyTypeOf& keyTypeOf);
    Status checkEdit(const EntryEdit& edit) const override;
    Status applyEdit(PageBatch& batch, const EntryEdit& edit) override;
    Result<std::optional<uint32_t>> searchUnique(const PageBatch& reader, size_t tag,
                                                 std::string_view key) const override;

    Kind kind_;
    OpenMode mode_;
    bool harbour_ = false; // written by Harbour
    // How character keys sort; none: by a code page the engine does not know.
    const Collation* characterOrder_ = &Collation::machine();
    std::vector<Tag> tags_;
    std::vector<TagInfo> infos_;
};

} // namespace dbf::index
