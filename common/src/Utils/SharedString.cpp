/*
 * Keeps texts in reference-counted heap blocks that handles share, and hashes and orders views of
 * them. allocBlock() makes a block with count 1 for its first handle; assignShared() sets the
 * count to one per text instead, and a Builder passes its block on through finish(). Assignments
 * go through take(), which receives a reference that is already counted and releases the old one
 * last. Every path that empties a handle also zeroes its offset and length, which operator==
 * relies on to match two null handles.
 */
#include "Utils/SharedString.h"

#include "Exception.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Utils {

namespace {

// Bytes of a block with n text bytes, as the int32 a MemoryException reports.
int32_t reportedSize(int64_t n) noexcept
{
    // Summed in 64 bits, so that a length near INT32_MAX is capped below instead of overflowing.
    int64_t total = static_cast<int64_t>(sizeof(SharedString::Block)) + n + 1;
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

// Built byte by byte, so p needs no alignment and the value is the same on any host: bytes 01 02
// 00 00 give 0x0201. The unsigned char cast keeps bytes from 0x80 up from being sign-extended over
// the others.
uint32_t leWord(const char* p) noexcept
{
    auto b = [p](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

} // namespace

// ---- Blocks and handles ----------------------------------------------------

SharedString::Block* SharedString::allocBlock(const void* bytes, int32_t length)
{
    if (length < 0)
        length = 0;
    void* memory = std::malloc(sizeof(Block) + static_cast<size_t>(length) + 1);
    if (!memory)
        throw MemoryException(reportedSize(length));
    Block* block = new (memory) Block;
    block->count.store(1, std::memory_order_relaxed);
    block->length = length;
    if (bytes && length)
        std::memcpy(block->text(), bytes, static_cast<size_t>(length));
    block->text()[length] = '\0';
    return block;
}

void SharedString::freeBlock(Block* block) noexcept
{
    if (!block)
        return;
    block->~Block();
    std::free(block);
}

void SharedString::addRef(Block* block) noexcept
{
    if (block)
        block->count.fetch_add(1, std::memory_order_relaxed);
}

SharedString::SharedString(const char* text)
{
    if (text && *text) {
        m_block = allocBlock(text, EString(text).length());
        m_length = m_block->length;
    }
}

SharedString::SharedString(const SharedString& other) noexcept
    : m_block(other.m_block), m_offset(other.m_offset), m_length(other.m_length)
{
    addRef(m_block);
}

SharedString::SharedString(SharedString&& other) noexcept
    : m_block(std::exchange(other.m_block, nullptr)), m_offset(std::exchange(other.m_offset, 0)),
      m_length(std::exchange(other.m_length, 0))
{
}

void SharedString::take(Block* block, int32_t offset, int32_t length) noexcept
{
    Block* old = m_block;
    m_block = block;
    // A null block forces both fields to 0 whatever the caller passed: assignShared() hands in a
    // running offset even for an empty text.
    m_offset = block ? offset : 0;
    m_length = block ? length : 0;
    release(old);
}

SharedString& SharedString::operator=(const SharedString& other) noexcept
{
    // Reference the new block before letting go of the old one, so that
    // assigning a handle of the same block never frees it.
    addRef(other.m_block);
    take(other.m_block, other.m_offset, other.m_length);
    return *this;
}

SharedString& SharedString::operator=(SharedString&& other) noexcept
{
    if (this != &other) {
        // The reference moves over without a count change; only the block this handle held before
        // loses one.
        Block* block = std::exchange(other.m_block, nullptr);
        take(block, std::exchange(other.m_offset, 0), std::exchange(other.m_length, 0));
    }
    return *this;
}

void SharedString::assign(const void* bytes, int32_t length)
{
    // The copy is made before the old block goes: the bytes may live in it.
    Block* fresh = length > 0 ? allocBlock(bytes, length) : nullptr;
    take(fresh, 0, length);
}

void SharedString::reset() noexcept
{
    take(nullptr, 0, 0);
}

void SharedString::assignShared(std::initializer_list<Part> parts)
{
    // Each non-empty text counts its bytes and a NUL. For "ab", "" and "cde" the total is 3 + 4 =
    // 7, so the block gets length 6 and count 2, and the texts start at offsets 0 and 3.
    int64_t total = 0;
    int32_t texts = 0;
    bool held = false;
    for (const Part& part : parts) {
        held |= part.handle.m_block != nullptr;
        if (part.text.length() > 0) {
            total += int64_t(part.text.length()) + 1;
            ++texts;
        }
    }
    Block* block = nullptr;
    if (texts > 0) {
        // The block's own NUL follows the last text's.
        if (total - 1 > INT32_MAX - static_cast<int64_t>(sizeof(Block)) - 1)
            throw MemoryException(reportedSize(total - 1));
        block = allocBlock(nullptr, static_cast<int32_t>(total - 1));
        // Not shared yet: one reference for each handle that will hold it.
        block->count.store(texts, std::memory_order_relaxed);
    }
    // A text may live in a block one of the handles holds: when any holds
    // one, every text is copied before a handle lets go of its block.
    int32_t offset = 0;
    for (const Part& part : parts)
        if (const int32_t n = part.text.length(); n > 0) {
            std::memcpy(block->text() + offset, part.text.data(), static_cast<size_t>(n));
            block->text()[offset + n] = '\0';
            if (!held)
                part.handle.take(block, offset, n);
            offset += n + 1;
        }
    // The loop above has then filled the handles with texts, and those with empty texts were null
    // already.
    if (!held)
        return;
    // The second pass must step through the offsets exactly as the copying pass did, so that each
    // handle lands on its own text.
    offset = 0;
    for (const Part& part : parts) {
        const int32_t n = part.text.length();
        part.handle.take(n > 0 ? block : nullptr, offset, n);
        if (n > 0)
            offset += n + 1;
    }
}

// Counts a run of handles on the same block and subtracts it in one step: handles on A, A, B take
// 2 from A, then 1 from B. Null handles do not break a run, and an order such as A, B, A is still
// right, only with more count changes.
void SharedString::resetShared(std::initializer_list<SharedString*> handles) noexcept
{
    Block* block = nullptr;
    int32_t references = 0;
    auto giveBack = [&] {
        // Whoever takes the count to 0 frees the block, as in release().
        if (block && block->count.fetch_sub(references, std::memory_order_acq_rel) == references)
            freeBlock(block);
    };
    for (SharedString* handle : handles) {
        Block* held = std::exchange(handle->m_block, nullptr);
        handle->m_offset = handle->m_length = 0;
        if (!held)
            continue;
        if (held != block) {
            giveBack();
            block = held;
            references = 0;
        }
        ++references;
    }
    giveBack();
}

bool SharedString::operator==(const SharedString& other) const noexcept
{
    // Also the only way two null handles compare equal, since the next test turns away any null
    // one.
    if (m_block == other.m_block && m_offset == other.m_offset && m_length == other.m_length)
        return true;
    if (!m_block || !other.m_block)
        return false;
    return str() == other.str();
}

// ---- Views ---------------------------------------------------------------------

uint32_t SharedString::hash(const View& view) noexcept
{
    // A null view and an empty one with a non-null pointer both hash to 1, as they must because
    // equal() treats them as the same key.
    const char* p = view.data();
    if (!p)
        return 1;
    int32_t n = view.length();
    uint32_t h = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        h = std::rotl(h, 1) ^ leWord(p + i);
    // The last one to three bytes go in with the first one highest. "abcde" gives the word
    // 0x64636261 and the tail 0x65, so h becomes 0x64636204.
    uint32_t tail = 0;
    for (; i < n; ++i)
        tail = tail << 8 | static_cast<unsigned char>(p[i]);
    h ^= tail;
    return h ? h : 1;
}

bool SharedString::equal(const View& a, const View& b) noexcept
{
    // Lengths first: the bytes are only compared over a common length.
    if (a.length() != b.length())
        return false;
    // Empty views skip memcmp, since their data may be null.
    return a.length() == 0 || std::memcmp(a.data(), b.data(), static_cast<size_t>(a.length())) == 0;
}

// The last byte of a word weighs most: "baaa" (0x61616162) comes before "abcb" (0x62636261). The
// remaining bytes are compared one at a time from the first, unsigned.
bool SharedString::less(const View& a, const View& b) noexcept
{
    int32_t n = a.length();
    if (n != b.length())
        return n < b.length();
    const char* p = a.data();
    const char* q = b.data();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t x = leWord(p + i);
        uint32_t y = leWord(q + i);
        if (x != y)
            return x < y;
    }
    for (; i < n; ++i) {
        auto x = static_cast<unsigned char>(p[i]);
        auto y = static_cast<unsigned char>(q[i]);
        if (x != y)
            return x < y;
    }
    return false;
}

// ---- Builder ----------------------------------------------------------------------

SharedString::Builder::Builder(int32_t length, int32_t value)
    : m_block(allocBlock(nullptr, length)), m_cursor(m_block->text()), m_end(m_cursor + m_block->length),
      m_value(value)
{
}

// Frees without looking at the count, because no handle holds the block before finish();
// afterwards m_block is null and nothing happens.
SharedString::Builder::~Builder() { freeBlock(m_block); }

void SharedString::Builder::grow(int32_t n)
{
    if (n <= 0)
        return;
    if (!m_block) { // after finish(): start a new block
        m_block = allocBlock(nullptr, n);
        m_cursor = m_block->text();
        m_end = m_cursor + n;
        return;
    }
    int32_t oldLength = m_block->length;
    int64_t newLength = static_cast<int64_t>(oldLength) + n;
    // The limit leaves room for the header and the NUL, so the whole allocation stays within
    // INT32_MAX bytes.
    if (newLength > INT32_MAX - static_cast<int64_t>(sizeof(Block)) - 1)
        throw MemoryException(reportedSize(oldLength), reportedSize(newLength));
    void* memory = std::realloc(static_cast<void*>(m_block), sizeof(Block) + static_cast<size_t>(newLength) + 1);
    // A failed realloc leaves the old block valid, and no member has changed yet, so the builder
    // stays usable.
    if (!memory)
        throw MemoryException(reportedSize(oldLength), reportedSize(newLength));
    // Both pointers come from the block realloc returned: the old one may be gone.
    m_block = static_cast<Block*>(memory);
    m_block->length = static_cast<int32_t>(newLength);
    m_cursor = m_block->text() + oldLength;
    m_end = m_block->text() + newLength;
    *m_end = '\0';
}

// bytes must not point into this builder's own text, because growing may move the block before the
// copy.
void SharedString::Builder::put(const void* bytes, int32_t n)
{
    if (n <= 0)
        return;
    int64_t room = m_end - m_cursor;
    if (n > room) {
        // grow() puts the cursor at the old end, which would leave a gap of unfilled bytes, so the
        // offset is kept and restored. With length 10, cursor at 8 and n = 5, room is 2, the block
        // grows by 3 to 13 and the copy fills 8 to 12. After finish() room and offset are both 0.
        int64_t offset = m_block ? m_cursor - m_block->text() : 0;
        grow(static_cast<int32_t>(n - room));
        m_cursor = m_block->text() + offset;
    }
    std::memcpy(m_cursor, bytes, static_cast<size_t>(n));
    m_cursor += n;
}

SharedString SharedString::Builder::finish() noexcept
{
    Block* block = m_block;
    // Cleared first, so that the destructor cannot free a block that a handle now owns.
    m_block = nullptr;
    if (!block)
        return SharedString();
    // Only the recorded length shrinks, not the allocation: 4 bytes put into a builder of length
    // 10 give length 4 and a NUL at index 4.
    block->length = static_cast<int32_t>(m_cursor - block->text());
    block->text()[block->length] = '\0';
    m_cursor = m_end = nullptr;
    if (block->length == 0) {
        freeBlock(block);
        return SharedString();
    }
    // The handle takes over the count of 1 set by allocBlock(), so nothing is added.
    return SharedString(Adopt(), block);
}

} // namespace Utils
