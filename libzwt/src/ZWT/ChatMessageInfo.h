#pragma once
// ZWT::ChatMessageInfo: the chat-message record carried by ChatMessage and
// NotifyMessage packets, and twice by a ChatTransaction
// (ZWT::ChatTransactionInfo: the message and the message it refers to).
//
// Fixed fields live in the AMessage fixed part (value A at 40, value B at
// 48, first party = sender at 32, second party at 24) and header flags
// 0x10000 and 0x20000; everything else is an entry. Texts are views into the
// packet read from (or into the sender's strings when writing).
//
// Key 58 holds 12-byte mention items, each a u32 followed by a u64 (the
// user uid), packed and little-endian; key 105 holds 16-byte items.
//
// Thread: the owner's. Ownership: views only.

#include "Utils/EString.h"
#include "ZWT/KVReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZWT {

namespace PKT {
class AMessage;
class KVPacket;
} // namespace PKT

struct MentionItem
{
    uint32_t value = 0;
    uint64_t uid = 0;

    friend bool operator==(const MentionItem& a, const MentionItem& b) noexcept
    {
        return a.value == b.value && a.uid == b.uid;
    }
};

constexpr uint32_t kMentionItemSize = 12;
constexpr uint32_t kItem105Size = 16;

// Appends the whole 12-byte items of a key-58 text; a trailing partial item
// is ignored. The number of items follows from the text's length alone.
void readMentionItems(const Utils::EString& items, std::vector<MentionItem>& out);
// Encodes items for key 58 into out (12 bytes each).
void writeMentionItems(const std::vector<MentionItem>& items, std::string& out);

struct ChatMessageInfo
{
    uint64_t valueA = 0;
    uint64_t valueB = 0;
    Utils::EString text;      // key 15
    Utils::EString text57;
    Utils::EString text16;
    Utils::EString text17;
    Utils::EString text64;
    bool firstPartyFlag = false;   // header flag 0x10000
    uint64_t firstPartyUid = 0;    // the sender
    Utils::EString firstText1;     // key 31
    Utils::EString firstText2;     // key 32
    bool secondPartyFlag = false;  // header flag 0x20000
    uint64_t secondPartyUid = 0;
    Utils::EString secondText1;    // key 33
    Utils::EString secondText2;    // key 34
    Utils::EString items58;        // 12-byte mention items
    Utils::EString items105;       // 16-byte items
    Utils::EString text170;
    Utils::EString text40;
    Utils::EString text69;
    Utils::EString text70;
    uint32_t value216 = 0;

    // Appends the entries (keys 15, 57, 16, 31, 32, 33, 34, 17, 64, 69, 70,
    // 40, 58, 105, 170 when not empty, then 216 when not zero).
    void write(PKT::KVPacket& packet) const;
    // Writes the fixed fields and flags into the packet, then the entries.
    void writePacket(PKT::AMessage& packet) const;
    // Takes the fixed fields and flags from the packet, then reads its entries.
    void readPacket(const PKT::AMessage& packet);
    // Reads entries to the end of the cursor; unknown keys are logged.
    void read(KVReader& cursor);
    // Reads the current entry when its key belongs to the record (key 35 is
    // accepted and dropped); false for any other key. Raises on a listed key
    // of the wrong type.
    bool readEntry(const KVReader& cursor);
    // Takes the fixed fields and flags only.
    void readFixed(const PKT::AMessage& packet);

    // Sum of the lengths of all texts (capacity planning of the writers).
    uint64_t textBytes() const noexcept;
};

struct ChatTransactionInfo
{
    ChatMessageInfo first;
    ChatMessageInfo second;

    // The first record with its fixed fields; then, when the second record's
    // text or text 16 is not empty, a group end and the second record's
    // entries.
    void write(PKT::AMessage& packet) const;
    // Both records take the fixed fields; entries fill the first record up
    // to a key word 0, the second after it.
    void read(const PKT::AMessage& packet);
};

} // namespace ZWT
