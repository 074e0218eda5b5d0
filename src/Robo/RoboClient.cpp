/*
 * Accepts the robot's commands and writes them to the log with their arguments. setPersonas() and
 * connect() also keep what they are given, replacing the values of an earlier call; the other
 * commands leave the object unchanged. The two list helpers turn vectors into text for a single
 * log field. No method checks its arguments or returns a result, and there is no locking around
 * the stored values.
 */
#include "Robo/RoboClient.h"

#include "AppRandom.h"
#include "Log/Log.h"
#include "Utils/Random.h"
#include "Utils/Uuid.h"

#include <cinttypes>

namespace {

// Two names a and b give ["a", "b"], and an empty list gives []. Quotes inside an item aren't
// escaped, so the text is for reading, not for parsing.
std::string quotedList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (const std::string& item : items) {
        // More than the opening bracket means an item is already there. This holds for empty items
        // too, since their quotes are written.
        if (out.size() > 1)
            out += ", ";
        out += '"';
        out += item;
        out += '"';
    }
    return out + "]";
}

// The same layout without quotes: 7 and 12 give [7, 12].
std::string numberList(const std::vector<uint32_t>& items)
{
    std::string out = "[";
    for (uint32_t item : items) {
        if (out.size() > 1)
            out += ", ";
        out += std::to_string(item);
    }
    return out + "]";
}

} // namespace

// Makes a new client on each call; no shared instance is remembered here.
RoboClient* RoboClient::create()
{
    return new RoboClient();
}

RoboClient::RoboClient()
{
    uint8_t device[16];
    // The UUID is built from 16 fresh random bytes and lives only in this constructor, so another
    // client object logs another one.
    appRandom().fillBytes(device, sizeof device);
    std::string uuid;
    Utils::appendUuid(uuid, device);
    LOG(Log::MA1, "RoboClient[%p]::RoboClient()", static_cast<void*>(this));
    LOG(Log::INF, "My public device UUID [%s]", uuid.c_str());
}

RoboClient::~RoboClient()
{
    LOG(Log::MA1, "RoboClient[%p]::~RoboClient()", static_cast<void*>(this));
}

void RoboClient::setPersonas(const std::vector<uint32_t>& personas)
{
    // Replaces the whole list instead of adding to it; an empty vector clears it and is logged as
    // [].
    m_personas = personas;
    LOG(Log::INF, "RoboClient::setPersonas(%s)", numberList(personas).c_str());
}

void RoboClient::connect(const DVL::UI::ConnectionSettings& settings, bool reconnect)
{
    // Copied whole, so the caller's settings object may go away afterwards. A second call
    // overwrites both the settings and the reconnect flag.
    m_settings = settings;
    m_reconnect = reconnect;
    // The access token is a secret: it never goes to the log.
    LOG(Log::INF, "RoboClient::connect(\"%s\", \"%s\", login flag %d, options %u, reconnect %d)",
        settings.serviceUrl.c_str(), settings.login.c_str(), settings.loginFlag ? 1 : 0, settings.options,
        reconnect ? 1 : 0);
}

void RoboClient::hangupAllCall()
{
    LOG(Log::INF, "RoboClient::hangupAllCall()");
}

void RoboClient::startCall(uint64_t persona, const std::string& number)
{
    // Persona is 64 bits wide here, although setPersonas() takes 32-bit values. PRIu64 picks the
    // right length on platforms where uint64_t is long and where it is long long.
    LOG(Log::INF, "RoboClient::startCall(%" PRIu64 ", \"%s\")", persona, number.c_str());
}

void RoboClient::startMeeting(uint64_t persona)
{
    LOG(Log::INF, "RoboClient::startMeeting(%" PRIu64 ")", persona);
}

// persona comes before owner. Both are uint64_t, so the compiler won't notice them swapped.
void RoboClient::joinMeeting(uint64_t persona, uint64_t owner, const std::string& did)
{
    LOG(Log::INF, "RoboClient::joinMeeting(%" PRIu64 ", %" PRIu64 ", \"%s\")", persona, owner, did.c_str());
}

void RoboClient::answerCall(uint32_t callId)
{
    LOG(Log::INF, "RoboClient::answerCall(%u)", callId);
}

void RoboClient::hangupCall(uint32_t callId)
{
    LOG(Log::INF, "RoboClient::hangupCall(%u)", callId);
}

void RoboClient::playFile(uint32_t callId, const std::vector<std::string>& files)
{
    // The files appear in the order given. quotedList() returns a temporary, so its c_str() is
    // valid only until the end of this statement.
    LOG(Log::INF, "RoboClient::playFile(%u, %s)", callId, quotedList(files).c_str());
}

void RoboClient::playCtl(uint32_t callId, const std::string& command, const std::string& param)
{
    // An empty param still shows as "", which keeps the number of logged fields fixed.
    LOG(Log::INF, "RoboClient::playCtl(%u, \"%s\", \"%s\")", callId, command.c_str(), param.c_str());
}

void RoboClient::recordFile(uint32_t callId, const std::string& file, const std::string& options)
{
    LOG(Log::INF, "RoboClient::recordFile(%u, \"%s\", \"%s\")", callId, file.c_str(), options.c_str());
}

// The format is text here, but a number in mediaProxy().
void RoboClient::listenAudio(uint32_t callId, uint32_t samples, const std::string& format)
{
    LOG(Log::INF, "RoboClient::listenAudio(%u, %u, \"%s\")", callId, samples, format.c_str());
}

