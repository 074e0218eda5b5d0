#pragma once
// DVL::UI::AChat::Timer: the chat's periodic timer (one second by default):
// each tick runs the chat's timer work (typing announcement, expiry of the
// members' typing and uploads) and stops when the chat says nothing is
// left to do.
//
// Thread: UI thread of the chat's client. Ownership: reference counted;
// the chat holds it and detaches and stops it before letting it go, so a
// tick never reaches a destroyed chat.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/UITimer.h"

namespace DVL::UI {

class AChat::Timer : public UITimer
{
public:
    Timer(NetClient* netClient, uint32_t clientNumber, AChat* chat) : UITimer(netClient, clientNumber), m_chat(chat)
    {
    }
    void detach() noexcept { m_chat = nullptr; }

protected:
    bool onTick() override
    {
        ASSERT_ON(netClient().uiThread(clientNumber()));
        return m_chat && m_chat->onTimerTick();
    }

private:
    AChat* m_chat;
};

} // namespace DVL::UI
