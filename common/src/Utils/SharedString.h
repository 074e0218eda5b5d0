#pragma once
// Utils::SharedString: an immutable byte string in one heap block with an
// atomic reference count, so that copying a model object that holds texts
// only adds references. A null handle stands for the empty (absent) text.
// Several texts made together may share one block (assignShared): each
// handle then stands for its own part of the block.
//
// Block layout (one malloc): count (atomic int32, 1 when made), length
// (int32), the bytes, one NUL - so data() is also a C string; a shared block
// holds its texts one after the other, each followed by its own NUL. A block
// is never written after it is made (the Builder fills it before it is
// shared).
//
// Thread: a block may be held by handles on any threads (only the count
// changes, atomically); a single handle is not safe against concurrent
// assignment. Ownership: each handle holds one reference to its block; the
// handle that drops the count to 0 frees the block.

#include "Utils/EString.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace Utils {

class SharedString
{
public:
    struct Block
    {
        std::atomic<int32_t> count;
        int32_t length;

        char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
        const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    };

    class View;
    class Builder;

    // A new block with count 1 holding a copy of the bytes (uninitialised
    // text when bytes is null) and a NUL after them. A negative length is
    // taken as 0. Raises MemoryException when memory runs out.
    static Block* allocBlock(const void* bytes, int32_t length);
    // Frees a block whose count has dropped to 0.
    static void freeBlock(Block* block) noexcept;

    SharedString() noexcept = default;
    // Null handle for a null or empty text, else a new block with a copy.
    explicit SharedString(const char* text);
    // Shares the block: one atomic increment.
    SharedString(const SharedString& other) noexcept;
    SharedString(SharedString&& other) noexcept;
    ~SharedString() { release(m_block); }

    // Shares the other handle's block (assigning a handle to itself, or to
    // another handle of the same block, changes nothing).
    SharedString& operator=(const SharedString& other) noexcept;
    SharedString& operator=(SharedString&& other) noexcept;
    // Holds a new block with a copy of the bytes; length <= 0 leaves the
    // handle null. The bytes may come from the current block itself.
    // Raises MemoryException when memory runs out (the handle is unchanged).
    void assign(const void* bytes, int32_t length);
    // Lets go of the block; the handle becomes null.
    void reset() noexcept;

    // One handle and the text it is to hold (assignShared).
    struct Part
    {
        SharedString& handle;
        EString text;
    };
    // Fills every handle with a copy of its text, all in one new block (one
    // allocation however many texts): each handle holds a reference to the
    // block, which lives as long as any of them. An empty text leaves its
    // handle null; no block is made when all are empty. The texts may come
    // from the handles' current blocks. Raises MemoryException when memory
    // runs out or the texts together pass 2^31 - 1 bytes; the handles are
    // then unchanged.
    static void assignShared(std::initializer_list<Part> parts);
    // Resets every handle; handles that follow one another on one block
    // (as assignShared fills them) give their references back with one
    // count change.
    static void resetShared(std::initializer_list<SharedString*> handles) noexcept;

    // The bytes, or null for the null handle.
    const char* data() const noexcept { return m_block ? m_block->text() + m_offset : nullptr; }
    // The bytes as a C string; "" for the null handle.
    const char* c_str() const noexcept { return m_block ? data() : ""; }
    int32_t length() const noexcept { return m_length; }
    bool empty() const noexcept { return length() == 0; }
    EString str() const noexcept { return EString(data(), length()); }
    // The block the handle refers to (texts made by one assignShared share it).
    const Block* block() const noexcept { return m_block; }
    // The references to the block, whichever of its texts they stand for.
    // For tests and memory reports only: other threads may change it.
    int32_t refCount() const noexcept { return m_block ? m_block->count.load(std::memory_order_relaxed) : 0; }

    // Equal when both stand for the same text of one block or hold the same
    // bytes; a null handle equals only a null handle.
    bool operator==(const SharedString& other) const noexcept;

