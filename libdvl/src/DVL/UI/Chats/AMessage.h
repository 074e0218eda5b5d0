#pragma once
// DVL::UI::AMessage: one entry of a chat's history as the UI model keeps
// it - a chat message received or loaded from history, an outgoing message
// composed here and still pending, or an event entry (member joined or
// left, linked entry, service entry). Ids are ts.index values: server
// seconds in the high half, an index in the low half; a pending outgoing
// message has ts 0x7FFFFFFF and a local index.
//
// Messages are made from a MessageInfo through the chat's createMessage
// factory, which calls the process-wide factory here (replaceable with
// setMessageFactories).
//
// Thread: UI thread (the thread of the chat named in the info it was made
// from, else the thread that made it); the process-wide counters are
// atomic.
// Ownership: reference counted; the chat's history holds one reference,
// actions, events and the application hold others.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/MessageInfo.h"
#include "RefObj.h"
#include "Utils/SharedString.h"
#include "ZWT/Blob.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DVL::UI {

class ChatAction;
class MessagesHistorySegment;
class NetClient;

// Application data that an uploader attaches to an outgoing message.
class MsgAppData
{
public:
    virtual ~MsgAppData() = default;
};

class AMessage : public RefObj
{
public:
    // Message flags.
    static constexpr uint32_t OWN = 0x001;
    static constexpr uint32_t ADDRESSED = 0x002;
    static constexpr uint32_t FROM_GUEST = 0x004;
    static constexpr uint32_t TO_GUEST = 0x008;
    static constexpr uint32_t LIVE = 0x010;
    static constexpr uint32_t WIPED = 0x020;
    static constexpr uint32_t META_FLAG = 0x040;
    static constexpr uint32_t ALIVE = 0x100;
    // Ts of a pending outgoing message; bit 31 of an index marks a message
    // sent as an upload transaction.
    static constexpr uint32_t PENDING_TS = 0x7FFFFFFF;
    static constexpr uint32_t TRANSACTION_BIT = 0x80000000u;

    struct Emoji
    {
        uint64_t uid = 0;
        uint32_t code = 0;
        friend bool operator==(const Emoji&, const Emoji&) = default;
    };

    using CreateHook = AMessage* (*)(const MessageInfo& info, NetClient* client);
    using CloneHook = AMessage* (*)(const AMessage& message);

    explicit AMessage(const MessageInfo& info);
    AMessage(const AMessage& other);
    AMessage& operator=(const AMessage&) = delete;
    ~AMessage() override;

    // A detached copy made through the clone hook.
    virtual AMessage* clone() const;

    static AMessage* createMessage(const MessageInfo& info, NetClient* client);
    // A null clone hook restores the default copy.
    static void setMessageFactories(CreateHook create, CloneHook clone);
    static uint32_t liveCount() noexcept { return s_live.load(); }

    bool sync(const MessageInfo& info);
    bool sync(const AMessage& other);
    // A delivery status (code and text, the status time as ts.index).
    bool applyDeliveryStatus(const Utils::SharedString& code, const Utils::SharedString& text, uint64_t time);
    bool setEmoji(uint64_t uid, uint32_t code);
    void syncCallMessageState();

    // The next older (next) or newer (previous) message of its history,
    // across segments; null at either end or outside a history.
    AMessage* next() const;
    AMessage* previous() const;
    // Copies what the service gets of an outgoing message into a core
    // message; the message time only with includeTime or when the message
    // already has its server time (then it goes as an edit of it).
    void fillCoreMessage(ChatMessage& core, bool includeTime) const;

    // ---- fields, read by the chat, its history and the application
    const UserChatID& chatId() const noexcept { return m_chat; }
    uint64_t serial() const noexcept { return m_serial; }
    uint64_t id() const noexcept { return m_id; }
    uint32_t ts() const noexcept { return static_cast<uint32_t>(m_id >> 32); }
    uint32_t index() const noexcept { return static_cast<uint32_t>(m_id); }
    bool isPending() const noexcept { return ts() == PENDING_TS; }
    uint64_t updateId() const noexcept { return m_updateId; }
    uint32_t kind() const noexcept { return m_kind; }
    uint32_t metaType() const noexcept { return m_metaType; }
    uint32_t flags() const noexcept { return m_flags; }
    bool isAlive() const noexcept { return (m_flags & ALIVE) != 0; }
    bool isOwn() const noexcept { return (m_flags & OWN) != 0; }
    bool isWiped() const noexcept { return (m_flags & WIPED) != 0; }
    uint64_t senderUid() const noexcept { return m_senderUid; }
    uint64_t senderGuest() const noexcept { return m_senderGuest; }
    // The author: the guest id for a guest's message, else the user id.
    uint64_t author() const noexcept { return (m_flags & FROM_GUEST) ? m_senderGuest : m_senderUid; }
    uint64_t addresseeUid() const noexcept { return m_addresseeUid; }
    uint64_t addresseeGuest() const noexcept { return m_addresseeGuest; }
    uint64_t localTime() const noexcept { return m_localTime; }
    uint32_t scheduledTime() const noexcept { return m_scheduledTime; }
    const Utils::SharedString& addresseeKey() const noexcept { return m_addresseeKey; }
    const Utils::SharedString& addresseeName() const noexcept { return m_addresseeName; }
    const Utils::SharedString& text() const noexcept { return m_text; }
    const Utils::SharedString& meta() const noexcept { return m_meta; }
    const Utils::SharedString& appMeta() const noexcept { return m_appMeta; }
    const Utils::SharedString& altText() const noexcept { return m_altText; }
    const Utils::SharedString& userData() const noexcept { return m_userData; }
    const Utils::SharedString& deliveryCode() const noexcept { return m_deliveryCode; }
    const Utils::SharedString& deliveryText() const noexcept { return m_deliveryText; }
    // The message UUID: from the core message, or made for a composed one.
    const std::string& uuid() const noexcept { return m_uuid; }
    const std::vector<Emoji>& emojis() const noexcept { return m_emojis; }
    const std::vector<MessageMention>& mentions() const noexcept { return m_mentions; }
    const ZWT::Blob* styleBlob() const noexcept { return m_style; }
    uint32_t readerCount() const noexcept { return m_readers; }
    ChatAction* activeAction() const noexcept { return m_action; }
    AMessage* linkedEntry() const noexcept { return m_linked; }
    MsgAppData* appData() const noexcept { return m_appData.get(); }

