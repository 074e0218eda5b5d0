#pragma once
// The users, members, guests and chats lists as the chat reaches them.
// While the users and chats lists are not on this branch, the least
// declarations of AMember and AGuest stand here (waiting for AMember.h,
// AGuest.h, AUser.h, AUsersList.h and AChatsList.h); once those headers are
// there, this file only includes them.
//
// Thread: UI. Ownership: members and guests are reference counted; the
// chat's lists hold them.

#if __has_include("DVL/UI/AMember.h")
#define DVL_UI_CHAT_LISTS 1
#include "DVL/UI/AChatsList.h"
#include "DVL/UI/AGuest.h"
#include "DVL/UI/AMember.h"
#include "DVL/UI/AUser.h"
#include "DVL/UI/AUserInfo.h"
#include "DVL/UI/AUsersList.h"
#else
#define DVL_UI_CHAT_LISTS 0
#include "DVL/UI/ModelStandIns.h"
#include "RefObj.h"
#include "ZWT/Timestamp.h"

#include <cstdint>

namespace DVL::UI {

class AChat;
class AGuestInfo;
class AMessage;

class AMember : public RefObj
{
public:
    explicit AMember(AUser* user);
    ~AMember() override;
    uint64_t uid() const;
    bool setTyping(uint32_t deadline);
    uint32_t typingDeadline() const noexcept { return m_typingDeadline; }
    bool hasRead(const AMessage& message) const;
    bool setLRM(AMessage* message, AChat* chat);
    void tryMoveLRMDown(AChat* chat) {}
    void placeLRM(AChat* chat) {}
    void onMessageRemoved(AMessage* message, AChat* chat);
    AMessage* lrm() const noexcept { return m_lrm; }

    AMember* prev = nullptr;
    AMember* next = nullptr;
    ZWT::Timestamp mrs;
    ZWT::Timestamp mrsTime;
    ZWT::Timestamp joined;

private:
    RefObj::Ptr<AUser> m_user;
    AMessage* m_lrm = nullptr;
    uint32_t m_typingDeadline = 0;
};

class AGuest : public RefObj
{
public:
    explicit AGuest(AGuestInfo* info);
    ~AGuest() override;
    void update(AGuestInfo* info);
    AGuestInfo* info() const noexcept { return m_info.get(); }

    AGuest* prev = nullptr;
    AGuest* next = nullptr;

private:
    RefObj::Ptr<AGuestInfo> m_info;
};

} // namespace DVL::UI
#endif
