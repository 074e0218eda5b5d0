/*
 * Builds the payload of a conference-call message from its meta JSON and, for versions above 1,
 * from its user data. The constructor copies the message's ids and flags, parses the meta, then
 * lets readParts collect the recorded parts and readCallState the own state. For each part kept, a
 * recording path is composed from the base, the conference number and the part id, both numbers
 * written in base 62. The version must be read before the user data, because it decides whether
 * that is looked at.
 */
#include "DVL/UI/Chats/MessageMetaCall.h"

#include "DVL/ConfInvite.h"
#include "DVL/UI/Chats/AMessage.h"
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "Log/Log.h"
#include "Protocols/HTTP/UrlEncoding.h"

namespace DVL::UI {

// Chosen once for this system; recordings already named depend on it.
const char kBase62Alphabet[63] = "37SnAyLfMCtmbaOFcouVWkjsQd4EYNIxJvgqDKR6TlX9UBzP1eHi5hr20w8pZG";

namespace {

// Ordered as the Status values, which start at 1: status 4 reads entry 3, "live".
const char* const kStateNames[] = {"failed", "finished", "moved", "live"};

uint8_t statusFromText(const std::string& text)
{
    if (text == "finished")
        return NBQCallMessage::StatusFinished;
    if (text == "live")
        return NBQCallMessage::StatusLive;
    if (text == "moved")
        return NBQCallMessage::StatusMoved;
    // A missing or unknown status text counts as failed.
    return NBQCallMessage::StatusFailed;
}

// Base + "/" (sep) when base is non-empty without a final "/", then the
// conference number and the part id in base 62 joined by sep.
void appendRecordingName(std::string& out, const std::string& base, const char* sep, uint64_t conf, uint64_t id,
                         bool encodeBase)
{
    // For a link the base is percent-encoded, but sep is appended as it is, so the caller must
    // pass it already encoded. With base "rec", conference 62 and part 1, "/" gives "rec/73/7" and
    // "%2F" gives "rec%2F73%2F7".
    if (encodeBase)
        Protocols::HTTP::urlEncodeAppend(out, base);
    else
        out += base;
    if (!base.empty() && base.back() != '/')
        out += sep;
    appendBase62(out, conf);
    out += sep;
    appendBase62(out, id);
}

} // namespace

void appendBase62(std::string& out, uint64_t value)
{
    // The largest 64-bit value takes 11 digits in base 62, so 16 are enough.
    char digits[16];
    size_t n = 0;
    // Remainders come out lowest digit first and are appended in reverse: 125 yields 1 then 2,
    // that is '7' then 'S', and is written "S7".
    for (; value != 0; value /= 62)
        digits[n++] = kBase62Alphabet[value % 62];
    while (n > 0)
        out.push_back(digits[--n]);
}

const char* NBQCallMessage::stateName(uint32_t status) noexcept
{
    return status >= StatusFailed && status <= StatusLive ? kStateNames[status - 1] : "UNKNOWN";
}

NBQCallMessage::NBQCallMessage(const MessageFields& message, const std::string& recordingsBase,
                               const std::string& playerPage, RefObj* owner)
    : AMetaMessage(MetaNBQ), m_messageId(message.id), m_messageUpdateId(message.updateId),
      m_messageFlags(message.flags)
{
    if (owner) {
        owner->addRef();
        m_message = RefObj::Ptr<RefObj>(owner);
    }
    JSON::Object meta;
    // If the parse fails, version stays 1 and status 0, which stateName reports as "UNKNOWN"; the
    // user data is then not read either.
    if (parseMetaText(meta, message.meta, "DVL::UI:: fail parse message meta")) {
        version = meta.getUInt("version", 1);
        status = statusFromText(meta.getString("status", std::string()));
        endReason = static_cast<int32_t>(DVL::ConfInvite::reasonFromName(meta.getString("end_reason", {})));
        readParts(meta, recordingsBase, playerPage);
    }
    if (version > 1)
        readCallState(message.userData);
}

NBQCallMessage::NBQCallMessage(AMessage& message, const std::string& recordingsBase, const std::string& playerPage)
    : NBQCallMessage(messageFields(message), recordingsBase, playerPage, &message)
{
}

void NBQCallMessage::readParts(const JSON::Object& root, const std::string& base, const std::string& player)
{
    const JSON::Array* list = root.findArray("conf_parts");
    if (!list) {
        LOG(Log::DBG, "Conf parts not found or not a array [%p]", static_cast<const void*>(this));
        return;
    }
    const uint64_t conf = root.getUInt64("conf_number", 0);
    for (const JSON::Entry* element : list->elements()) {
        if (element->type() != JSON::TypeObject) {
            LOG(Log::PNC, "DVL::UI skip not object entry in conf_parts");
            continue;
        }
        const auto& part = static_cast<const JSON::Object&>(*element);
        ConfPart record;
        record.id = part.getUInt64("id", 0);
        const JSON::Value* rec = part.findValue("rec");
        if (!rec)
            continue;
        // Tested before the literal true, so a string is taken as the complete link whatever it
        // says. Parts whose "rec" is neither are skipped.
        if (rec->type() == JSON::TypeString) {
            record.recordingLink = rec->text();
        } else if (rec->slice() == "true") {
            record.recordingLink = player + "?audioRecordingUrl=";
            appendRecordingName(record.recordingLink, base, "%2F", conf, record.id, true);
        } else {
            continue;
        }
        appendRecordingName(record.recordingPath, base, "/", conf, record.id, false);
        parts.push_back(std::move(record));
    }
}

void NBQCallMessage::readCallState(const Utils::EString& userData)
{
    // Stays in force when the user data is empty or can't be parsed; for version 1 this method is
    // not called and callState remains 0.
    callState = 4;
    if (userData.empty())
        return;
    JSON::Object data;
    if (!parseMetaText(data, userData, "DVL::UI:: fail parse message user data"))
        return;
    callState = static_cast<int32_t>(DVL::ConfInvite::memberStateFromName(data.getString("state", {})));
}

} // namespace DVL::UI
