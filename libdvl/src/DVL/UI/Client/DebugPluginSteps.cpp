// The debug plug-in's asynchronous commands: each posts its steps to the
// selected bridge's network thread and/or its main client's UI thread and
// ends when its last step lets go of its reply.

#include "DVL/UI/Client/DebugPluginSteps.h"

#include "ASIO/IOStream.h"
#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Chats/BaseChatsList.h"
#include "DVL/UI/Chats/ChatListLinks.h"
#include "DVL/UI/Client/DebugPlugin.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Exception.h"
#include "Protocols/AppDebug.h"
#include "Utils/functions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>

#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

namespace DVL::debugsteps {

namespace {

using Protocols::AppDebug;
using UI::NetClient;

// Shared by all console sessions; only the console's commands touch it.
RefObj::Ptr<NetClient> g_selected;

const char kSeparator[] = "\r\n  -----------------------------------------\r\n\r\n";

// The collected text of one command. The command ends, with that text,
// when the last step holding the reply lets go of it; the timeout ends it
// earlier with an error.
class Reply
{
public:
    // shared_from_this keeps the stream alive for steps still queued on other threads. The stream
    // must therefore already be owned by a shared_ptr.
    Reply(ASIO::IOStream* s, std::string name) : m_stream(s->shared_from_this()), m_name(std::move(name)) {}
    // The normal end of a command: it runs on whichever thread drops the last reference. After a
    // timeout, finish returns early and the text is discarded.
    ~Reply() { finish(std::move(m_text)); }

    // The network and UI steps append from different threads. Text that arrives after a timeout is
    // still stored but is no longer sent.
    void append(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += text;
    }
    void timedOut(std::chrono::milliseconds timeout)
    {
        // The error is built apart from m_text, so what the steps collected so far is not sent
        // with it.
        std::string text;
        Utils::appendFormat(text, "ERROR: Command [%s] did not complete in %ld ms\r\n", m_name.c_str(),
                            static_cast<long>(timeout.count()));
        finish(std::move(text));
    }

private:
    // The first caller wins, be it the timeout or the destructor, so the console gets exactly one
    // completion per command. The lock ends before the call into the console, so m_mutex is never
    // held there.
    void finish(std::string text)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_done)
                return;
            m_done = true;
        }
        AppDebug::completeAsyncCommand(m_stream.get(), text);
    }

    boost::shared_ptr<ASIO::IOStream> m_stream;
    const std::string m_name;
    std::mutex m_mutex;
    std::string m_text;
    bool m_done = false;
};
using ReplyPtr = std::shared_ptr<Reply>;

// Marks the command asynchronous and arms its timeout on the session's loop.
ReplyPtr start(const Context& context, NetClient& nc)
{
    // The timer below is made on the stream's loop, so the command has to start on that loop's
    // thread.
    ASSERT_ON(context.stream->getIOContext());
    // Handlers posted to a stopped io_context do not run, so the command could only time out.
    // Raising before setAsyncCommand leaves the session in its ordinary synchronous state.
    if (nc.io().stopped())
        Exception::raise("DVL client %u network loop is stopped", nc.serial());
    // Must come before any step is posted: a quick step on another thread could otherwise complete
    // a command that is not yet marked asynchronous.
    AppDebug::setAsyncCommand(context.stream);
    auto reply = std::make_shared<Reply>(context.stream, context.name);
    auto timer = std::make_shared<boost::asio::steady_timer>(context.stream->getIOContext(), context.timeout);
    // The timer must not own the reply. A strong pointer here would hold back the destructor, and
    // with it the answer, until the timeout.
    std::weak_ptr<Reply> weak = reply;
    // The handler captures its own timer, because destroying a steady_timer cancels the wait. When
    // the command ends early the timer still runs out, finds the weak pointer empty and does
    // nothing.
    timer->async_wait([timer, weak, timeout = context.timeout](const boost::system::error_code& error) {
        if (ReplyPtr pending = weak.lock(); pending && !error)
            pending->timedOut(timeout);
    });
    return reply;
}

using Step = void (*)(NetClient& nc, Reply& reply, uint64_t value, const UserChatID& chat);

// What one command does: the network step first, then the UI step. Either may be null, but not
// both, since run calls the UI step unchecked when there is no network step. Both steps get the
// same value and chat and ignore what they do not need.
struct Plan
{
    Plan(Step netStep, Step uiStep, uint64_t argument = 0, const UserChatID& chatArgument = {})
        : net(netStep), ui(uiStep), value(argument), chat(chatArgument)
    {
    }
    Step net;
    Step ui;
    uint64_t value;
    UserChatID chat;
};

