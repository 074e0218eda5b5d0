#pragma once
// DVL::UI::AMember: one member of a chat as the chat sees it - typing
// state, file uploads in progress, read status (MRS), the last read message
// among the loaded ones (LRM) and the joining time. The member keeps the
// reader count of its LRM message exact: every message counts the members
// whose LRM it is.
//
// DVL::UI::UploadInfo: one upload as an "upload" chat notification
// announces it.
//
// Thread: UI (the thread that made it: its chat's). Ownership: reference
// counted; the chat's member list holds it (prev/next are that list's
// links, managed by the chat). The member holds its user; the LRM is a
// plain pointer into the chat's loaded history.

#include "ASIO/ThreadCheck.h"
#include "RefObj.h"
#include "ZWT/Timestamp.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace JSON {
class Object;
}

namespace DVL::UI {

class AChat;
class AMessage;
class AUser;

struct UploadInfo
{
    enum State : uint32_t { None = 0, Pending = 1, Completed = 2, Failed = 3, TimedOut = 4 };

    std::string uuid;
    uint64_t size = 0;
    uint64_t completed = 0;
    uint32_t state = None;
    uint32_t expiry = 0; // second of the monotonic clock; 0: the next tick drops it

    // Fills the record from the notification's members; an unknown "status"
    // is logged and leaves the state as it was.
    void fromJSON(const JSON::Object& json);
};

class AMember : public RefObj
{
public:
    explicit AMember(AUser* user);
    ~AMember() override;
    AMember(const AMember&) = delete;
    AMember& operator=(const AMember&) = delete;

    AUser* user() const noexcept { return m_user.get(); }
    uint64_t uid() const;

    // ---- typing (deadline in seconds of the monotonic clock)
    // True when the member starts typing (it was not).
    bool setTyping(uint32_t deadline);
    // Clears an expired deadline (deadline <= now) and says so.
    bool typingExpired(uint32_t now);
    uint32_t typingDeadline() const noexcept { return m_typingDeadline; }

    // ---- uploads
    // Whether the uploads changed; a finished record comes back with the
    // final sizes.
    bool updateUpload(UploadInfo& record);
    // The last entry takes the removed one's place.
    void removeUpload(size_t index);
    const std::vector<UploadInfo>& uploads() const noexcept { return m_uploads; }
    std::vector<UploadInfo>& uploads() noexcept { return m_uploads; }

    // ---- read marks
    // Whether the member has read the message (id <= MRS, or its sender).
    bool hasRead(const AMessage& message) const;
    bool setLRM(AMessage* message, AChat* chat);
    void tryMoveLRMDown(AChat* chat);
    void placeLRM(AChat* chat);
    void onMessageRemoved(AMessage* message, AChat* chat);
    AMessage* lrm() const noexcept { return m_lrm; }

    // Live members of the process, for the memory report.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    AMember* prev = nullptr;
    AMember* next = nullptr;
    // Set by the chat directly.
    ZWT::Timestamp mrs;
    ZWT::Timestamp mrsTime;
    ZWT::Timestamp joined;

private:
    // The LRM moves from the current one (may be null) to message (may be
    // null); both changes are reported to the chat.
    void moveLRM(AMessage* message, AChat* chat);

    uint32_t m_typingDeadline = 0;
    AMessage* m_lrm = nullptr;
    std::vector<UploadInfo> m_uploads;
    RefObj::Ptr<AUser> m_user;
    [[no_unique_address]] ASIO::ThreadMark m_thread;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