    // Keys of hashed and ordered containers (see View).
    // Never 0; 1 for an empty view.
    static uint32_t hash(const View& view) noexcept;
    // Same length and same bytes.
    static bool equal(const View& a, const View& b) noexcept;
    // A strict weak order: shorter views first, and among views of one
    // length by their bytes taken as little-endian 32-bit words (not an
    // alphabetical order).
    static bool less(const View& a, const View& b) noexcept;

private:
    friend class Builder;
    struct Adopt {};
    // Takes over the reference the caller holds on block, standing for the
    // whole of its text.
    SharedString(Adopt, Block* block) noexcept : m_block(block), m_length(block->length) {}
    static void addRef(Block* block) noexcept;
    // The handle that takes the count from 1 to 0 frees the block; acq_rel
    // orders every other holder's last use before the free. Inline: most
    // handles of a record are null.
    static void release(Block* block) noexcept
    {
        if (block && block->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            freeBlock(block);
    }
    // Lets go of the current block and stands for part of another one,
    // whose reference the caller hands over.
    void take(Block* block, int32_t offset, int32_t length) noexcept;

    Block* m_block = nullptr;
    int32_t m_offset = 0;  // of the text in the block
    int32_t m_length = 0;  // 0 for the null handle
};

// A key for containers keyed by shared strings that are also searched with
// raw bytes: it stands either for a shared string's text (it takes no
// reference: the SharedString keeps the block alive) or for raw bytes owned
// by the caller.
class SharedString::View
{
public:
    View() noexcept = default;
    View(const SharedString& s) noexcept // NOLINT: shared strings are keys as they are
        : m_ptr(s.data()), m_lengthKind(s.length()) {}
    View(const char* bytes, int32_t length) noexcept
        : m_ptr(bytes), m_lengthKind(static_cast<int32_t>(static_cast<uint32_t>(length > 0 ? length : 0) | RawBit)) {}
    explicit View(const EString& s) noexcept : View(s.data(), s.length()) {}

    bool isRaw() const noexcept { return m_lengthKind < 0; }
    const char* data() const noexcept { return m_ptr; }
    int32_t length() const noexcept { return static_cast<int32_t>(static_cast<uint32_t>(m_lengthKind) & ~RawBit); }

    // Function objects for std containers.
    struct Hash { size_t operator()(const View& v) const noexcept { return SharedString::hash(v); } };
    struct Equal { bool operator()(const View& a, const View& b) const noexcept { return SharedString::equal(a, b); } };
    struct Less { bool operator()(const View& a, const View& b) const noexcept { return SharedString::less(a, b); } };

private:
    static constexpr uint32_t RawBit = 0x80000000u;

    const char* m_ptr = nullptr;
    int32_t m_lengthKind = 0;
};

// Fills a new block before it is shared. Created with a text length (the
// bytes start uninitialised) and a value the caller keeps with it.
//
// Thread: the one that fills it. Ownership: owns the block until finish();
// an unfinished block is freed with the builder.
class SharedString::Builder
{
public:
    // Raises MemoryException when memory runs out.
    Builder(int32_t length, int32_t value);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Enlarges the block by n text bytes (realloc); the cursor goes to the
    // old end of the text and end() after the new last byte. n <= 0 changes
    // nothing. Raises MemoryException when memory runs out or the length
    // would pass 2^31 - 1; the block is then unchanged.
    void grow(int32_t n);
    // Copies n bytes at the cursor and advances it, growing the block first
    // when fewer than n bytes are left.
    void put(const void* bytes, int32_t n);

    char* cursor() const noexcept { return m_cursor; }
    char* end() const noexcept { return m_end; }
    int32_t value() const noexcept { return m_value; }
    int32_t length() const noexcept { return m_block ? m_block->length : 0; }

    // Hands the block to a handle. Text not filled yet (from the cursor to
    // the end) is cut off, so no uninitialised byte is ever shared; an empty
    // text gives the null handle. The builder is empty afterwards.
    SharedString finish() noexcept;

private:
    Block* m_block = nullptr;
    char* m_cursor = nullptr;
    char* m_end = nullptr;
    int32_t m_value = 0;
};

} // namespace Utils