    // ---- changed by the chat, its history, its actions and members
    void setId(uint64_t id) noexcept
    {
        ASSERT_ON(m_thread);
        m_id = id;
    }
    void setUpdateId(uint64_t id) noexcept
    {
        ASSERT_ON(m_thread);
        m_updateId = id;
    }
    void setFlags(uint32_t bits) noexcept
    {
        ASSERT_ON(m_thread);
        m_flags |= bits;
    }
    void clearFlags(uint32_t bits) noexcept
    {
        ASSERT_ON(m_thread);
        m_flags &= ~bits;
    }
    void setAddresseeUid(uint64_t uid) noexcept
    {
        ASSERT_ON(m_thread);
        m_addresseeUid = uid;
    }
    void setUserData(const Utils::SharedString& data)
    {
        ASSERT_ON(m_thread);
        m_userData = data;
    }
    // The action sending the message (not counted: the action holds the
    // message and clears the link when it goes).
    void setActiveAction(ChatAction* action) noexcept { m_action = action; }
    // The content of an outgoing message, as its actions and edits set it.
    void setText(const Utils::SharedString& text)
    {
        ASSERT_ON(m_thread);
        m_text = text;
    }
    // Also reads the meta type of the new meta.
    void setMeta(const Utils::SharedString& meta);
    void setAppMeta(const Utils::SharedString& meta)
    {
        ASSERT_ON(m_thread);
        m_appMeta = meta;
    }
    void setAltText(const Utils::SharedString& text)
    {
        ASSERT_ON(m_thread);
        m_altText = text;
    }
    void setMentions(const std::vector<MessageMention>& mentions)
    {
        ASSERT_ON(m_thread);
        m_mentions = mentions;
    }
    void setScheduledTime(uint32_t time) noexcept
    {
        ASSERT_ON(m_thread);
        m_scheduledTime = time;
    }
    void setMetaType(uint32_t type) noexcept
    {
        ASSERT_ON(m_thread);
        m_metaType = type;
    }
    void setUuid(const std::string& uuid)
    {
        ASSERT_ON(m_thread);
        m_uuid = uuid;
    }
    void setDeliveryCode(const Utils::SharedString& code)
    {
        ASSERT_ON(m_thread);
        m_deliveryCode = code;
    }
    // Breaks the link between a call message and its end-of-call entry.
    void unlinkEntry() noexcept;
    // Replaces (and destroys) the application data the message had.
    void setAppData(std::unique_ptr<MsgAppData> data);
    void addReader() noexcept
    {
        ASSERT_ON(m_thread);
        ++m_readers;
    }
    void removeReader() noexcept
    {
        ASSERT_ON(m_thread);
        if (m_readers > 0)
            --m_readers;
    }
    // The place in the history (a segment and the slot in it).
    void setHistoryPlace(MessagesHistorySegment* segment, uint32_t index) noexcept
    {
        m_segment = segment;
        m_segmentIndex = index;
    }
    MessagesHistorySegment* historySegment() const noexcept { return m_segment; }
    uint32_t historyIndex() const noexcept { return m_segmentIndex; }

private:
    void fromCoreMessage(const ChatMessage& message);
    void fromComposed(const MessageInfo& info);
    // Scheduled time, styles, alternative text and meta of the request;
    // true when it is an upload transaction.
    bool takeRequest(const SendMessageRequest& request);
    void readMetaType();
    bool syncTexts(const Utils::SharedString& code, const Utils::SharedString& text);
    bool syncContent(const Utils::SharedString& text, const Utils::SharedString& meta,
                     const std::vector<MessageMention>& mentions, uint64_t updateId);

    UserChatID m_chat;
    uint64_t m_serial = 0;
    uint64_t m_id = 0;
    uint64_t m_updateId = 0;
    MessagesHistorySegment* m_segment = nullptr;
    uint32_t m_segmentIndex = 0;
    uint32_t m_kind = MessageInfo::MESSAGE;
    uint32_t m_metaType = 0;
    uint32_t m_readers = 0;
    uint64_t m_senderUid = 0;
    uint64_t m_senderGuest = 0;
    uint64_t m_addresseeUid = 0;
    uint64_t m_addresseeGuest = 0;
    uint64_t m_localTime = 0;
    uint32_t m_flags = 0;
    uint32_t m_scheduledTime = 0;
    Utils::SharedString m_addresseeKey;
    Utils::SharedString m_addresseeName;
    Utils::SharedString m_text;
    Utils::SharedString m_meta;
    Utils::SharedString m_appMeta;
    Utils::SharedString m_altText;
    Utils::SharedString m_userData;
    Utils::SharedString m_deliveryCode;
    Utils::SharedString m_deliveryText;
    std::string m_uuid;
    std::vector<Emoji> m_emojis;
    ChatAction* m_action = nullptr;
    AMessage* m_linked = nullptr;
    std::unique_ptr<MsgAppData> m_appData;
    std::vector<MessageMention> m_mentions;
    ZWT::Blob* m_style = nullptr;
    [[no_unique_address]] ASIO::ThreadMark m_thread;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
