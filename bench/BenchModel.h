#pragma once
// The least client model the benchmarks run on NET and UI loops: personas
// whose chats list makes no UI chats or keeps them, and a client that posts
// its UI work to a loop thread.
//
// Thread: the client is made and destroyed on the UI loop.

#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "support/LoopThread.h"

#include <functional>

namespace bench {

// The chats list of the bench personas that make no UI chats.
class NoChatsList : public DVL::UI::AChatsList
{
public:
    using AChatsList::AChatsList;
    DVL::UI::AChat* createChat(DVL::UI::AChatInfo*) override { return nullptr; }
};

// The chats list of the bench personas that keep their chats.
class ChatsList : public DVL::UI::AChatsList
{
public:
    using AChatsList::AChatsList;
    DVL::UI::AChat* createChat(DVL::UI::AChatInfo* info) override { return new DVL::UI::AChat(info, owner()); }
};

// A persona whose chats list is a List.
template <class List>
class ListPersona : public DVL::UI::APersona
{
public:
    using APersona::APersona;

protected:
    DVL::UI::BaseChatsList* createChatsList() override { return new List(netClient()); }
};

using ModelPersona = ListPersona<NoChatsList>;
using ChatsPersona = ListPersona<ChatsList>;

// A client whose UI work runs on the loop thread; it makes a Persona for
// each account.
template <class Persona>
class LoopClient : public DVL::UI::AClient, public RefObj
{
public:
    LoopClient(boost::asio::io_context& net, support::LoopThread& ui, int number, const char* name)
        : AClient(net, number, name), m_ui(ui)
    {
    }
    DVL::UI::APersona* createPersona(uint64_t account) override { return new Persona(*netClient(), account); }
    void postToUI(std::function<void()> closure) override { m_ui.post(std::move(closure)); }
    void onConnectionChanged(int) override {}
    void onError(const DVL::Error&) override {}

private:
    support::LoopThread& m_ui;
};

// The client of the benchmarks whose personas make no UI chats.
class ModelClient : public LoopClient<ModelPersona>
{
public:
    ModelClient(boost::asio::io_context& net, support::LoopThread& ui, const char* name) : LoopClient(net, ui, 3, name)
    {
    }
};

// The client of the benchmarks whose personas keep their chats.
class ChatsClient : public LoopClient<ChatsPersona>
{
public:
    ChatsClient(boost::asio::io_context& net, support::LoopThread& ui) : LoopClient(net, ui, 1, "BenchClient") {}
};

} // namespace bench
