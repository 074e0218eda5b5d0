#pragma once
// DVL::ProgressStatus: the completion record of a request - built on the
// network thread from the request's Ok or Error reply (or locally for an
// aborted request), passed by reference to request and listener operations
// and copied by value into every closure that crosses to the UI thread.
//
// Thread: any (plain value). Ownership: owns its texts.

#include "ZWT/ChatID.h"
#include "ZWT/KVReader.h"

#include <cstdint>
#include <string>

namespace ZWT::PKT {
class Error;
class Ok;
} // namespace ZWT::PKT

namespace DVL {

struct ProgressStatus
{
    // status values
    static constexpr uint32_t MORE_ERRORS = 2;  // error reply, more replies follow
    static constexpr uint32_t SUCCESS = 3;
    static constexpr uint32_t FAILED = 4;       // final error, or abort
    // code values
    static constexpr uint32_t kServerCodeMark = 0x800000;
    static constexpr uint32_t kAbortedCode = 0x10004;   // "Command aborted"

    // The request never had its answer: the connection went (or was not
    // there) before it.
    bool aborted() const noexcept { return status == FAILED && code == kAbortedCode; }

    uint32_t status = 0;
    uint32_t code = 0;
    int32_t objectKind = 0;      // chat id kind + 1 when the reply names a chat
    ZWT::ChatID objectId;        // a chat id, or a 64-bit id in the first 8 bytes
    uint64_t owner = 0;          // account uid of the reply's channel
    uint64_t time = 0;           // a ZWT::Timestamp
    uint64_t value = 0;
    uint64_t value2 = 0;
    ZWT::ChatID chatId;          // a second object id
    uint8_t extra[32] = {};      // request-specific values
    std::string text;
    std::string detail;
    // Aborted: the service closed the connection while this was the first
    // message it had not answered, so it may have closed on this one.
    bool closedOn = false;

    // A success status (3) from an Ok reply: readOk over its entries with
    // the owner the caller maps from the packet's channel.
    static ProgressStatus fromOk(const ZWT::PKT::Ok& packet, uint64_t owner);
    // Reads the Ok entries: key 1 value (U64, or U32 into the low half), 4
    // object id (U64 into the first 8 bytes, or CHATID with the owner), 11
    // and 13 time, 15 and 106 text, 22 chat id with owner and kind. Values
    // of unsupported types are logged; other keys are passed silently.
    void readOk(ZWT::KVReader& cursor, uint64_t owner);
    // An error status from an Error reply: code = key 1 | 0x800000, text =
    // key 2, detail = key 26; status 4 when the reply is final, else 2.
    static ProgressStatus fromError(const ZWT::PKT::Error& packet);
};

} // namespace DVL
