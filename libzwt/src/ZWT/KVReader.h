#pragma once
// ZWT::KVReader: the cursor over a packet's key-value entries (the encoding
// is described in ZWT/KVWriter.h).
//
// The reader never reads a byte outside [position, position + remaining):
// valid() measures the current entry in 64-bit arithmetic before anything is
// read from it, and raises Exception when it is malformed (fewer than 4
// bytes left, a string without room for its length word, an unknown type
// byte, or an entry longer than what remains). The getters check the type
// byte and raise the type-mismatch Exception; they re-check the bounds, so a
// getter called without valid() cannot over-read either.
//
// Texts come out as views into the walked bytes, valid while they live.
//
// Thread: the owner's. Ownership: none; the bytes belong to the packet.

#include "Utils/EString.h"
#include "ZWT/ChatID.h"
#include "ZWT/KVWriter.h"

#include <cstdint>
#include <string>

namespace ZWT {

class KVReader
{
public:
    KVReader() noexcept = default;
    // Walks the bytes [position, position + remaining). Views are 32-bit
    // signed, so a range is cut at 2 GiB (packets are far smaller).
    KVReader(const char* position, uint64_t remaining) noexcept;

    const char* position() const noexcept { return m_pos; }
    uint32_t remaining() const noexcept { return m_remaining; }

    // True when an entry starts at the position; false at the end; raises
    // for a malformed entry.
    bool valid();
    // Moves past the current entry; ends the walk (remaining 0) when the
    // entry is malformed or longer than what remains.
    void next() noexcept;
    // Moves past the current entry and, for a group begin, past the whole
    // group with its nested groups and end marker. Raises like valid() for a
    // malformed entry inside the group.
    void skip();

    // The current key word (type byte on top), key number and type byte.
    // Precondition: at least 4 bytes remain (valid() returned true).
    uint32_t keyWord() const noexcept { return Utils::loadLE<uint32_t>(m_pos); }
    uint32_t key() const noexcept { return keyWord() & kKeyMask; }
    uint8_t type() const noexcept { return static_cast<uint8_t>(keyWord() >> 24); }
    bool isGroupMarker() const noexcept { return keyWord() < 0x01000000; }
    bool isGroupBegin() const noexcept { return isGroupMarker() && keyWord() != 0; }
    bool isGroupEnd() const noexcept { return keyWord() == 0; }

    // Typed values of the current entry; each raises
    // "KV Entry 0x%08X type mismatch, need <type>" for another type.
    uint32_t getU32() const;
    int32_t getS32() const;
    uint64_t getU64() const;
    int64_t getS64() const;
    ChatID getUINT128() const;
    ChatID getChatID() const;
    Utils::EString getString() const;
    Utils::EString getStringRef() const { return getString(); }
    void getString(std::string& out) const;
    void getUDInfo(uint32_t& a, uint64_t& b) const;

    // Offset of the current entry's value from the position (for in-place
    // rewriting of fixed-width values).
    static constexpr uint32_t kValueOffset = 4;
    // Mutable address of the current entry's value, for writers that patch an
    // entry in place; the caller has the packet mutable.
    char* valueForPatch() const noexcept { return const_cast<char*>(m_pos) + kValueOffset; }

    // Size of an entry of the given key word whose bytes start at pos with
    // remaining bytes available: 0 for an unknown type or when the length
    // word does not fit; otherwise the full size (may exceed remaining).
    static uint64_t entrySize(const char* pos, uint64_t remaining) noexcept;

private:
    // Checks that the current entry has this type and lies within the data.
    void require(uint8_t wanted, const char* name) const;
    void requireString() const;
    [[noreturn]] void raiseMalformed() const;

    const char* m_pos = nullptr;
    uint32_t m_remaining = 0;
};

} // namespace ZWT
