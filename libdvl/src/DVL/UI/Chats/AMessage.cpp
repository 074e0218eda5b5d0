/*
 * Builds chat messages from core data, from locally composed text or as event entries, and later
 * merges newer data into them. The constructor fills fields by kind, then derives the meta type
 * and from it the LIVE flag of calls. The sync methods return whether something changed, and
 * content stays untouched while a chat action is attached. Neighbours are found through the
 * history segment that holds the message, and creation and cloning go through replaceable hooks.
 */
#include "DVL/UI/Chats/AMessage.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/MessageMetaCall.h"
#include "DVL/UI/Chats/MessagesHistorySegment.h"
#include "Log/Log.h"
#include "Utils/Time.h"

#include <cstring>

namespace DVL::UI {

std::atomic<uint32_t> AMessage::s_live{0};

namespace {

std::atomic<uint64_t> s_serial{0};
// Numbers locally composed messages; fromComposed() puts it in the low half of their temporary
// ids.
std::atomic<uint32_t> s_localIndex{0};

AMessage* defaultCreate(const MessageInfo& info, NetClient*) { return new AMessage(info); }
AMessage* defaultClone(const AMessage& message) { return new AMessage(message); }

// Never null: setMessageFactories() puts the default back when given a null hook, so callers
// needn't check.
AMessage::CreateHook s_create = defaultCreate;
AMessage::CloneHook s_clone = defaultClone;

Utils::SharedString share(const std::string& text)
{
    Utils::SharedString out;
    if (!text.empty())
        out.assign(text.data(), static_cast<int32_t>(text.size()));
    return out;
}

// A deep copy, because each message frees its own style blob in the destructor; a shared pointer
// would be freed twice.
ZWT::Blob* copyBlob(const ZWT::Blob* blob)
{
    return blob ? ZWT::makeBlob(blob->length, blob->data()) : nullptr;
}

std::vector<MessageMention> mentionsOf(const std::vector<ZWT::MentionItem>& items)
{
    // The wire item holds the user id and one 32-bit word, the offset.
    std::vector<MessageMention> out;
    out.reserve(items.size());
    for (const ZWT::MentionItem& item : items)
        out.push_back({item.uid, static_cast<int32_t>(item.value), 0, 0});
    return out;
}

// Each item is raw bytes with the user id at offset 0 and the code at offset 8. memcpy is used
// because the bytes need not be aligned for these types.
std::vector<AMessage::Emoji> emojisOf(const ChatMessage& message)
{
    std::vector<AMessage::Emoji> out;
    for (const auto& item : message.items105) {
        AMessage::Emoji emoji;
        std::memcpy(&emoji.uid, item.data(), sizeof emoji.uid);
        std::memcpy(&emoji.code, item.data() + 8, sizeof emoji.code);
        out.push_back(emoji);
    }
    return out;
}

bool takeText(Utils::SharedString& mine, const Utils::SharedString& theirs)
{
    if (mine == theirs)
        return false;
    mine = theirs;
    return true;
}

} // namespace

// The thread mark comes from the chat when one is given, so a message can be built elsewhere and
// still belong to the chat's UI thread.
AMessage::AMessage(const MessageInfo& info)
    : m_serial(++s_serial), m_id(info.id), m_updateId(info.id), m_kind(info.kind),
      m_thread(info.chat ? ASIO::ThreadMark(info.chat->uiThread()) : ASIO::ThreadMark())
{
    ++s_live;
    if (info.chat && info.chat->info())
        m_chat = info.chat->id();
    else
        m_chat = info.chatId;
    LOG(Log::DG2, "DVL::UI::AMessage[%p:%lu]::AMessage()", static_cast<void*>(this), m_serial);
    m_flags = info.flags | ALIVE;
    const uint64_t owner = m_chat.owner;
    switch (info.kind) {
    case MessageInfo::JOIN:
    case MessageInfo::LEAVE:
        // The two ids swap roles by kind: with first 1 and second 2, JOIN gives sender 1 and
        // addressee 2, while LEAVE gives sender 2 and addressee 1.
        m_senderUid = info.kind == MessageInfo::JOIN ? info.first : info.second;
        m_addresseeUid = info.kind == MessageInfo::JOIN ? info.second : info.first;
        if (info.kind == MessageInfo::JOIN)
            m_localTime = info.time;
        if (m_senderUid == owner)
            m_flags |= OWN | ALIVE;
        break;
    case MessageInfo::MESSAGE:
        if (info.message)
            fromCoreMessage(*info.message);
        else
            fromComposed(info);
        break;
    case MessageInfo::LINKED:
        m_linked = info.linked;
        if (m_linked) {
            // The link runs both ways, which is why unlinkEntry() and the destructor also clear
            // the partner's pointer.
            m_linked->m_linked = this;
            m_senderUid = m_linked->m_senderUid;
        }
        m_flags |= LIVE | ALIVE;
        break;
    case MessageInfo::SERVICE:
        m_flags |= LIVE | ALIVE;
        m_senderUid = info.first;
        m_addresseeUid = info.second;
        break;
    default:
        LOG(Log::PNC, "Unsuported message type %u", info.kind);
        break;
    }
    // Runs after the switch because m_meta is filled there and readMetaType() passes m_flags on to
    // the parser. The call state comes last since it depends on the type read here.
    if (!m_meta.empty())
        readMetaType();
    syncCallMessageState();
}

void AMessage::fromCoreMessage(const ChatMessage& message)
{
    m_updateId = message.valueB;
    if (message.ownFlag)
        m_flags |= OWN | ALIVE;
    // The same wire field holds either a guest id or a user id; the flag decides which member gets
    // it, and author() is later checked against it.
    if (message.senderFlag) {
        m_senderGuest = message.senderUid;
        m_flags |= FROM_GUEST;
    } else {
        m_senderUid = message.senderUid;
    }
    // A guest addressee counts as ADDRESSED whatever its id, whereas a user addressee needs a
    // non-zero one.
    if (message.peerFlag) {
        m_addresseeGuest = message.peerUid;
        m_flags |= ADDRESSED | TO_GUEST;
    } else if (message.peerUid != 0) {
        m_addresseeUid = message.peerUid;
        m_flags |= ADDRESSED;
    }
    m_addresseeKey = message.peerText1;
    m_addresseeName = message.peerText2;
    m_text = message.text;
    m_meta = message.text16;
    m_appMeta = message.text57;
    m_altText = message.text64;
    m_userData = message.text17;
    m_deliveryCode = message.text69;
    m_deliveryText = message.text70;
    m_uuid.assign(message.text40.c_str(), static_cast<size_t>(message.text40.length()));
    m_scheduledTime = message.scheduledTime;
    m_emojis = emojisOf(message);
    m_mentions = mentionsOf(message.mentions);
    m_style = copyBlob(message.blob);
}

void AMessage::fromComposed(const MessageInfo& info)
{
    m_flags |= OWN | ALIVE;
    m_senderUid = info.sender;
    m_text = share(info.text);
    m_addresseeKey = share(info.addresseeKey);
    m_addresseeName = share(info.addresseeName);
    m_appMeta = share(info.appMeta);
    m_addresseeUid = info.addressee;
    m_mentions = info.mentions;
    m_uuid = info.uuid;
    if (info.addressee != 0)
        m_flags |= ADDRESSED;
    if (!info.addresseeKey.empty())
        m_flags |= ADDRESSED | TO_GUEST;
    // The counter is raised before use, so the first index is 1 and simultaneous callers get
    // different values.
    uint32_t index = ++s_localIndex;
    if (info.request && takeRequest(*info.request))
        index |= TRANSACTION_BIT;
    // Replaces the id from info with a temporary one: PENDING_TS in the high 32 bits and the index
    // in the low 32. Index 5 without a request gives PENDING_TS followed by 5; a request that was
    // taken also sets TRANSACTION_BIT in the low half.
    m_id = m_updateId = (static_cast<uint64_t>(PENDING_TS) << 32) | index;
    m_localTime = static_cast<uint64_t>(Utils::monotonicMsec());
}

// The copy gets its own serial and its own style blob. The partner link, the attached action and
// the app data are not copied, so they stay with the original.
AMessage::AMessage(const AMessage& other)
    : RefObj(other), m_serial(++s_serial), m_id(other.m_id), m_updateId(other.m_updateId), m_kind(other.m_kind),
      m_metaType(other.m_metaType), m_senderUid(other.m_senderUid), m_senderGuest(other.m_senderGuest),
      m_addresseeUid(other.m_addresseeUid), m_addresseeGuest(other.m_addresseeGuest),
      m_flags(other.m_flags | ALIVE), m_scheduledTime(other.m_scheduledTime), m_addresseeKey(other.m_addresseeKey),
      m_addresseeName(other.m_addresseeName), m_text(other.m_text), m_meta(other.m_meta), m_altText(other.m_altText),
      m_deliveryCode(other.m_deliveryCode), m_deliveryText(other.m_deliveryText), m_uuid(other.m_uuid),
      m_mentions(other.m_mentions), m_style(copyBlob(other.m_style)), m_thread(other.m_thread)
{
    ++s_live;
    LOG(Log::DG2, "DVL::UI::AMessage[%p:%lu]::AMessage(%p)", static_cast<void*>(this), m_serial,
        static_cast<const void*>(&other));
}

AMessage::~AMessage()
{
    LOG(Log::DG2, "DVL::UI::AMessage[%p:%lu]::~AMessage()", static_cast<void*>(this), m_serial);
    // Clears the partner's pointer back to this message, which would otherwise dangle.
    if (m_linked)
        m_linked->m_linked = nullptr;
    ZWT::freeBlob(m_style);
    --s_live;
}

AMessage* AMessage::clone() const
{
    ASSERT_ON(m_thread);
    return s_clone(*this);
}

AMessage* AMessage::createMessage(const MessageInfo& info, NetClient* client) { return s_create(info, client); }

void AMessage::setMessageFactories(CreateHook create, CloneHook clone)
{
    s_create = create ? create : defaultCreate;
    s_clone = clone ? clone : defaultClone;
}

void AMessage::setMeta(const Utils::SharedString& meta)
{
    ASSERT_ON(m_thread);
    m_meta = meta;
    // Reset first, so that empty meta doesn't keep the type of the previous one.
    m_metaType = 0;
    if (!m_meta.empty())
        readMetaType();
}

void AMessage::setAppData(std::unique_ptr<MsgAppData> data)
{
    ASSERT_ON(m_thread);
    // Logged before the move, while data still holds the new pointer. The assignment below then
    // destroys the old data.
    if (m_appData)
        LOG(Log::PNC, "DVL::UI Replace APP data for message %p from %p to %p", static_cast<void*>(this),
            static_cast<void*>(m_appData.get()), static_cast<void*>(data.get()));
    m_appData = std::move(data);
}

void AMessage::unlinkEntry() noexcept
{
    ASSERT_ON(m_thread);
    if (m_linked)
        m_linked->m_linked = nullptr;
    m_linked = nullptr;
}

void AMessage::readMetaType()
{
    m_metaType = static_cast<uint32_t>(AMetaMessage::parseType(m_meta.str(), &m_flags));
}

// Acts on m_metaType, not on the raw meta, so the type must have been read before. Other kinds of
// message keep their LIVE flag.
void AMessage::syncCallMessageState()
{
    ASSERT_ON(m_thread);
    if (m_metaType != MetaNBQ)
        return;
    // A call whose own state is "MISSING" is over for this persona.
    if (NBQCallMessage(*this, std::string(), std::string()).callState == 4)
        m_flags &= ~LIVE;
    else
        m_flags |= LIVE;
}

bool AMessage::syncTexts(const Utils::SharedString& code, const Utils::SharedString& text)
{
    bool changed = takeText(m_deliveryCode, code);
    // Uses |= and not ||, so the second text is taken even when the first already changed.
    changed |= takeText(m_deliveryText, text);
    return changed;
}

bool AMessage::syncContent(const Utils::SharedString& text, const Utils::SharedString& meta,
                           const std::vector<MessageMention>& mentions, uint64_t updateId)
{
    bool changed = false;
    // A different update id counts as a change even when text, meta and mentions are equal.
    if (m_updateId != updateId) {
        m_updateId = updateId;
        changed = true;
    }
    changed |= takeText(m_text, text);
    changed |= takeText(m_meta, meta);
    if (m_mentions != mentions) {
        m_mentions = mentions;
        changed = true;
    }
    return changed;
}

bool AMessage::sync(const MessageInfo& info)
{
    ASSERT_ON(m_thread);
    if (m_kind != MessageInfo::MESSAGE || info.kind != MessageInfo::MESSAGE || !info.message) {
        LOG(Log::PNC, "DVL::UI::AMessage can't sync message type %u (%u)", m_kind, info.kind);
        return false;
    }
    const ChatMessage& core = *info.message;
    const bool guest = (m_flags & FROM_GUEST) != 0;
    // Checked before anything is written, so data from another author leaves the message as it
    // was.
    if (core.senderUid != author()) {
        if (guest)
            LOG(Log::PNC, "DVL::UI message modified by different guest (%lu vs %lu)", core.senderUid, author());
        else
            LOG(Log::PNC, "DVL::UI message modified by different user (%lu vs %lu)", core.senderUid, author());
        return false;
    }
    bool changed = syncTexts(core.text69, core.text70);
    std::vector<Emoji> emojis = emojisOf(core);
    if (emojis != m_emojis) {
        m_emojis = std::move(emojis);
        changed = true;
    }
    // Delivery texts and emojis above are accepted even now, but text, meta and the remaining
    // fields wait, so the action's local state isn't overwritten. This return also skips the call
    // state.
    if (m_action) {
        LOG(Log::DG2, "DVL::UI::AMessage::sync partial ignore message info with active chat action");
        return changed;
    }
    if (syncContent(core.text, core.text16, mentionsOf(core.mentions), core.valueB))
        changed = true;
    if (m_scheduledTime != core.scheduledTime) {
        m_scheduledTime = core.scheduledTime;
        changed = true;
    }
    changed |= takeText(m_altText, core.text64);
    changed |= takeText(m_appMeta, core.text57);
    // Empty user data from the core means nothing to take, not an order to clear what is held.
    if (!core.text17.empty())
        changed |= takeText(m_userData, core.text17);
    // Applies once: an addressee of 7 and an incoming peer of 0 clear the flags and the id, so the
    // next sync no longer matches.
    if (m_addresseeUid != 0 && core.peerUid == 0) {
        // A published message: visible to everyone now.
        m_flags &= ~(ADDRESSED | TO_GUEST);
        m_addresseeUid = 0;
        changed = true;
    }
    if (changed)
        syncCallMessageState();
    return changed;
}

// Takes less than the sync from core data: emojis, schedule, alternative text and addressee are
// left alone, and the author isn't compared.
bool AMessage::sync(const AMessage& other)
{
    ASSERT_ON(m_thread);
    if (m_kind != MessageInfo::MESSAGE || other.m_kind != MessageInfo::MESSAGE) {
        LOG(Log::PNC, "DVL::UI::AMessage can't sync message type %u (%u)", m_kind, other.m_kind);
        return false;
    }
    bool changed = syncTexts(other.m_deliveryCode, other.m_deliveryText);
    if (!other.m_userData.empty())
        changed |= takeText(m_userData, other.m_userData);
    if (m_action) {
        LOG(Log::DG2, "DVL::UI::AMessage::sync partial ignore message info with active chat action");
        return changed;
    }
    if (syncContent(other.m_text, other.m_meta, other.m_mentions, other.m_updateId))
        changed = true;
    if (changed)
        syncCallMessageState();
    return changed;
}

bool AMessage::applyDeliveryStatus(const Utils::SharedString& code, const Utils::SharedString& text, uint64_t time)
{
    ASSERT_ON(m_thread);
    if (!syncTexts(code, text))
        return false;
    // The update id only moves forward, and only when a text changed: at 100, a time of 90 is
    // ignored and 120 is taken.
    if (time > m_updateId)
        m_updateId = time;
    return true;
}

// Keeps one entry per user when adding: a known uid gets its code replaced, an unknown one is
// appended. Setting the same code again returns false.
bool AMessage::setEmoji(uint64_t uid, uint32_t code)
{
    ASSERT_ON(m_thread);
    for (Emoji& emoji : m_emojis) {
        if (emoji.uid != uid)
            continue;
        if (emoji.code == code)
            return false;
        emoji.code = code;
        return true;
    }
    m_emojis.push_back({uid, code});
    return true;
}

// Walks towards older messages: up the index within a segment, then on to the newest message of
// the older segment. Null means the end of the loaded history or a message that is in no segment.
AMessage* AMessage::next() const
{
    ASSERT_ON(m_thread);
    if (!m_segment)
        return nullptr;
    if (m_segmentIndex < m_segment->lastIndex())
        return m_segment->at(m_segmentIndex + 1);
    const MessagesHistorySegment* older = m_segment->next;
    return older ? older->newest() : nullptr;
}

// Mirror of next(): down the index, then to the oldest message of the newer segment.
AMessage* AMessage::previous() const
{
    ASSERT_ON(m_thread);
    if (!m_segment)
        return nullptr;
    if (m_segmentIndex > m_segment->firstIndex())
        return m_segment->at(m_segmentIndex - 1);
    const MessagesHistorySegment* newer = m_segment->prev;
    return newer ? newer->oldest() : nullptr;
}

} // namespace DVL::UI
