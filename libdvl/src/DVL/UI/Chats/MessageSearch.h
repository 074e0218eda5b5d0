#pragma once
// DVL::UI::ASearchRequest: one message search of one persona in one chat.
// It asks the service for the messages that match a text, page by page,
// keeps the hits (ordered by id) and, for any hit, a result that loads the
// chat's messages around it (ASearchResult). A page is one request: its
// messages come to a messages callback, then its status. A new search
// while a page is still on its way locks the object until that page's
// status has come; the persona tells its searches when it is ready again,
// and pending pages go out then.
//
// An application derives from it: every event is a virtual hook.
//
// Thread: UI thread (the callbacks run there too). Ownership: reference
// counted; the creator holds the first reference, the persona's list a
// second one until close(); each registered callback holds one more.

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/MessagesHistory.h"
#include "RefObj.h"
#include "ZWT/ChatID.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace DVL::UI {

class AMessage;
class ASearchResult;
class BasePersona;
class NetClient;
struct MessageInfo;

class ASearchRequest : public RefObj
{
public:
    static constexpr uint32_t KIND_MESSAGE = 1, KIND_FILE = 2, KIND_URL = 3;
    // The wire text of a kind: "message", "file", "url", else "".
    static const std::string& kindText(uint32_t kind);

    // Links itself into the persona's list of searches.
    ASearchRequest(BasePersona& persona, const ZWT::ChatID& chat);
    ~ASearchRequest() override;
    ASearchRequest(const ASearchRequest&) = delete;
    ASearchRequest& operator=(const ASearchRequest&) = delete;

    // A new search: the hits and results so far are dropped; the first page
    // (count messages) goes out now, or once the persona is ready, or once
    // the page still on its way has ended.
    void search(const std::string& text, uint32_t kind, uint32_t count, uint64_t user, const std::string& extension);
    // The next page; ignored while one is pending.
    void loadMore(uint32_t count);
    // The result of a hit (made once), or null when no hit has that id.
    ASearchResult* getResult(uint64_t messageId);
    // Ends the search for the persona; later answers are ignored.
    void close();
    // Releases the results and the hits.
    void clear();
    NetClient& netClient() const;
    // The persona is ready again: unlock, send the pending page again, then
    // the pending pages of the results.
    void onPersonaReady();

    // The page request, and its status step.
    void sendRequest();
    void completed(const ProgressStatus& status);

    const ZWT::ChatID& chat() const noexcept { return m_chat; }
    const MessagesHistory& messages() const noexcept { return m_found; }
    uint32_t kind() const noexcept { return m_kind; }
    const std::string& text() const noexcept { return m_text; }
    const std::string& extension() const noexcept { return m_extension; }
    uint64_t user() const noexcept { return m_user; }
    uint64_t from() const noexcept { return m_from; }
    uint32_t requested() const noexcept { return m_requested; }
    bool isLocked() const noexcept { return m_locked; }
    bool isCompleted() const noexcept { return m_completed; }
    bool isClosed() const noexcept { return m_closed; }
    static uint32_t liveCount() noexcept { return s_live.load(); }

    // Links of the persona's list.
    ASearchRequest* prev = nullptr;
    ASearchRequest* next = nullptr;

protected:
    virtual AMessage* createMessage(const MessageInfo& info);
    virtual ASearchResult* createResult(AMessage* message);
    // A new hit was stored.
    virtual void onMessageAdded(AMessage* message);
    // A page ended with that many hits.
    virtual void onCompleted(uint32_t count);
    virtual void onSearchFailed(uint32_t code, const std::string& text);

    BasePersona& persona() const noexcept { return *m_persona; }

private:
    void onMessage(const MessageInfo& info);
    // Whether an answer belongs to the page on its way; an answer of a page
    // that was sent again (or of the search before) is logged and dropped.
    bool isCurrentPage(uint32_t page, const char* what) const;

    RefObj::Ptr<BasePersona> m_persona;
    const ZWT::ChatID m_chat;
    MessagesHistory m_found;
    std::map<uint64_t, RefObj::Ptr<ASearchResult>> m_results;
    uint32_t m_kind = 0;
    std::string m_text;
    std::string m_extension;
    uint64_t m_user = 0;
    uint64_t m_from = 0;
    uint32_t m_requested = 0;
    uint32_t m_page = 0; // the page on its way: each page sent takes the next
    bool m_locked = false;
    bool m_completed = false;
    bool m_closed = false;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