void RoboClient::listenDTMF(uint32_t callId)
{
    LOG(Log::INF, "RoboClient::listenDTMF(%u)", callId);
}

// samples, format and rate share one type, so only their order tells them apart, both in a call
// and in the log line.
void RoboClient::mediaProxy(uint32_t callId, const std::string& command, uint32_t samples, uint32_t format,
                            uint32_t rate)
{
    LOG(Log::INF, "RoboClient::mediaProxy(%u, \"%s\", %u, %u, %u)", callId, command.c_str(), samples, format, rate);
}

void RoboClient::sendDTMF(uint32_t callId, const std::string& digits)
{
    LOG(Log::INF, "RoboClient::sendDTMF(%u, \"%s\")", callId, digits.c_str());
}

void RoboClient::sendRT(uint32_t callId, const std::string& command)
{
    LOG(Log::INF, "RoboClient::sendRT(%u, \"%s\")", callId, command.c_str());
}

void RoboClient::sendMessage(uint64_t persona, const std::string& chat, uint32_t contextId, const std::string& json)
{
    // The JSON text is neither parsed nor escaped, so its own quotes appear inside the quoted last
    // field.
    LOG(Log::INF, "RoboClient::sendMessage(%" PRIu64 ", \"%s\", %u, \"%s\")", persona, chat.c_str(), contextId,
        json.c_str());
}

// The source chat comes before the destination. Both are strings, so a swap compiles and shows
// only in the log.
void RoboClient::forwardMessage(uint64_t persona, uint64_t msgId, const std::string& fromChat,
                                const std::string& toChat, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::forwardMessage(%" PRIu64 ", %" PRIu64 ", \"%s\", \"%s\", %u)", persona, msgId,
        fromChat.c_str(), toChat.c_str(), contextId);
}

// The message id comes before the chat here, whereas deleteMessage() and wipeMessage() take the
// chat first.
void RoboClient::getMessageStatus(uint64_t persona, uint64_t msgOID, const std::string& chat, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::getMessageStatus(%" PRIu64 ", %" PRIu64 ", \"%s\", %u)", persona, msgOID,
        chat.c_str(), contextId);
}

void RoboClient::deleteMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::deleteMessage(%" PRIu64 ", \"%s\", %" PRIu64 ", %u)", persona, chat.c_str(), msgId,
        contextId);
}

void RoboClient::wipeMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId)
{
    // The arguments match those of deleteMessage(), so the method name in the line is what tells
    // the two apart.
    LOG(Log::INF, "RoboClient::wipeMessage(%" PRIu64 ", \"%s\", %" PRIu64 ", %u)", persona, chat.c_str(), msgId,
        contextId);
}

// timeout comes before contextId and has the same type; take care not to swap them.
void RoboClient::typingIndicator(uint64_t persona, const std::string& chat, uint32_t timeout, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::typingIndicator(%" PRIu64 ", \"%s\", %u, %u)", persona, chat.c_str(), timeout,
        contextId);
}

void RoboClient::openChat(uint64_t persona, const std::string& chat, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::openChat(%" PRIu64 ", \"%s\", %u)", persona, chat.c_str(), contextId);
}

void RoboClient::getChatTitle(uint64_t persona, const std::string& chat, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::getChatTitle(%" PRIu64 ", \"%s\", %u)", persona, chat.c_str(), contextId);
}

void RoboClient::getHistoryItem(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::getHistoryItem(%" PRIu64 ", \"%s\", %" PRIu64 ", %u)", persona, chat.c_str(),
        origMsg, contextId);
}

// Takes the arguments of getHistoryItem() in the same order, with limit added after contextId. The
// limit is used as given, zero included.
void RoboClient::getHistoryBulk(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId,
                                uint32_t limit)
{
    LOG(Log::INF, "RoboClient::getHistoryBulk(%" PRIu64 ", \"%s\", %" PRIu64 ", %u, %u)", persona, chat.c_str(),
        origMsg, contextId, limit);
}

void RoboClient::getContact(uint64_t persona, uint64_t uid, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::getContact(%" PRIu64 ", %" PRIu64 ", %u)", persona, uid, contextId);
}

void RoboClient::meetingInvite(uint64_t persona, const std::string& action, uint64_t meetingId)
{
    // The action is free text and isn't compared with a list of known ones.
    LOG(Log::INF, "RoboClient::meetingInvite(%" PRIu64 ", \"%s\", %" PRIu64 ")", persona, action.c_str(), meetingId);
}

void RoboClient::lookupPhoneNumber(const std::string& number, uint32_t contextId)
{
    // The number is logged exactly as given, without normalising it. This command takes no
    // persona.
    LOG(Log::INF, "RoboClient::lookupPhoneNumber(\"%s\", %u)", number.c_str(), contextId);
}

// The caller chooses the id, and deleteTimer() takes one of the same type. No table is kept here,
// so a repeated id isn't noticed.
void RoboClient::createTimer(uint32_t id, uint32_t callId, const std::string& chatId, uint32_t interval)
{
    LOG(Log::INF, "RoboClient::createTimer(%u, %u, \"%s\", %u)", id, callId, chatId.c_str(), interval);
}

void RoboClient::deleteTimer(uint32_t id)
{
    LOG(Log::INF, "RoboClient::deleteTimer(%u)", id);
}

// Returns as soon as the line is logged; the calling thread doesn't wait for the given time.
void RoboClient::delay(uint32_t callId, uint32_t milliseconds)
{
    LOG(Log::INF, "RoboClient::delay(%u, %u)", callId, milliseconds);
}