// The closure holds both the bridge and the reply, so the bridge outlives the step and the command
// cannot end before it. Client number 0 is the main client.
void runUI(const RefObj::Ptr<NetClient>& nc, const ReplyPtr& reply, const Plan& plan)
{
    // Dropped with the reply (and the command ended) when the main client
    // is gone.
    nc->postUI(0, [nc, reply, plan] {
        // Tested on the UI thread, not when posting, because io_close may clear the client in
        // between. uiClose asserts the UI thread too, so it cannot begin while a step is running.
        if (nc->client())
            plan.ui(*nc, *reply, plan.value, plan.chat);
    });
}

void run(const Context& context, const Plan& plan)
{
    // Raises before anything is posted when no bridge is selected.
    RefObj::Ptr<NetClient> nc(&selected());
    // The command needs a reference of its own: another console command may clear or change the
    // selection while the steps are still queued.
    nc->addRef();
    ReplyPtr reply = start(context, *nc);
    if (!plan.net) {
        runUI(nc, reply, plan);
        return;
    }
    // The UI step is posted only after the network step has returned, so the network text always
    // comes first in the reply.
    ASIO::postTo(nc->io(), [nc, reply, plan] {
        plan.net(*nc, *reply, plan.value, plan.chat);
        if (plan.ui)
            runUI(nc, reply, plan);
    });
}

// ---- network steps

void netResolverDumps(NetClient& nc, Reply& reply, uint64_t, const UserChatID&)
{
    // Collected locally and appended once, so the reply's lock is taken a single time.
    std::string text;
    for (UI::Resolver* resolver : nc.resolvers()) {
        // The divider goes only between dumps; nothing precedes the first one.
        if (!text.empty())
            text += "\r\n-----------------------------------------------------\r\n\r\n";
        resolver->dump(text);
    }
    reply.append(text);
}

void netResolverUser(NetClient& nc, Reply& reply, uint64_t uid, const UserChatID&)
{
    std::string text;
    for (UI::Resolver* resolver : nc.resolvers())
        resolver->dumpUser(text, uid);
    reply.append(text);
}

void netPersonaList(NetClient& nc, Reply& reply, uint64_t, const UserChatID&)
{
    std::string text;
    // The list is the network side's resolvers, not the UI client's personas. After io_close there
    // are none and the reply is empty.
    for (UI::Resolver* resolver : nc.resolvers())
        resolver->dumpState(text);
    reply.append(text);
}

void netPersonaInfo(NetClient& nc, Reply& reply, uint64_t uid, const UserChatID&)
{
    std::string text;
    // getResolver creates a resolver for an unknown uid, so this command can add one. The client
    // test keeps it from refilling the list that io_close has emptied. With a client present the
    // result is not null, as slot 0 is filled.
    if (nc.client())
        nc.getResolver(uid)->dump(text);
    reply.append(text);
}

void netChatInfo(NetClient& nc, Reply& reply, uint64_t, const UserChatID& chat)
{
    std::string text;
    // Several personas may know the same chat, so each resolver that has it adds its own dump,
    // headed by its owner.
    for (UI::Resolver* resolver : nc.resolvers())
        if (UI::AChatInfo* info = resolver->findChatInfo(chat)) {
            Utils::appendFormat(text, "Resolver %lu", resolver->owner());
            info->dump(text);
        }
    reply.append(text);
}

void netChatInvalidate(NetClient& nc, Reply&, uint64_t, const UserChatID& chat)
{
    if (!nc.client())
        return;
    // An argument without "@" has owner 0, which getResolver maps to the main resolver. An owner
    // not seen before gets a new resolver, which may then find no chat to invalidate.
    UI::Resolver* resolver = nc.getResolver(chat.owner);
    if (UI::AChatInfo* info = resolver->findChatInfo(chat))
        resolver->invalidateChat(*info);
}

void netDisconnectMain(NetClient& nc, Reply&, uint64_t, const UserChatID&)
{
    // Only the resolver's disconnect handler is called. Nothing is appended, so the command ends
    // with an empty reply.
    if (UI::Resolver* main = nc.mainResolver())
        main->onClientDisconnected();
}

void netTokenRefresh(NetClient& nc, Reply& reply, uint64_t, const UserChatID&)
{
    if (UI::Resolver* main = nc.mainResolver())
        nc.forceTokenRefresh(main->owner());
    reply.append("DONE\r\n");
}

void netBridgeDump(NetClient& nc, Reply& reply, uint64_t, const UserChatID&)
{
    std::ostringstream out;
    nc.dump(out);
    reply.append(out.str());
}

