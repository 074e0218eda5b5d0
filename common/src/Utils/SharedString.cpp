#include "Utils/SharedString.h"

#include "Exception.h"

#include <bit>
#include <cstdlib>
#include <new>

namespace Utils {

namespace {

// Bytes of a block with n text bytes, as the int32 a MemoryException reports.
int32_t reportedSize(int64_t n) noexcept
{
    int64_t total = static_cast<int64_t>(sizeof(SharedString::Block)) + n + 1;
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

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

void SharedString::release(Block* block) noexcept
{
    // The handle that takes the count from 1 to 0 frees the block; acq_rel
    // orders every other holder's last use before the free.
    if (block && block->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        freeBlock(block);
}

SharedString::SharedString(const char* text)
{
    if (text && *text)
        m_block = allocBlock(text, EString(text).length());
}

SharedString::SharedString(const SharedString& other) noexcept : m_block(other.m_block) { addRef(m_block); }

SharedString::SharedString(SharedString&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }

SharedString& SharedString::operator=(const SharedString& other) noexcept
{
    // Reference the new block before letting go of the old one, so that
    // assigning a handle of the same block never frees it.
    Block* old = m_block;
    addRef(other.m_block);
    m_block = other.m_block;
    release(old);
    return *this;
}

SharedString& SharedString::operator=(SharedString&& other) noexcept
{
    if (this != &other) {
        Block* old = m_block;
        m_block = other.m_block;
        other.m_block = nullptr;
        release(old);
    }
    return *this;
}

void SharedString::assign(const void* bytes, int32_t length)
{
    // The copy is made before the old block goes: the bytes may live in it.
    Block* fresh = length > 0 ? allocBlock(bytes, length) : nullptr;
    release(m_block);
    m_block = fresh;
}

void SharedString::reset() noexcept
{
    release(m_block);
    m_block = nullptr;
}

bool SharedString::operator==(const SharedString& other) const noexcept
{
    if (m_block == other.m_block)
        return true;
    if (!m_block || !other.m_block)
        return false;
    return str() == other.str();
}

// ---- Views ---------------------------------------------------------------------

uint32_t SharedString::hash(const View& view) noexcept
{
    const char* p = view.data();
    if (!p)
        return 1;
    int32_t n = view.length();
    uint32_t h = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        h = std::rotl(h, 1) ^ leWord(p + i);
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
    return a.length() == 0 || std::memcmp(a.data(), b.data(), static_cast<size_t>(a.length())) == 0;
}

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
    if (newLength > INT32_MAX - static_cast<int64_t>(sizeof(Block)) - 1)
        throw MemoryException(reportedSize(oldLength), reportedSize(newLength));
    void* memory = std::realloc(static_cast<void*>(m_block), sizeof(Block) + static_cast<size_t>(newLength) + 1);
    if (!memory)
        throw MemoryException(reportedSize(oldLength), reportedSize(newLength));
    // Both pointers come from the block realloc returned: the old one may be gone.
    m_block = static_cast<Block*>(memory);
    m_block->length = static_cast<int32_t>(newLength);
    m_cursor = m_block->text() + oldLength;
    m_end = m_block->text() + newLength;
    *m_end = '\0';
}

void SharedString::Builder::put(const void* bytes, int32_t n)
{
    if (n <= 0)
        return;
    int64_t room = m_end - m_cursor;
    if (n > room) {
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
    m_block = nullptr;
    if (!block)
        return SharedString();
    block->length = static_cast<int32_t>(m_cursor - block->text());
    block->text()[block->length] = '\0';
    m_cursor = m_end = nullptr;
    if (block->length == 0) {
        freeBlock(block);
        return SharedString();
    }
    return SharedString(Adopt(), block);
}

} // namespace Utils
