// AClient: the account features (ViP, guest info, own status, device info,
// assistant and AI prompts, chat settings, personal invites, attachments).

#include "DVL/Client.h"
#include "DVL/ContactStatus.h"
#include "DVL/ListenerRecords.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "DVL/UI/Client/NetClient.h"
#include "JSON/Object.h"
#include "Log/Log.h"
#include "Utils/Time.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <cstdio>

namespace DVL::UI {

namespace {

// Keeps the account-level state of the UI client in step with the server: status, guest data,
// device texts, assistant, prompts, chat modes, invites and attachment transfers. For the
// assistant, the prompts and the chat modes a local change is stored first, then sent if the
// client is ready or else left as a pending bit in m_flags for setClientReady. News from the
// server reaches its hook directly, while local changes are announced through safePostToUI.
// Callbacks hold the NetClient and ask it for the client when they run, so a detached client is
// skipped. The state is used without a lock and belongs to the UI thread.
const char* const kVoiceMessageMode = "voiceMessageMode";
const char* const kSmsVoiceMessageMode = "smsVoiceMessageMode";

// Key 0x31 of the invite record; key 0x2f (value47) is its lifetime.
uint32_t statusOf(const PersonalInviteRecord& invite) { return invite.value49; }

} // namespace

// Only a new id counts as a change: a repeated one returns before either field is written.
void AClient::onMyViP(uint64_t id, bool ott)
{
    ASSERT_ON(m_uiThread);
    if (id == m_vipId) {
        LOG(Log::DBG, "DVL::UI My ViP unchanged %lu", id);
        return;
    }
    m_vipId = id;
    m_vipOtt = ott;
    LOG(Log::INF, "DVL::UI My ViP changed to %lu ott: %s", id, ott ? "yes" : "no");
}

void AClient::processUploaderFinished(AttachmentUploader& uploader)
{
    ASSERT_ON(m_uiThread);
    // The pointer takes over a reference without counting it, so addRef supplies the one that held
    // gives back. It keeps the uploader alive for the hook should remove drop the last other
    // reference.
    RefObj::Ptr<AttachmentUploader> held(&uploader);
    uploader.addRef();
    if (m_uploaders.remove(uploader))
        onUploaderFinished(uploader);
}

// The order counts: the core gets the status first, because sendStatus below is given just a
// channel number and relies on what the core holds. Without a core nothing changes, the status in
// the user list included.
void AClient::setStatus(int32_t code, const std::string& text)
{
    ASSERT_ON(m_uiThread);
    DVL::Client* core = m_netClient ? m_netClient->core() : nullptr;
    if (!core)
        return;
    core->setStatus(static_cast<uint32_t>(code), text);
    setSelfStatus(makeRef<ContactStatus>(static_cast<uint32_t>(code), text));
    // The main persona is not in m_personas. The test for a positive channel leaves out additional
    // personas that have no channel of their own yet.
    for (auto& [account, persona] : m_personas)
        if (persona->isReady() && persona->channel() > 0)
            core->sendStatus(static_cast<uint32_t>(persona->channel()));
}

void AClient::setStatusByName(const std::string& name, const std::string& text)
{
    ASSERT_ON(m_uiThread);
    DVL::Client* core = m_netClient ? m_netClient->core() : nullptr;
    if (!core)
        return;
    core->setStatusByName(name, text);
    // A named status has kNamedCode in place of a code of its own, so the name must be set before
    // the object is moved away.
    RefObj::Ptr<ContactStatus> status = makeRef<ContactStatus>(ContactStatus::kNamedCode, text);
    status->setName(name);
    setSelfStatus(std::move(status));
}

void AClient::setStatusValue(int32_t value)
{
    ASSERT_ON(m_uiThread);
    if (DVL::Client* core = m_netClient ? m_netClient->core() : nullptr)
        core->setStatusValue(static_cast<uint32_t>(value));
}

// The status is dropped silently while there is no main persona or it has no user list; the core
// has already been given it by then.
void AClient::setSelfStatus(RefObj::Ptr<ContactStatus> status)
{
    if (m_mainPersona && m_mainPersona->usersList())
        m_mainPersona->usersList()->setSelfStatus(std::move(status));
}

// The values are stored even while the client is not ready. setClientReady sends them later, but
// just for a client whose m_uid is 0.
void AClient::setGuestInfo(uint64_t a, uint64_t b, uint32_t c, const std::string& d)
{
    ASSERT_ON(m_uiThread);
    m_guestA = a;
    m_guestB = b;
    m_guestC = c;
    m_guestD = d;
    if (isReady())
        sendGuestInfo();
    else
        LOG(Log::WRN, "DVL::UI client not ready for guest info");
}

void AClient::setGuestCommand(const std::string& command)
{
    ASSERT_ON(m_uiThread);
    m_guestCommand = command;
    if (isReady())
        sendGuestCommand();
}

// Clearing is itself sent as values: a ready client transmits "0 0 0 " with nothing after it. The
// emptied command is not sent; it keeps setClientReady from sending the old one.
void AClient::clearGuestInfo()
{
    ASSERT_ON(m_uiThread);
    m_guestA = m_guestB = 0;
    m_guestC = 0;
    m_guestD.clear();
    m_guestCommand.clear();
    if (isReady())
        sendGuestInfo();
}

void AClient::sendGuestInfo()
{
    ASSERT_ON(m_uiThread);
    // Two 64-bit numbers need up to 20 digits each and the 32-bit one 10, so with three spaces and
    // the terminator 54 bytes are enough. m_guestD is joined on outside the buffer and may have
    // any length: 7, 9, 2 and "ab" give "7 9 2 ab".
    char text[80];
    std::snprintf(text, sizeof text, "%lu %lu %u ", m_guestA, m_guestB, m_guestC);
    if (m_netClient && m_netClient->core())
        m_netClient->core()->setSessionAttribute(text + m_guestD);
}

void AClient::sendGuestCommand()
{
    ASSERT_ON(m_uiThread);
    if (m_netClient && m_netClient->core())
        m_netClient->core()->sendSessionCommand(m_guestCommand);
}

// The application id and device uid are fixed once known: a call that finds no stored uid sets
// them, and a later one must bring the same pair or is refused whole. The two other texts may
// change from call to call.
void AClient::updateDeviceInfo(const DeviceTexts& info)
{
    ASSERT_ON(m_uiThread);
    if (info.applicationId.empty() || info.deviceUid.empty()) {
        LOG(Log::PNC, "DVL::UI::AClient[%p] fail update device info with empty APP ID/UID", static_cast<void*>(this));
        return;
    }
    if (!m_settings.deviceUid.empty()) {
        if (info.applicationId != m_settings.applicationId || info.deviceUid != m_settings.deviceUid) {
            LOG(Log::PNC, "DVL::UI::AClient[%p] fail update device with different APP ID/UID [%s:%s] vs [%s:%s]",
                static_cast<void*>(this), info.applicationId.c_str(), info.deviceUid.c_str(),
                m_settings.applicationId.c_str(), m_settings.deviceUid.c_str());
            return;
        }
    } else {
        m_settings.applicationId = info.applicationId;
        m_settings.deviceUid = info.deviceUid;
    }
    // An unchanged pair of texts stops here, but two empty texts skip the test. So "a" and "b"
    // given twice are ignored the second time, while a call with both empty goes on, clears the
    // stored texts and tells the core.
    if (!info.text3.empty() || !info.text4.empty()) {
        if (info.text3 == m_settings.deviceText3 && info.text4 == m_settings.deviceText4) {
            LOG(Log::PNC, "DVL::UI::AClient[%p] ignore new device info ([%s:%s] => [%s:%s])", static_cast<void*>(this),
                info.text3.c_str(), info.text4.c_str(), m_settings.deviceText3.c_str(),
                m_settings.deviceText4.c_str());
            return;
        }
    }
    m_settings.deviceText3 = info.text3;
    m_settings.deviceText4 = info.text4;
    LOG(Log::DBG, "DVL::UI::AClient[%p] update device info to [%s:%s] [%s] [%s]", static_cast<void*>(this),
        info.applicationId.c_str(), info.deviceUid.c_str(), info.text3.c_str(), info.text4.c_str());
    // The bit mirrors whether deviceText3 is filled. connect derives it the same way from new
    // settings, so the two places must agree.
    m_flags = m_settings.deviceText3.empty() ? (m_flags & ~DEVICE_TEXT3) : (m_flags | DEVICE_TEXT3);
    if (m_netClient && m_netClient->core())
        m_netClient->core()->updateDeviceInfo(info);
}

void AClient::flushDeviceInfo()
{
    ASSERT_ON(m_uiThread);
    LOG(Log::EVT, "DVL::UI flush device info ...");
    RefObj::Ptr<NetClient> nc = m_netClient;
    DVLRequest::sendWithStatus(*m_netClient, new ZWT::PKT::UserDevice(2, 0), [nc](const ProgressStatus& status) {
        AClient* client = nc->client();
        if (!client)
            return;
        if (status.status == ProgressStatus::SUCCESS) {
            // Seconds since start, written on success only. After a failure the old value stays,
            // so the age test in setClientReady does not count the failed attempt.
            client->m_lastDeviceFlush = static_cast<uint32_t>(Utils::msecSinceStart() / 1000);
            LOG(Log::EVT, "DVL::UI device info flush confirmed");
        } else
            LOG(Log::FLT, "DVL::UI failed flush user device info");
    });
}

void AClient::onAssistantInfo(uint64_t first, uint64_t second)
{
    ASSERT_ON(m_uiThread);
    LOG(Log::EVT, "DVL::UI receive assistant info %lu : %lu", first, second);
    if (first == m_assistant.first && second == m_assistant.second)
        return;
    // Users are made before m_assistant changes and the hook runs, so a handler can find them. An
    // id of 0 stands for none: the pair 5 and 0 makes a user for 5 alone.
    for (uint64_t id : {first, second})
        if (id != 0 && m_mainPersona && m_mainPersona->usersList())
            m_mainPersona->usersList()->findOrCreateUser(id, 2);
    m_assistant = {first, second};
    onAssistantChanged();
}

// Replaces the second id of the pair only; the first one changes in onAssistantInfo.
void AClient::setAssistant(uint64_t id)
{
    ASSERT_ON(m_uiThread);
    m_assistant.second = id;
    if (id != 0 && m_mainPersona && m_mainPersona->usersList())
        m_mainPersona->usersList()->findOrCreateUser(id, 2);
    // While the client is not ready only the bit is kept. setClientReady sends m_assistant.second
    // as it stands then, so of several changes in between the last one goes out.
    if (isReady())
        m_netClient->core()->setObjectValue(id);
    else
        m_flags |= ASSISTANT_SAVE_PENDING;
    postOnAssistantChanged();
}

// The received list replaces the local one whole. PROMPTS_RECEIVED is not cleared by
// onDisconnected, so onSessionEstablished does not request the prompts again after a reconnect.
void AClient::onAssistantPrompts(std::vector<PromptRecord> prompts)
{
    ASSERT_ON(m_uiThread);
    LOG(Log::EVT, "DVL::UI receive %u assistant prompts", static_cast<uint32_t>(prompts.size()));
    m_prompts = std::move(prompts);
    m_flags |= PROMPTS_RECEIVED;
    onAssistantChanged();
}

void AClient::addAssistantPrompt(const std::string& first, const std::string& second)
{
    ASSERT_ON(m_uiThread);
    m_prompts.push_back({first, second});
    trySavePrompts();
    postOnAssistantChanged();
}

void AClient::editAssistantPrompt(uint32_t index, const std::string& first, const std::string& second)
{
    ASSERT_ON(m_uiThread);
    // The index must name an existing prompt, so an empty list refuses even 0. A refused edit
    // neither saves nor notifies.
    if (index >= m_prompts.size()) {
        LOG(Log::PNC, "DVL::UI failed edit assistant prompt %u, have %u", index, static_cast<uint32_t>(m_prompts.size()));
        return;
    }
    m_prompts[index] = {first, second};
    trySavePrompts();
    postOnAssistantChanged();
}

void AClient::removeAssistantPrompt(uint32_t index)
{
    ASSERT_ON(m_uiThread);
    if (index >= m_prompts.size()) {
        LOG(Log::PNC, "DVL::UI failed remove assistant prompt %u, have %u", index,
            static_cast<uint32_t>(m_prompts.size()));
        return;
    }
    m_prompts.erase(m_prompts.begin() + index);
    trySavePrompts();
    postOnAssistantChanged();
}

// The value of to is the index the prompt has afterwards, counted without its old place. With A B
// C D, moving 0 to 2 first leaves B C D and then gives B C A D; moving 0 to 3 finds three entries
// left and appends, giving B C D A.
void AClient::reorderAssistantPrompt(uint32_t from, uint32_t to)
{
    ASSERT_ON(m_uiThread);
    if (from >= m_prompts.size() || to >= m_prompts.size() || from == to) {
        LOG(Log::PNC, "DVL::UI failed reorder assistant prompt %u => %u, have %u", from, to,
            static_cast<uint32_t>(m_prompts.size()));
        return;
    }
    PromptRecord moved = std::move(m_prompts[from]);
    m_prompts.erase(m_prompts.begin() + from);
    if (to >= m_prompts.size())
        m_prompts.push_back(std::move(moved));
    else
        m_prompts.insert(m_prompts.begin() + to, std::move(moved));
    trySavePrompts();
    postOnAssistantChanged();
}

// The complete list is sent rather than the single change, so several edits made while not ready
// need one save. An empty list gives a packet without groups.
void AClient::trySavePrompts()
{
    ASSERT_ON(m_uiThread);
    if (!isReady()) {
        m_flags |= PROMPTS_SAVE_PENDING;
        return;
    }
    auto* packet = new ZWT::PKT::ObjectInfo(9, 8, ZWT::ChatID(), 0, 800);
    // endGroup closes the two strings of one prompt, which keeps them apart from those of the
    // next.
    for (const PromptRecord& prompt : m_prompts) {
        packet->addString(109, prompt.first.data(), static_cast<uint32_t>(prompt.first.size()));
        packet->addString(15, prompt.second.data(), static_cast<uint32_t>(prompt.second.size()));
        packet->endGroup();
    }
    sendSave(packet, PROMPTS_SAVE_PENDING, "DVL::UI AI prompts saved");
}

// A save that fails for good is wanted again at the next client ready.
void AClient::sendSave(ZWT::PKT::BasePacket* packet, uint32_t pendingBit, const char* savedText)
{
    // savedText is captured as a bare pointer and read when the answer comes, so callers must pass
    // text that lives that long, such as a literal. pendingBit must be one that setClientReady
    // tests, or a failed save is not repeated.
    RefObj::Ptr<NetClient> nc = m_netClient;
    DVLRequest::sendWithStatus(*m_netClient, packet, [nc, pendingBit, savedText](const ProgressStatus& status) {
        AClient* client = nc->client();
        if (client && status.status == ProgressStatus::FAILED)
            client->m_flags |= pendingBit;
        else
            LOG(Log::EVT, "%s", savedText);
    });
}

void AClient::postOnAssistantChanged()
{
    ASSERT_ON(m_uiThread);
    RefObj::Ptr<NetClient> nc = m_netClient;
    // The client is looked up when the post runs, as it may have been detached since the change.
    safePostToUI([nc] {
        if (AClient* client = nc->client())
            client->onAssistantChanged();
    });
}

void AClient::onChatSettings(const std::string& json)
{
    ASSERT_ON(m_uiThread);
    JSON::Object settings;
    if (!settings.tryParse(Utils::EString(json), "DVL::UI fail parse chat settings"))
        return;
    // A key that is absent falls back to the current mode and so counts as unchanged. With modes 1
    // and 0, a text that holds only voiceMessageMode 1 ends below without calling the hook.
    const uint32_t voice = settings.getUInt(kVoiceMessageMode, m_voiceMessageMode);
    const uint32_t sms = settings.getUInt(kSmsVoiceMessageMode, m_smsVoiceMessageMode);
    if (voice == m_voiceMessageMode && sms == m_smsVoiceMessageMode)
        return;
    m_voiceMessageMode = voice;
    m_smsVoiceMessageMode = sms;
    onChatSettingsChanged();
}

void AClient::setVoiceMessageMode(uint32_t mode)
{
    ASSERT_ON(m_uiThread);
    if (mode == m_voiceMessageMode)
        return;
    // The member must be set before the save, which builds its text from the members.
    m_voiceMessageMode = mode;
    trySaveChatSettings(true);
}

void AClient::setSmsVoiceMessageMode(uint32_t mode)
{
    ASSERT_ON(m_uiThread);
    if (mode == m_smsVoiceMessageMode)
        return;
    m_smsVoiceMessageMode = mode;
    trySaveChatSettings(true);
}

// Both modes are written even if one changed, as they share one text. setClientReady passes false
// for notify because it repeats a save whose change was already announced.
void AClient::trySaveChatSettings(bool notify)
{
    ASSERT_ON(m_uiThread);
    if (isReady()) {
        JSON::Object settings;
        settings.addUInt64(kVoiceMessageMode, m_voiceMessageMode);
        settings.addUInt64(kSmsVoiceMessageMode, m_smsVoiceMessageMode);
        std::string text;
        settings.write(text);
        auto* packet = new ZWT::PKT::ObjectInfo(10, 8, ZWT::ChatID(), 0, 0);
        packet->addString(1, text.data(), static_cast<uint32_t>(text.size()));
        sendSave(packet, CHAT_SETTINGS_SAVE_PENDING, "DVL::UI chat settings saved");
    } else
        m_flags |= CHAT_SETTINGS_SAVE_PENDING;
    if (!notify)
        return;
    RefObj::Ptr<NetClient> nc = m_netClient;
    safePostToUI([nc] {
        if (AClient* client = nc->client())
            client->onChatSettingsChanged();
    });
}

// The status and the lookup decide together: 1 for an unknown uuid adds an invite, a value above 1
// for a known one ends it, and other combinations are ignored. For one uuid the sequence 1, 1, 3
// adds it, ignores the repeat, then removes it and reports 3.
void AClient::onPersonalInvite(const PersonalInviteRecord& record)
{
    ASSERT_ON(m_uiThread);
    const std::string& uuid = record.text40;
    const uint32_t status = statusOf(record);
    if (uuid.empty()) {
        LOG(Log::PNC, "DVL::UI ignore personal invite with empty UUID");
        return;
    }
    if (APersonalInvite* found = findPersonalInvite(uuid)) {
        if (status <= 1) {
            LOG(Log::WRN, "DVL::UI ignore personal invite [%s] with status %u (found)", uuid.c_str(), status);
            return;
        }
        // removePersonalInvite gives up the client's reference, yet the hook still uses the
        // invite, so held keeps it alive. The timer is stopped so that it does not end the same
        // invite again.
        RefObj::Ptr<APersonalInvite> held(found);
        found->addRef();
        found->stopTimer();
        if (removePersonalInvite(*found))
            onPersonalInviteStatus(*found, status);
        else
            LOG(Log::PNC, "DVL::UI fail remove personal invite [%s]", uuid.c_str());
        return;
    }
    if (status != 1) {
        LOG(Log::WRN, "DVL::UI ignore personal invite [%s] with status %u (not found)", uuid.c_str(), status);
        return;
    }
    // The pointer takes over the factory's reference and addPersonalInvite counts one of its own,
    // which keeps the invite alive after this scope.
    RefObj::Ptr<APersonalInvite> invite(createPersonalInvite(record, 0));
    addPersonalInvite(*invite);
    onPersonalInviteAdded(*invite);
}

// Ends an invite locally with status 6, without word from the server. If it was removed before,
// the hook is not called again.
void AClient::onPersonalInviteTimer(APersonalInvite& invite)
{
    ASSERT_ON(m_uiThread);
    RefObj::Ptr<APersonalInvite> held(&invite);
    invite.addRef();
    if (removePersonalInvite(invite))
        onPersonalInviteStatus(invite, 6);
    else
        LOG(Log::PNC, "DVL::UI::AClient::onPersonalInviteTimer(%p) personal invite [%s] not found",
            static_cast<void*>(&invite), invite.uuid().c_str());
}

APersonalInvite* AClient::findPersonalInvite(const std::string& uuid) const
{
    auto it = m_invitesByUuid.find(uuid);
    return it == m_invitesByUuid.end() ? nullptr : it->second;
}

// The map and the linked list share one counted reference, given back in removePersonalInvite. The
// uuid must not be present yet, which onPersonalInvite checks: a second invite would replace the
// map's pointer while the first stayed in the list.
void AClient::addPersonalInvite(APersonalInvite& invite)
{
    ASSERT_ON(m_uiThread);
    m_invitesByUuid[invite.uuid()] = &invite;
    invite.addRef();
    // Appending at the tail keeps the invites in order of arrival; in an empty list the head is
    // set instead of a neighbour's link.
    invite.m_prev = m_invitesTail;
    invite.m_next = nullptr;
    (m_invitesTail ? m_invitesTail->m_next : m_invitesHead) = &invite;
    m_invitesTail = &invite;
}

// Needs an invite that is in the list. One with both links null is taken for the sole entry, so
// head and tail both become null.
void AClient::unlinkInvite(APersonalInvite& invite)
{
    (invite.m_prev ? invite.m_prev->m_next : m_invitesHead) = invite.m_next;
    (invite.m_next ? invite.m_next->m_prev : m_invitesTail) = invite.m_prev;
    invite.m_prev = invite.m_next = nullptr;
}

bool AClient::removePersonalInvite(APersonalInvite& invite)
{
    ASSERT_ON(m_uiThread);
    auto it = m_invitesByUuid.find(invite.uuid());
    // The pointer is compared too, so another invite with the same uuid does not remove the
    // registered one.
    if (it == m_invitesByUuid.end() || it->second != &invite)
        return false;
    m_invitesByUuid.erase(it);
    unlinkInvite(invite);
    // This comes last, as it may destroy the invite. A caller that uses the invite afterwards must
    // hold its own reference.
    invite.release();
    return true;
}

AttachmentDownloader* AClient::findAttachmentDownloader(const AMessage& message, int32_t index) const
{
    auto it = m_downloaders.find({message.id(), index});
    return it == m_downloaders.end() ? nullptr : it->second.get();
}

AttachmentDownloader* AClient::getAttachmentDownloader(AMessage& message, int32_t index)
{
    ASSERT_ON(m_uiThread);
    // A new key gets an empty slot, which attach fills with the factory's reference. The map owns
    // the downloader; the returned pointer is not counted.
    RefObj::Ptr<AttachmentDownloader>& slot = m_downloaders[{message.id(), index}];
    if (!slot)
        slot.attach(createAttachmentDownloader(message, index));
    return slot.get();
}

bool AClient::removeDownloader(AttachmentDownloader& downloader)
{
    ASSERT_ON(m_uiThread);
    auto it = m_downloaders.find({downloader.messageId(), downloader.index()});
    if (it == m_downloaders.end() || it->second.get() != &downloader) {
        LOG(Log::PNC, "DVL:: Attachment downloader %p %lu %i not found in client map", static_cast<void*>(&downloader),
            downloader.messageId(), downloader.index());
        return false;
    }
    // The erase drops the map's reference, so a caller that goes on using the downloader must hold
    // one.
    m_downloaders.erase(it);
    return true;
}

} // namespace DVL::UI