// ---- UI steps

void uiClientDump(NetClient& nc, Reply& reply, uint64_t, const UserChatID&)
{
    std::ostringstream out;
    // runUI has just tested the client on this thread, so the UI steps use it without a test of
    // their own.
    nc.client()->dump(out);
    reply.append(out.str());
}

void uiResolverUser(NetClient& nc, Reply& reply, uint64_t uid, const UserChatID&)
{
    std::string text = kSeparator;
    // Only the main persona is searched here, while the network step asked every resolver. Without
    // a main persona both lookups stay null and both "not found" lines are printed.
    UI::APersona* persona = nc.client()->mainPersona();
    UI::AUsersList* users = persona ? persona->usersList() : nullptr;
    if (UI::AUser* user = users ? users->findOrCreateUser(uid, UI::AUsersList::Existing) : nullptr)
        user->dump(text);
    else
        Utils::appendFormat(text, "UI user %lu not found for main persona\r\n", uid);
    text += kSeparator;
    UI::AContactsList* contacts = persona ? persona->contactsList() : nullptr;
    if (UI::AContact* contact = contacts ? contacts->findContact(uid, false) : nullptr)
        contact->dump(text);
    else
        Utils::appendFormat(text, "UI contact for UID %lu not found for main persona\r\n", uid);
    reply.append(text);
}

void uiPersonaInfo(NetClient& nc, Reply& reply, uint64_t uid, const UserChatID&)
{
    std::string text = kSeparator;
    if (UI::APersona* persona = nc.client()->findPersona(uid)) {
        std::ostringstream out;
        persona->dump(out);
        text += out.str();
    } else {
        Utils::appendFormat(text, "Persona %lu not found\r\n", uid);
    }
    reply.append(text);
}

// Prints one chat on one line, ids in upper-case hex and the owner in decimal. For example, kind 0
// with ids 31 and 42 and owner 77 gives P:1F:2A@77.
void appendChatLine(std::string& text, uint32_t index, UI::AChat& chat, uint64_t self)
{
    const UserChatID& id = chat.id();
    Utils::appendFormat(text, "[%u] %c:%lX:%lX@%lu \"%s\" msgs=%u members=", index, id.chat.kind() == 0 ? 'P' : 'G',
                        id.chat.first(), id.chat.second(), id.owner, chat.profile().title.c_str(),
                        chat.messages().size());
    // Counts printed members only. The persona's own account and members without a user are passed
    // over without using up one of the three places: self, A, B, C, D prints A, B and C.
    uint32_t shown = 0;
    for (UI::AMember* member = chat.firstMember(); member && shown < 3; member = member->next) {
        UI::AUser* user = member->user();
        if (!user || user->uid() == self)
            continue;
        // A user may have no info yet; it is then shown as its uid with an empty name.
        const UI::AUserInfo* info = user->info();
        Utils::appendFormat(text, "%s%lu:%s", shown ? "," : "", user->uid(), info ? info->profile().name.c_str() : "");
        ++shown;
    }
    text += "\r\n";
}

void uiPersonaChats(NetClient& nc, Reply& reply, uint64_t uid, const UserChatID&)
{
    std::string text;
    UI::APersona* persona = nc.client()->findPersona(uid);
    if (!persona) {
        Utils::appendFormat(text, "Persona %lu not found\r\n", uid);
        reply.append(text);
        return;
    }
    // Serves as the running index and as the total: three chats print as [0] to [2], then "Total:
    // 3 chats". A persona without a chats list gives 0.
    uint32_t count = 0;
    if (UI::BaseChatsList* list = persona->chatsList())
        for (UI::AChat* chat = list->firstChat(); chat; chat = UI::BaseChatsList::links(chat).next)
            appendChatLine(text, count++, *chat, persona->account());
    Utils::appendFormat(text, "Total: %u chats\r\n", count);
    reply.append(text);
}

void uiChatInfo(NetClient& nc, Reply& reply, uint64_t, const UserChatID& chat)
{
    // Sets this part off from the resolver text that netChatInfo has already appended.
    std::string text = "\r\n";
    if (UI::AChat* found = nc.client()->findChat(chat)) {
        text += "UIClient ";
        found->dump(text);
    } else {
        Utils::appendFormat(text, "Chat %s not found in UI client\r\n", chat.toLogString().c_str());
    }
    reply.append(text);
}

