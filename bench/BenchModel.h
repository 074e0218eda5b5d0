#pragma once
// The least client model the benchmarks run on NET and UI loops: personas
// whose chats list makes no UI chats, and a client that posts its UI work
// to a loop thread.
//
// Thread: the client is made and destroyed on the UI loop.

#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "support/LoopThread.h"

#include <functional>

namespace bench {

// The chats list of the bench personas: it makes no UI chats.
class NoChatsList : public DVL::UI::AChatsList
{
public:
    using AChatsList::AChatsList;
    DVL::UI::AChat* createChat(DVL::UI::AChatInfo*) override { return nullptr; }
};

class ModelPersona : public DVL::UI::APersona
{
public:
    using APersona::APersona;

protected:
    DVL::UI::BaseChatsList* createChatsList() override { return new NoChatsList(netClient()); }
};

// A client whose UI work runs on the loop thread.
class ModelClient : public DVL::UI::AClient, public RefObj
{
public:
    ModelClient(boost::asio::io_context& net, support::LoopThread& ui, const char* name)
        : AClient(net, 3, name), m_ui(ui)
    {
    }
    DVL::UI::APersona* createPersona(uint64_t account) override { return new ModelPersona(*netClient(), account); }
    void postToUI(std::function<void()> closure) override { m_ui.post(std::move(closure)); }
    void onConnectionChanged(int) override {}
    void onError(const DVL::Error&) override {}

private:
    support::LoopThread& m_ui;
};

} // namespace bench
