#pragma once
// Table-driven reading and writing of the flat payload records: a record
// lists its fields once, in the order its writer emits them, and the same
// table tells the reader which keys belong to the record and with what type.
//
// Writers emit a text only when it is not empty, a number only when it is
// not zero and a chat id only when it is not the zero chat id. Readers take
// the listed keys with their getters (which raise on a wrong type) and
// report the others to the caller, which logs them with its own message.
//
// Thread: any. Internal to the wire library's records.

#include "Utils/EString.h"
#include "ZWT/ChatID.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/BasePacket.h"

#include <cstdint>
#include <variant>

namespace ZWT::detail {

template <class R>
struct Field
{
    uint32_t key;
    std::variant<Utils::EString R::*, uint32_t R::*, uint64_t R::*, ChatID R::*> member;
};

template <class R, size_t N>
void writeFields(const R& record, const Field<R> (&fields)[N], PKT::KVPacket& packet)
{
    for (const Field<R>& f : fields) {
        if (auto* text = std::get_if<Utils::EString R::*>(&f.member)) {
            if (!(record.**text).empty())
                packet.addString(f.key, record.**text);
        } else if (auto* u32 = std::get_if<uint32_t R::*>(&f.member)) {
            if (record.**u32 != 0)
                packet.addU32(f.key, record.**u32);
        } else if (auto* u64 = std::get_if<uint64_t R::*>(&f.member)) {
            if (record.**u64 != 0)
                packet.addU64(f.key, record.**u64);
        } else if (auto* id = std::get_if<ChatID R::*>(&f.member)) {
            if (!(record.**id).isZero())
                packet.addChatID(f.key, record.**id);
        }
    }
}

// Reads the current entry into its field; false when the key is not listed.
template <class R, size_t N>
bool readField(R& record, const Field<R> (&fields)[N], const KVReader& cursor)
{
    if (cursor.isGroupMarker())
        return false;
    const uint32_t key = cursor.key();
    for (const Field<R>& f : fields) {
        if (f.key != key)
            continue;
        if (auto* text = std::get_if<Utils::EString R::*>(&f.member))
            record.**text = cursor.getString();
        else if (auto* u32 = std::get_if<uint32_t R::*>(&f.member))
            record.**u32 = cursor.getU32();
        else if (auto* u64 = std::get_if<uint64_t R::*>(&f.member))
            record.**u64 = cursor.getU64();
        else if (auto* id = std::get_if<ChatID R::*>(&f.member))
            record.**id = cursor.getChatID();
        return true;
    }
    return false;
}

// Sum of the lengths of the record's texts plus the largest entry overhead
// per field: enough capacity for the writer to need no reallocation.
template <class R, size_t N>
uint64_t writtenSizeBound(const R& record, const Field<R> (&fields)[N])
{
    uint64_t total = 0;
    for (const Field<R>& f : fields) {
        if (auto* text = std::get_if<Utils::EString R::*>(&f.member))
            total += uint64_t((record.**text).length()) + 8;
        else
            total += 20;
    }
    return total;
}

} // namespace ZWT::detail
