#pragma once
// The payloads of a message's meta JSON: the meta type vocabulary with its
// reader and writer (AMetaMessage), the quote payload (QuoteMessage: reader,
// and the writer of a reply's meta) and the meta of a forwarded copy.
//
// Payload objects are short-lived views: the message keeps its meta as text
// and a payload is built from it when the parsed form is needed. They read
// a message through MessageFields, so that they depend on nothing but the
// JSON parser and writer; names of users come through SenderNames.
//
// No operation throws: JSON errors are logged at PNC and leave the payload
// with what was read; writers always produce a complete object.
//
// Thread: UI. Ownership: plain values of their caller.

#include "DVL/UI/Chats/Markup.h"
#include "Utils/EString.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>
#include <vector>

namespace JSON {
class Object;
class Writer;
}

namespace DVL::UI {

// Meta types: the integer kept with every message and its "type" text.
enum MetaType : int32_t {
    MetaNone = 0,
    MetaNBQ = 1,             // "NBQ": a conference call
    MetaAttachment = 2,      // "attachment"
    MetaQuote = 3,           // "quote"
    MetaMXWRecording = 4,    // "MXWRecording": recognised only
    MetaConfRecording = 5,   // "ConfRecording": recognised only
};

// Message flag bits read and written by the payloads.
constexpr uint32_t kMessageOwn = 0x001;
constexpr uint32_t kMessageAddressed = 0x002;
constexpr uint32_t kMessageFromGuest = 0x004;
constexpr uint32_t kMessageForwarded = 0x040;

// What the payloads read of a message. Slices point into the message's own
// texts and stay valid while the message is unchanged.
struct MessageFields
{
    uint64_t id = 0;       // ts.index: seconds in the high 32 bits
    uint64_t updateId = 0;
    uint32_t flags = 0;
    int32_t metaType = MetaNone;
    uint64_t senderUID = 0;
    uint64_t addresseeUID = 0;
    Utils::EString text;
    Utils::EString meta;
    Utils::EString appMeta;
    Utils::EString altText;
    Utils::EString userData;
    Utils::EString addresseeKey;  // a received message: the guest sender's key
    Utils::EString addresseeName; // a received message: the sender's name
    Utils::EString styles;        // the style records (Markup.h)
    const std::vector<Mention>* mentions = nullptr;
};

// Parses a meta text into an object: true for success and for an empty
// text; a failure is logged at PNC as "<what> [<text>]: <error>".
bool parseMetaText(JSON::Object& into, const Utils::EString& text, const char* what);

// Helpers of the payload writers: a member whose value is a number or a
// string (quoted and escaped).
void writeNumber(JSON::Writer& writer, const Utils::EString& key, uint64_t value);
void writeSignedNumber(JSON::Writer& writer, const Utils::EString& key, int64_t value);
void writeString(JSON::Writer& writer, const Utils::EString& key, const Utils::EString& text);

class AMessage;

// The fields of a message of the chat model, as slices into its texts.
MessageFields messageFields(const AMessage& message);

// The names the quote and forward writers put beside a sender id.
class SenderNames
{
public:
    virtual ~SenderNames() = default;
    // The display name of the persona's own user (empty when it has none);
    // false when the persona has no own user yet.
    virtual bool ownName(std::string& name) const = 0;
    // The name of a known roster or temporary user that is synced (empty
    // when it has none); false when there is no such user or it is not synced.
    virtual bool syncedUserName(uint64_t uid, std::string& name) const = 0;

    // Knows no user: the writers fall back to the names the message carries.
    static const SenderNames& none();
};

class AMetaMessage
{
public:
    explicit AMetaMessage(int32_t metaType) noexcept : m_metaType(metaType) {}
    virtual ~AMetaMessage() = default;

    int32_t metaType() const noexcept { return m_metaType; }

    // The meta type of a meta text (0 for an empty one, or a type not in
    // the table, logged). When flags is given, a non-empty "forward"/"msg_ts"
    // sets kMessageForwarded in it.
    static int32_t parseType(const Utils::EString& meta, uint32_t* flags);
    // Writes the member "type": the text for 1 to 3, else the number.
    static void writeType(int32_t metaType, JSON::Writer& writer);
    // The "type" text of a meta type, empty for none.
    static Utils::EString typeText(int32_t metaType) noexcept;

protected:
    int32_t m_metaType;
};

class QuoteMessage : public AMetaMessage
{
public:
    QuoteMessage() noexcept : AMetaMessage(MetaQuote) {}
    // Reads the quote meta of a message; the quoted text is its alternative
    // text. A parse failure leaves every field empty.
    explicit QuoteMessage(const MessageFields& message);
    explicit QuoteMessage(const AMessage& message);

    // Appends the quote meta of a reply to quoted.
    static void makeMeta(std::string& out, const MessageFields& quoted, const SenderNames& names);

    uint64_t sentTS = 0;
    uint64_t fromUID = 0;
    std::string fromGID;
    std::string fromName;
    std::string text;
};

// Appends the meta of a forwarded copy of source: source's meta with a new
// "forward" object (members in key order). The chat id is not used.
void makeForwardedMeta(std::string& out, const MessageFields& source, const ZWT::ChatID& sourceChatId,
                       const SenderNames& names);

} // namespace DVL::UI
