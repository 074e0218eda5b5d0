#pragma once
// DVL::UI::ASearchResult: the messages of a chat around one search hit,
// loaded page by page towards older (backward) and newer (forward)
// messages. Each direction has a load state of its own: one page pending
// at most, a cursor, and whether more may follow.
//
// An application derives from it: every event is a virtual hook.
//
// Thread: UI thread (the callbacks run there too). Ownership: reference
// counted; the search keeps one in its results, each registered callback
// holds one more.

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/MessagesHistory.h"
#include "RefObj.h"
#include "ZWT/ChatID.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace DVL::UI {

class AMessage;
class BasePersona;
struct MessageInfo;

class ASearchResult : public RefObj
{
public:
    struct LoadState
    {
        bool backward = false;
        uint32_t requested = 0; // 0: idle
        bool haveMore = true;
        uint64_t from = 0;
        uint32_t page = 0;      // the page on its way: each page sent takes the next
    };

    // Clones the hit and stores the clone among the messages.
    ASearchResult(BasePersona& persona, const ZWT::ChatID& chat, const AMessage& hit);
    ~ASearchResult() override;
    ASearchResult(const ASearchResult&) = delete;
    ASearchResult& operator=(const ASearchResult&) = delete;

    void loadBackward(uint32_t count) { loadMore(m_backward, count); }
    void loadForward(uint32_t count) { loadMore(m_forward, count); }
    // Sends the pending pages again (the persona is ready again).
    void resend();

    void loadMore(LoadState& state, uint32_t count);
    void sendRequest(LoadState& state);
    void onLoadStatus(bool backward, const ProgressStatus& status);

    const ZWT::ChatID& chat() const noexcept { return m_chat; }
    const MessagesHistory& messages() const noexcept { return m_messages; }
    AMessage* hit() const noexcept { return m_hit.get(); }
    const LoadState& backwardState() const noexcept { return m_backward; }
    const LoadState& forwardState() const noexcept { return m_forward; }
    static uint32_t liveCount() noexcept { return s_live.load(); }

protected:
    virtual AMessage* createMessage(const MessageInfo& info);
    virtual void onMessageAdded(AMessage* message);
    // A page of one direction ended with that many messages.
    virtual void onLoaded(bool backward, uint32_t count);
    virtual void onSearchFailed(bool backward, uint32_t code, const std::string& text);

    BasePersona& persona() const noexcept { return *m_persona; }

private:
    void onMessage(const MessageInfo& info);
    // Whether an answer belongs to the page on its way in that direction; an
    // answer of a page that was sent again is logged and dropped.
    bool isCurrentPage(bool backward, uint32_t page, const char* what) const;

    RefObj::Ptr<BasePersona> m_persona;
    const ZWT::ChatID m_chat;
    MessagesHistory m_messages;
    RefObj::Ptr<AMessage> m_hit;
    LoadState m_backward;
    LoadState m_forward;
    uint32_t m_pages = 0; // pages sent, both directions

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