void uiChatHistory(NetClient& nc, Reply& reply, uint64_t, const UserChatID& chat)
{
    std::string text;
    if (UI::AChat* found = nc.client()->findChat(chat))
        found->messages().dump(text);
    else
        Utils::appendFormat(text, "Chat %s not found\r\n", chat.toLogString().c_str());
    reply.append(text);
}

// ---- the commands

void cmdInfo(const Context& context)
{
    // The client's dump follows only while the bridge has its client.
    run(context, Plan{netBridgeDump, uiClientDump});
}
void cmdResolverInfo(const Context& context) { run(context, Plan{netResolverDumps, nullptr}); }
void cmdResolverUser(const Context& context)
{
    const uint64_t uid = context.args[0].toUInt64();
    run(context, Plan{netResolverUser, uiResolverUser, uid});
}
void cmdPersonaList(const Context& context) { run(context, Plan{netPersonaList, nullptr}); }
void cmdPersonaInfo(const Context& context)
{
    const uint64_t uid = context.args[0].leadingUInt64();
    run(context, Plan{netPersonaInfo, uiPersonaInfo, uid});
}
void cmdPersonaChats(const Context& context)
{
    const uint64_t uid = context.args[0].leadingUInt64();
    run(context, Plan{nullptr, uiPersonaChats, uid});
}
void cmdChatInfo(const Context& context)
{
    const ZWT::ChatID id = DVLDbgPlugin::parseChatArg(context.args[0]);
    NetClient& nc = selected();
    // The argument of this command carries no owner, so the chat is looked up as the bridge's own
    // account sees it.
    run(context, Plan{netChatInfo, uiChatInfo, 0, UserChatID{id, nc.myUID()}});
}
void cmdChatInvalidate(const Context& context)
{
    // Here the owner is typed with the chat, so chats of personas other than the main one can be
    // reached.
    const UserChatID chat = DVLDbgPlugin::parseUserChatArg(context.args[0]);
    run(context, Plan{netChatInvalidate, nullptr, 0, chat});
}
void cmdChatHistory(const Context& context)
{
    const UserChatID chat = DVLDbgPlugin::parseUserChatArg(context.args[0]);
    run(context, Plan{nullptr, uiChatHistory, 0, chat});
}
void cmdChatTest01(const Context& context) { run(context, Plan{netDisconnectMain, nullptr}); }
void cmdForceRefresh(const Context& context) { run(context, Plan{netTokenRefresh, nullptr}); }

// Names are matched exactly. A new asynchronous command needs its handler above and a row here.
const Command kCommands[] = {
    {"dvl_info", cmdInfo},
    {"dvl_resolver_info", cmdResolverInfo},
    {"dvl_resolver_user", cmdResolverUser},
    {"dvl_persona_list", cmdPersonaList},
    {"dvl_persona_info", cmdPersonaInfo},
    {"dvl_persona_chats", cmdPersonaChats},
    {"dvl_chat_info", cmdChatInfo},
    {"dvl_chat_invalidate", cmdChatInvalidate},
    {"dvl_chat_history", cmdChatHistory},
    {"dvl_chat_test01", cmdChatTest01},
    {"dvl_force_ac_refresh", cmdForceRefresh},
};

} // namespace

const Command* find(const Utils::EString& name)
{
    for (const Command& command : kCommands)
        if (name == command.name)
            return &command;
    return nullptr;
}

// The reference is good only while the selection stands. Code that hands the bridge to another
// thread must add its own reference, as run does.
NetClient& selected()
{
    if (!g_selected)
        throw Exception("DVL client not selected");
    return *g_selected;
}

void clearSelection() { g_selected.reset(); }

void select(ASIO::IOStream* s, uint32_t id)
{
    // Done first, so a failed lookup leaves nothing selected. It must also stay outside
    // forEachBridge: dropping the last reference runs the bridge's destructor, which locks the
    // registry itself.
    clearSelection();
    // Serials start at 1, so 0 names no bridge and merely clears the selection.
    if (id == 0 || !s)
        return;
    // Runs under the registry lock, so nothing in here may release a bridge. tryAddRef is tested
    // last, so a reference is taken only on the matching bridge, and attach takes that reference
    // over.
    NetClient::forEachBridge([&](NetClient& nc) {
        // The set holds no references: a bridge whose last one is gone is
        // being destroyed and must not be revived.
        if (!g_selected && nc.serial() == id && nc.tryAddRef())
            g_selected.attach(&nc);
    });
    if (g_selected)
        AppDebug::sendFormat(s, "Client %u selected\r\n", id);
    else
        AppDebug::sendFormat(s, "Client %u not found\r\n", id);
}

} // namespace DVL::debugsteps
