/*
 * Turns one user-event packet into the task that carries the news to the model. onUserEvent checks
 * the thread and passes the packet to byCode, which picks a reader by event code. A reader walks
 * the entries at once through readEntries, copies the values it knows into locals and captures
 * them in a task, so nothing of the packet is needed when the task runs. The tasks aim at a
 * persona, at the main client or at each of two clients, and look their target object up only when
 * they run, skipping the work if it is absent.
 */
#include "DVL/UI/Resolver/EventTask.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/PersonaProfile.h"
#include "DVL/UI/Client/ProductsManager.h"
#include "DVL/UI/Contacts/BlockList.h"
#include "DVL/UI/Contacts/GroupsManager.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/UI/Chats/ScheduledMessages.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"

#include <string>
#include <vector>

namespace DVL::UI {

namespace {

using Packet = ZWT::PKT::EventPacket;

// How the keys an event does not read are logged.
enum class Others { Silent, Event, UploadFailed, AssistantInfo, PersonalMeeting };

// Only the Event wording prints the code, so readers with another wording may pass 0 for it.
void logOther(Others kind, uint32_t key, uint32_t code)
{
    switch (kind) {
    case Others::Silent: break;
    case Others::Event: LOG(Log::PNC, "DVL::UI ignore entry 0x%08X in event %u", key, code); break;
    case Others::UploadFailed: LOG(Log::PNC, "DVL::UI skip entry 0x%08x in upload failed event", key); break;
    case Others::AssistantInfo: LOG(Log::PNC, "DVL::UI skip entry 0x%08x in assistant info event", key); break;
    case Others::PersonalMeeting:
        LOG(Log::PNC, "DVL::UI skip entry 0x%08x in personal meeting info event", key);
        break;
    }
}

// Walks the entries, handing each to fn (reader, key); fn answers whether
// it took the key. The others are logged as the event wants.
template <class Fn>
void readEntries(const Packet& packet, Others others, uint32_t code, Fn fn)
{
    // The reader is passed by reference, so fn takes the value of the current entry in place. An
    // exception from a getter ends the walk and leaves onUserEvent before a task is made.
    for (ZWT::KVReader reader = packet.entries(); reader.valid(); reader.next())
        if (!fn(reader, reader.key()))
            logOther(others, reader.key(), code);
}

constexpr Others kIgnoreEntry = Others::Event;

// Serves codes 100 to 103. The flag attendees, set for 102 alone, chooses which of the two meeting
// calls is made.
ResolvTask* l_meetingEvent(const Packet& packet, bool attendees)
{
    const uint32_t code = packet.event();
    uint64_t meetingId = 0, version = 0;
    readEntries(packet, kIgnoreEntry, code, [&](ZWT::KVReader& r, uint32_t key) {
        // Key 13 is the version except in event 103, where the last branch accepts it without
        // reading it: it is not logged as ignored, and the version stays 0.
        if (key == 145)
            meetingId = r.getU64();
        else if (key == 13 && code != 103)
            version = r.getU64();
        else
            return key == 13;
        return true;
    });
    // Event 101 does not pass on version 0: if key 13 is absent or 0, version 1 is reported. The
    // other codes hand over 0 as it is.
    if (code == 101 && version == 0)
        version = 1;
    return new PersonaFTask("MeetingEvent", true, [meetingId, version, attendees](BasePersona* persona) {
        AMeetingsManager* meetings = persona->meetings();
        if (!meetings)
            return;
        if (attendees)
            meetings->onAttendeesChangedEvent(meetingId, version);
        else
            meetings->onMeetingChangedEvent(meetingId, version);
    });
}

ResolvTask* l_chatRemovedEvent(const Packet& packet)
{
    ZWT::ChatID chat;
    uint64_t version = 0;
    readEntries(packet, kIgnoreEntry, packet.event(), [&](ZWT::KVReader& r, uint32_t key) {
        if (key == 22)
            chat = r.getChatID();
        else if (key == 13)
            version = r.getU64();
        else
            return false;
        return true;
    });
    return new PersonaFTask("ChatRemoveEvent", false, [chat, version](BasePersona* persona) {
        // The chat lists are reached through APersona, so a persona of another class gives a null
        // list and the event has no effect there. Chats of kind 3 are removed from the conference
        // list, all others from the ordinary one.
        auto* owner = dynamic_cast<APersona*>(persona);
        BaseChatsList* list = !owner ? nullptr : chat.kind() == 3 ? owner->confChatsList() : owner->chatsList();
        if (list)
            list->onChatRemoveEvent(chat, ZWT::Timestamp(version));
    });
}

// One reader for three codes: all collect the same key and time, and the code captured in the task
// decides how much of the history is removed.
ResolvTask* l_phoneHistoryEvent(const Packet& packet)
{
    const uint32_t code = packet.event();
    CHRecentKey item;
    uint64_t time = 0;
    readEntries(packet, kIgnoreEntry, code, [&](ZWT::KVReader& r, uint32_t key) {
        // Only the value 2 under key 121 sets the flag; any other value, or no such entry, leaves
        // it as CHRecentKey has it or false.
        if (key == 65)
            item.peer = r.getU64();
        else if (key == 121)
            item.flag = r.getU32() == 2;
        else if (key == 11)
            time = r.getU64();
        else
            return false;
        return true;
    });
    return new PersonaFTask("CHIAlertClearEvent", true, [code, item, time](BasePersona* persona) {
        ACallHistory* history = persona->callHistory();
        if (!history)
            return;
        // 105 removes one item and 112 a group, both named by the peer and flag. What remains is
        // 113, which clears by time alone and ignores the item.
        if (code == 105)
            history->onItemRemovedEvent(item, time);
        else if (code == 112)
            history->onGroupRemovedEvent(item, time);
        else
            history->onClearEvent(time);
    });
}

ResolvTask* l_phoneNumberChanged(const Packet& packet)
{
    // No value is needed from this event. The walk only logs unexpected entries, and key 13 is
    // accepted so that it is not among them.
    readEntries(packet, kIgnoreEntry, packet.event(), [](ZWT::KVReader&, uint32_t key) { return key == 13; });
    return new TwoClientsFTask([](NetClient& netClient, uint32_t client) {
        // Each of the three objects is looked up and tested on its own, so a client that lacks one
        // still has the others refreshed.
        if (APhoneNumberManager* numbers = netClient.getPhoneNumberManager(client))
            numbers->requestForcedLoad();
        if (ProductsManager* products = netClient.getProductsManager(client))
            products->requestReload();
        if (ANLCache* cache = netClient.getNLCache(client))
            cache->reset();
    });
}

// Lighter than the task for event 106: it asks for a plain load instead of a forced one and leaves
// the products and the cache alone. The packet is not passed in, so its entries are neither read
// nor logged.
ResolvTask* l_protingNumberChanged()
{
    return new TwoClientsFTask([](NetClient& netClient, uint32_t client) {
        if (APhoneNumberManager* numbers = netClient.getPhoneNumberManager(client))
            numbers->requestLoad();
    });
}

// Wraps a body that needs the main client. The client is fetched when the task runs, not when the
// event arrives, and the body is skipped if there is none by then.
ResolvTask* mainClientTask(std::function<void(AClient&)> body)
{
    return new MainClientFTask([body = std::move(body)](NetClient& netClient) {
        if (AClient* client = netClient.client())
            body(*client);
    });
}

ResolvTask* l_uploadFailed(const Packet& packet)
{
    uint64_t messageId = 0;
    std::string uuid;
    readEntries(packet, Others::UploadFailed, 0, [&](ZWT::KVReader& r, uint32_t key) {
        if (key == 26)
            messageId = r.getU64();
        else if (key == 40)
            r.getString(uuid);
        else
            return false;
        return true;
    });
    return mainClientTask([messageId, uuid](AClient& client) {
        // The uploader is searched by message id on arrival of the task, since it may have gone in
        // the meantime; that case is only logged. If key 26 was absent the search is for id 0.
        if (AttachmentUploader* uploader = client.uploaders().find(messageId))
            uploader->onUploadFailedEvent(uuid);
        else
            LOG(Log::WRN, "DVL::UI attachment uploader for msg %lu not found", messageId);
    });
}

ResolvTask* l_assistantInfo(const Packet& packet)
{
    // A key that the event does not carry is passed on as 0; the task is made either way.
    uint64_t first = 0, second = 0;
    readEntries(packet, Others::AssistantInfo, 0, [&](ZWT::KVReader& r, uint32_t key) {
        if (key == 169)
            first = r.getU64();
        else if (key == 1)
            second = r.getU64();
        else
            return false;
        return true;
    });
    return mainClientTask([first, second](AClient& client) { client.onAssistantInfo(first, second); });
}

// Records of (key 109, key 15), each closed by an entry whose type byte is 0.
ResolvTask* l_assistantPrompts(const Packet& packet)
{
    std::vector<PromptRecord> prompts;
    PromptRecord record;
    readEntries(packet, Others::Silent, 0, [&](ZWT::KVReader& r, uint32_t key) {
        // Tested before the keys, because the closing entry is known by its type and its key does
        // not matter. A record that no such entry follows is not added.
        if (r.type() == 0) {
            prompts.push_back(std::move(record));
            // Starts afresh after the move, so that a text missing from the next record is not
            // filled from this one. Entries 109 "a", 15 "b", close, 109 "c", close give two
            // prompts: a with b, and c with no second text.
            record = PromptRecord{};
        } else if (key == 109) {
            r.getString(record.first);
        } else if (key == 15) {
            r.getString(record.second);
        }
        return true;
    });
    return mainClientTask([prompts](AClient& client) { client.onAssistantPrompts(prompts); });
}

ResolvTask* l_chatSettings(const Packet& packet)
{
    std::string settings;
    readEntries(packet, Others::Silent, 0, [&](ZWT::KVReader& r, uint32_t key) {
        // Without key 1 the client still gets the call, with an empty string.
        if (key == 1)
            r.getString(settings);
        return true;
    });
    return mainClientTask([settings](AClient& client) { client.onChatSettings(settings); });
}

ResolvTask* l_personaMeetingChanged(const Packet& packet)
{
    // An absent key 111 is reported as flags 0 and an absent key 190 as an empty string; the
    // manager is told in both cases.
    uint32_t flags = 0;
    std::string settings;
    readEntries(packet, Others::PersonalMeeting, 0,
                [&](ZWT::KVReader& r, uint32_t key) {
                    if (key == 111)
                        flags = r.getU32();
                    else if (key == 190)
                        r.getString(settings);
                    else
                        return false;
                    return true;
                });
    return new PersonaFTask("PersonalMeetingEvent", true, [flags, settings](BasePersona* persona) {
        if (AMeetingsManager* meetings = persona->meetings())
            meetings->onPersonalMeetingFlags(flags, settings);
    });
}

ResolvTask* l_personaGroupItemsChanged(const Packet& packet)
{
    const uint32_t code = packet.event();
    // 119 gives item type 1, 120 gives 2, and 125, the only other code sent here, gives 3.
    const uint32_t itemType = code == 119 ? 1 : code == 120 ? 2 : 3;
    uint64_t groupId = 0;
    bool found = false;
    readEntries(packet, Others::Silent, code, [&](ZWT::KVReader& r, uint32_t key) {
        // The first key 26 wins and later ones are skipped. The separate found flag, rather than a
        // test of groupId against 0, makes this hold even when the first id is 0.
        if (key == 26 && !found) {
            groupId = r.getU64();
            found = true;
        }
        return true;
    });
    return new PersonaFTask("GroupItemsChanged", true, [groupId, itemType](BasePersona* persona) {
        if (GroupsManager* groups = persona->groups())
            groups->onGroupItemsChanged(groupId, itemType);
    });
}

// For events from which no value is needed. The body is a plain function pointer, so the lambdas
// given here cannot capture; a reader with values to carry builds its PersonaFTask itself. The
// body takes a reference, so the task must be run with a persona.
ResolvTask* personaTask(const char* name, bool bothClients, void (*body)(BasePersona&))
{
    return new PersonaFTask(name, bothClients, [body](BasePersona* persona) { body(*persona); });
}

// Chooses the task by code alone. A null result means there is nothing to queue, and callers must
// test for it.
ResolvTask* byCode(const Packet& packet, Resolver& resolver)
{
    switch (const uint32_t code = packet.event()) {
    case 100:
    case 101:
    case 103: return l_meetingEvent(packet, false);
    case 102: return l_meetingEvent(packet, true);
    case 104: return l_chatRemovedEvent(packet);
    case 105:
    case 112:
    case 113: return l_phoneHistoryEvent(packet);
    case 106: return l_phoneNumberChanged(packet);
    case 107: return mainClientTask([](AClient& client) { client.onWalletChanged(); });
    case 109: return l_uploadFailed(packet);
    case 110: return l_assistantInfo(packet);
    case 111: return l_assistantPrompts(packet);
    case 114:
        return personaTask("AccountInfoChangedEvent", true, [](BasePersona& persona) {
            if (AccountInfo* info = persona.accountInfo())
                info->onChangedEvent(0);
        });
    case 115: return l_chatSettings(packet);
    case 116:
        return personaTask("PersonaProfileEvent", true, [](BasePersona& persona) {
            if (PersonaProfile* profile = persona.profile())
                profile->onProfileChangedEvent();
        });
    case 117: return l_personaMeetingChanged(packet);
    case 118:
        return personaTask("GroupsListChangedEvent", true, [](BasePersona& persona) {
            if (GroupsManager* groups = persona.groups())
                groups->onGroupsListChanged();
        });
    case 119:
    case 120:
    case 125: return l_personaGroupItemsChanged(packet);
    case 121:
        return personaTask("BlockListChangedEvent", true, [](BasePersona& persona) {
            // The block list hangs off the account information, so both steps may come up empty.
            AccountInfo* info = persona.accountInfo();
            if (BlockList* list = info ? info->blockList() : nullptr)
                list->markForReload();
        });
    case 122: {
        // The id is copied out now, so the closure does not depend on the resolver still existing
        // when it runs.
        const uint64_t owner = resolver.owner();
        return mainClientTask([owner](AClient& client) { client.onDeviceListChanged(owner); });
    }
    case 123:
        return personaTask("ScheduledMessageChanged", false, [](BasePersona& persona) {
            // Scheduled messages are reached through APersona only; for another class of persona
            // the event does nothing.
            auto* owner = dynamic_cast<APersona*>(&persona);
            if (ScheduledMessageManager* scheduled = owner ? owner->scheduledMessages() : nullptr)
                scheduled->onChangedEvent();
        });
    case 124: return l_protingNumberChanged();
    default: LOG(Log::WRN, "DVL::UI event %u not supported", code); return nullptr;
    }
}

} // namespace

ResolvTask* EventTask::onUserEvent(const ZWT::PKT::EventPacket& packet, Resolver& resolver)
{
    // The resolver serves for this thread check and for the owner id of event 122; queuing the
    // task is left to the caller.
    ASSERT_ON(resolver.io());
    LOG(Log::EVT, "DVL::UI receive user event %u ...", packet.event());
    return byCode(packet, resolver);
}

} // namespace DVL::UI
