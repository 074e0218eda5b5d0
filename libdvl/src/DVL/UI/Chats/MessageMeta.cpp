/*
 * Converts between a message's meta JSON and what the chat code needs from it. On the reading
 * side, parseType picks just the type and the forward mark out of the text, while QuoteMessage
 * parses the whole object and copies the quoted sender out. On the writing side, makeMeta streams
 * a reply's quote member by member into the caller's string, and makeForwardedMeta parses the
 * source's meta, adds to it and writes it back. Sender names come from SenderNames, except for
 * guests, whose name is carried by the message itself.
 */
#include "DVL/UI/Chats/MessageMeta.h"

#include "JSON/Object.h"
#include "JSON/PathBuilder.h"
#include "JSON/PathParser.h"
#include "JSON/Writer.h"
#include "Log/Log.h"
#include "Utils/NumText.h"

#include <cstddef>

namespace DVL::UI {

namespace {

// The texts of the meta types 1 to 5, in the order parseType tries them.
const Utils::EString kTypeTexts[] = {"NBQ", "attachment", "quote", "MXWRecording", "ConfRecording"};

// What parseType reads of a meta: slices into the meta text.
struct TypeFields
{
    // Both slices point into the meta text being parsed, so they must not outlive it.
    Utils::EString type;
    Utils::EString forwardTs;
};

// Each path is paired with the offset of the slice it fills, so a path and its TypeFields member
// must change together; nullptr ends the list.
const JSON::PathBuilder kTypePaths("type", &JSON::PathBuilder::setSlice, offsetof(TypeFields, type), //
                                   "forward:msg_ts", &JSON::PathBuilder::setSlice,
                                   offsetof(TypeFields, forwardTs), nullptr);

// The object member "forward" of a forwarded copy.
void writeForward(JSON::Object& root, const MessageFields& source, const SenderNames& names)
{
    // The pointer is still used after insert, so root has to keep this same object while its
    // members are added.
    auto* forward = new JSON::Object();
    root.insert("forward", forward, true);
    forward->addUInt64("msg_ts", source.id);
    const bool own = (source.flags & kMessageOwn) != 0;
    if (source.flags & kMessageFromGuest) {
        // A guest is given no from_uid. The addressee fields describe the sender only on received
        // messages, hence the test for own ones here and below.
        if (!own && !source.addresseeName.empty())
            forward->addString("from_name", source.addresseeName);
        return;
    }
    forward->addUInt64("from_uid", source.senderUID);
    std::string name;
    if (names.syncedUserName(source.senderUID, name))
        forward->addString("from_name", name);
    else if (!own && !source.addresseeName.empty())
        forward->addString("from_name", source.addresseeName);
    else
        LOG(Log::PNC, "DVL::UI sender %lu not found or not ready %p for", source.senderUID, nullptr);
}

// The quote's sender members, by the quoted message's flags.
void writeQuoteSender(JSON::Writer& writer, const MessageFields& quoted, const SenderNames& names)
{
    std::string name;
    if (quoted.flags & kMessageOwn) {
        writeNumber(writer, "fromUID", quoted.senderUID);
        // When the own name is unknown, fromUID still identifies the sender and fromName is left
        // out.
        if (names.ownName(name))
            writeString(writer, "fromName", name);
        else
            LOG(Log::PNC, "DVL::UI:: self user not found");
    } else if (quoted.flags & kMessageFromGuest) {
        writeString(writer, "fromGID", quoted.addresseeKey);
        writeString(writer, "fromName", quoted.addresseeName);
    } else {
        writeNumber(writer, "fromUID", quoted.senderUID);
        writeString(writer, "fromName", names.syncedUserName(quoted.senderUID, name) ? Utils::EString(name)
                                                                                      : quoted.addresseeName);
    }
}

// The quoted message's own meta inside "quoted": a reply's meta without
// its quote members (left out when nothing else remains), any other verbatim.
void writeQuotedMeta(JSON::Writer& writer, const MessageFields& quoted)
{
    if (quoted.metaType != MetaQuote) {
        writer.key("meta");
        // The text goes in unescaped as a JSON value, so it must already be valid JSON.
        writer.output().append(quoted.meta.data(), static_cast<size_t>(quoted.meta.length()));
        return;
    }
    JSON::Object meta;
    // The key is written only after a successful parse with members left over; otherwise it would
    // stand without a value.
    if (!parseMetaText(meta, quoted.meta, "Fail parse meta"))
        return;
    // Dropping "quoted" keeps a chain of replies from nesting ever deeper. For example,
    // {"type":"quote","sentTS":5,"forward":{...}} is reduced to {"forward":{...}}.
    for (const char* key : {"type", "sentTS", "fromUID", "fromGID", "fromName", "quoted"})
        meta.remove(key);
    if (meta.size() == 0)
        return;
    writer.key("meta");
    meta.write(writer.output());
}

} // namespace

bool parseMetaText(JSON::Object& into, const Utils::EString& text, const char* what)
{
    // An empty text leaves the object untouched, so callers then read their defaults from it.
    return text.empty() || into.tryParse(text, what);
}

void writeNumber(JSON::Writer& writer, const Utils::EString& key, uint64_t value)
{
    writer.key(key);
    Utils::NumText number;
    number.setUInt64(value);
    writer.output().append(number.data(), static_cast<size_t>(number.length()));
}

void writeSignedNumber(JSON::Writer& writer, const Utils::EString& key, int64_t value)
{
    writer.key(key);
    Utils::NumText number;
    number.setInt64(value);
    writer.output().append(number.data(), static_cast<size_t>(number.length()));
}

void writeString(JSON::Writer& writer, const Utils::EString& key, const Utils::EString& text)
{
    writer.key(key);
    writer.output().push_back('"');
    JSON::appendEscaped(writer.output(), text);
    writer.output().push_back('"');
}

Utils::EString AMetaMessage::typeText(int32_t metaType) noexcept
{
    // The table starts at type 1, so type 3 reads entry 2, "quote"; the range check keeps 0 and
    // unknown numbers out of it.
    return metaType >= MetaNBQ && metaType <= MetaConfRecording ? kTypeTexts[metaType - 1] : Utils::EString();
}

int32_t AMetaMessage::parseType(const Utils::EString& meta, uint32_t* flags)
{
    if (meta.empty())
        return MetaNone;
    TypeFields fields;
    JSON::PathParser::tryParse(kTypePaths, &fields, meta, false);
    // Set before the type is looked up, so a forwarded message of unknown type is marked too. The
    // bit is only added here, never cleared.
    if (flags && !fields.forwardTs.empty())
        *flags |= kMessageForwarded;
    for (int32_t type = MetaNBQ; type <= MetaConfRecording; ++type)
        if (fields.type == kTypeTexts[type - 1])
            return type;
    LOG(Log::PNC, "DVL::UI unknown meta type [%.*s]", fields.type.length(), fields.type.data());
    return MetaNone;
}

void AMetaMessage::writeType(int32_t metaType, JSON::Writer& writer)
{
    // Type 3 gives "type":"quote", whereas type 4 gives "type":4.
    if (metaType >= MetaNBQ && metaType <= MetaQuote)
        writeString(writer, "type", kTypeTexts[metaType - 1]);
    else
        writeSignedNumber(writer, "type", metaType);
}

const SenderNames& SenderNames::none()
{
    class NoNames final : public SenderNames
    {
    public:
        bool ownName(std::string&) const override { return false; }
        bool syncedUserName(uint64_t, std::string&) const override { return false; }
    };
    // Built on the first call and kept until the program ends, so the returned reference may be
    // stored.
    static const NoNames names;
    return names;
}

QuoteMessage::QuoteMessage(const AMessage& message) : QuoteMessage(messageFields(message)) {}

QuoteMessage::QuoteMessage(const MessageFields& message) : AMetaMessage(MetaQuote)
{
    JSON::Object meta;
    // An empty meta passes this check: the ids stay 0, but the alternative text is still taken as
    // the quoted text.
    if (!parseMetaText(meta, message.meta, "Fail parse message meta"))
        return;
    sentTS = meta.getUInt64("sentTS", 0);
    fromUID = meta.getUInt64("fromUID", 0);
    fromGID = meta.getString("fromGID", fromGID);
    fromName = meta.getString("fromName", fromName);
    text = message.altText.toString();
}

void QuoteMessage::makeMeta(std::string& out, const MessageFields& quoted, const SenderNames& names)
{
    out.push_back('{');
    JSON::Writer writer(out);
    writeType(MetaQuote, writer);
    writeNumber(writer, "sentTS", quoted.id);
    writeQuoteSender(writer, quoted, names);
    // The "quoted" member is written only when there is something to carry over. It can still end
    // up without members, when appMeta is empty and the meta is a quote with nothing but its own
    // keys.
    if (quoted.appMeta.empty() && quoted.meta.empty())
        return;
    writer.key("quoted");
    out.push_back('{');
    JSON::Writer inner(out);
    if (!quoted.appMeta.empty()) {
        inner.key("appMeta");
        out.append(quoted.appMeta.data(), static_cast<size_t>(quoted.appMeta.length()));
    }
    if (!quoted.meta.empty())
        writeQuotedMeta(inner, quoted);
}

void makeForwardedMeta(std::string& out, const MessageFields& source, const ZWT::ChatID& /*sourceChatId*/,
                       const SenderNames& names)
{
    JSON::Object root;
    if (!source.meta.empty()) {
        // A meta that can't be parsed does not stop the forward: the error is logged and the
        // "forward" object is still added and written.
        try {
            root.parse(source.meta);
        } catch (const std::exception& e) {
            LOG(Log::PNC, "Fail parse message meta: %s\n%.*s", e.what(), source.meta.length(), source.meta.data());
        }
    }
    writeForward(root, source, names);
    root.write(out);
}

} // namespace DVL::UI
