/*
 * Splits the work of a task between threads: io_exec on the network thread decides which clients
 * are concerned, and a posted closure later calls ui_exec or ui2_exec on the client's own thread.
 * Persona and chat steps carry only ids across that gap and look their target up again when they
 * run, since it may have gone in the meantime. A chat task also needs requestObjects to run before
 * isReady, which dereferences the info fetched there.
 */
#include "DVL/UI/Resolver/ResolvTask.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/C2Persona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "Utils/functions.h"

#include <atomic>

namespace DVL::UI {

namespace {

// Atomic because a UI closure can drop a task's last reference on a different thread from the one
// that created it.
std::atomic<uint32_t> g_liveTasks{0};

// The chat of the main client's model, when it holds one.
AChat* findUIChat(NetClient& netClient, const UserChatID& chat)
{
    AClient* client = netClient.client();
    return client ? client->findChat(chat) : nullptr;
}

} // namespace

// ---- ResolvTask

ResolvTask::ResolvTask() { g_liveTasks.fetch_add(1); }

ResolvTask::~ResolvTask() { g_liveTasks.fetch_sub(1); }

uint32_t ResolvTask::liveCount() noexcept { return g_liveTasks.load(); }

// For an AChatTask this can resolve the info and sync it to the UI before the task's turn comes,
// so isReady has to bear being called repeatedly.
void ResolvTask::prepare(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    (void)isReady(resolver);
}

// Not pure virtual, so that a task without a UI step, such as IOFResolveTask, need not define it;
// a task that posts the step without overriding it ends in this log line.
void ResolvTask::ui_exec(NetClient*, uint64_t) { LOG(Log::PNC, "ResolvTask::ui_exec() - not implemented"); }

void ResolvTask::ui2_exec(NetClient*, uint64_t) { LOG(Log::PNC, "ResolvTask::ui2_exec() - not implemented"); }

void ResolvTask::io_exec(NetClient* netClient, Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    io_postUI1(netClient, resolver->owner());
}

void ResolvTask::io_postUI1(NetClient* netClient, uint64_t owner)
{
    ASSERT_ON(netClient ? &netClient->io() : nullptr);
    // Without a main client the step is given up silently; onDropped is not called from here.
    if (!netClient || !netClient->client())
        return;
    // The resolver may release its reference before the UI thread gets to the closure; the
    // captured one keeps the task and its callable alive until then.
    RefObj::Ptr<ResolvTask> self = retain(this);
    // The safe post runs the step only while the bridge still has its
    // main client.
    netClient->io_safePost2UI1([self, owner](NetClient& nc, uint32_t) { self->ui_exec(&nc, owner); });
}

void ResolvTask::io_postUI2(NetClient* netClient, uint64_t owner)
{
    ASSERT_ON(netClient ? &netClient->io() : nullptr);
    if (!netClient)
        return;
    RefObj::Ptr<ResolvTask> self = retain(this);
    // Dropped by the bridge while it has no second client.
    netClient->io_safePost2UI(true, [self, owner](NetClient& nc, uint32_t) { self->ui2_exec(&nc, owner); });
}

// ---- PersonaTask

PersonaTask::PersonaTask(const char* name, bool bothClients)
    : m_name(name), m_targets(bothClients ? kMainClient | kSecondClient : kMainClient)
{
}

// Sets exactly one target: client number 0 gives kMainClient, any other number kSecondClient. The
// persona is read here but not kept.
PersonaTask::PersonaTask(const char* name, const BasePersona& persona)
    : m_name(name), m_targets(persona.clientNumber() != 0 ? kSecondClient : kMainClient)
{
}

void PersonaTask::io_exec(NetClient* netClient, Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    // The bits are tested independently, so targets 0x3 post both steps, and nothing here orders
    // one client's step against the other's.
    if (m_targets & kMainClient)
        io_postUI1(netClient, resolver->owner());
    if (m_targets & kSecondClient)
        io_postUI2(netClient, resolver->owner());
}

void PersonaTask::ui_exec(NetClient* netClient, uint64_t owner)
{
    ASSERT_ON(netClient->uiThread());
    AClient* client = netClient->client();
    if (BasePersona* persona = client ? client->findPersona(owner) : nullptr)
        ui_exec4Persona(persona);
    else
        LOG(Log::PNC, "DVL::UI persona %lu not found for %s", owner, m_name);
}

void PersonaTask::ui2_exec(NetClient* netClient, uint64_t owner)
{
    AClient2* client2 = netClient->client2();
    // The thread to check belongs to the second client, so the assertion has to wait for the null
    // test.
    if (client2)
        ASSERT_ON(client2->thread());
    if (BasePersona* persona = client2 ? client2->findPersona(owner) : nullptr)
        ui_exec4Persona(persona);
    else
        LOG(Log::PNC, "DVL::UI persona %lu not found for %s", owner, m_name);
}

// With bothClients set, the one stored callable can run once per client, so it must not use up
// what it captured.
PersonaFTask::PersonaFTask(const char* name, bool bothClients, Fn fn) : PersonaTask(name, bothClients), m_fn(std::move(fn))
{
}

PersonaFTask::PersonaFTask(const char* name, const BasePersona& persona, Fn fn)
    : PersonaTask(name, persona), m_fn(std::move(fn))
{
}

void PersonaFTask::ui_exec4Persona(BasePersona* persona) { m_fn(persona); }

void PersonaFTask::post(const char* name, BasePersona& persona, Fn fn)
{
    ASSERT_ON(persona.netClient().io());
    // The account selects the resolver, and the UI step finds the persona again by that resolver's
    // owner.
    persona.netClient().getResolver(persona.account())->postTask(new PersonaFTask(name, persona, std::move(fn)));
}

// ---- AChatTask

AChatTask::AChatTask(const char* name) : m_name(name) {}

// The name is kept as a pointer, not copied, so it must outlive the task, as a string literal
// does.
AChatTask::AChatTask(const char* name, const UserChatID& chat) : m_chat(chat), m_name(name) {}

AChatTask::~AChatTask() = default;

void AChatTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    // The info fetched first is kept, because waitsFor compares against that very object.
    if (m_chatInfo) {
        LOG(Log::PNC, "DVL::UI::AChatTask::requestObjects - chat info already defined");
        return;
    }
    m_chatInfo = resolver->getChatInfo(m_chat, 0, false);
}

// A resolved, connected info is ready at once. An unresolved one is checked again and, if that
// resolves it, synced to the UI before the task may run.
bool AChatTask::isReady(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    AChatInfo& info = *m_chatInfo;
    if (info.flags() & AObjectInfo::RESOLVED) {
        if (!(info.flags() & AChatInfo::DISCONNECTED))
            return true;
        LOG(Log::EVT, "DVL::UI::%s invalidate insync chat %s", m_name, m_chat.toLogString().c_str());
        resolver->invalidateChat(info);
        // Read afresh, because invalidateChat may have cleared RESOLVED; if it did, the task goes
        // on waiting.
        return (info.flags() & AObjectInfo::RESOLVED) != 0;
    }
    info.checkResolved(resolver);
    if (!(info.flags() & AObjectInfo::RESOLVED))
        return false;
    // Comes before the true result, and so before io_exec posts the step that looks the chat up in
    // the model.
    info.syncUI(resolver);
    return true;
}

void AChatTask::ui_exec(NetClient* netClient, uint64_t)
{
    ASSERT_ON(netClient->uiThread());
    if (AChat* chat = findUIChat(*netClient, m_chat))
        ui_exec4Chat(netClient, chat);
    else
        LOG(Log::PNC, "DVL::UI::AChatTask chat %s not found", m_chat.toLogString().c_str());
}

void AChatTask::ui2_exec(NetClient* netClient, uint64_t)
{
    AClient2* client2 = netClient->client2();
    if (client2)
        ASSERT_ON(client2->thread());
    if (AChat* chat = client2 ? client2->findChat(m_chat) : nullptr)
        ui_exec4ChatC2(netClient, chat);
}

void AChatTask::io_exec(NetClient* netClient, Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    io_postUI1(netClient, resolver->owner());
    // The second client takes the conference chats it is a target of, and
    // its active chat.
    const bool conference = m_chat.chat.kind() == 3;
    // For a conference, targets 0x3 & 0x2 gives 0x2 and the second client is posted too; targets
    // 0x1 gives 0 and only the main client runs the step.
    if (netClient && netClient->client2() &&
        (conference ? (netClient->conferenceTargets() & 0x2) != 0 : netClient->c2ActiveChat() == m_chat))
        io_postUI2(netClient, resolver->owner());
}

bool AChatTask::waitsFor(const AObjectInfo& info) const
{
    // Compares object identity, not chat ids; before requestObjects the pointer is null, so the
    // answer is false.
    return static_cast<const AObjectInfo*>(m_chatInfo.get()) == &info;
}

std::string AChatTask::name() const
{
    std::string out = m_name;
    Utils::appendFormat(out, " for chat %s", m_chat.toLogString().c_str());
    return out;
}

void AChatTask::ui_exec4Chat(NetClient*, AChat*) { LOG(Log::PNC, "DVL::UI::AChatTask::ui_exec4Chat() - not implemented"); }

void AChatTask::ui_exec4ChatC2(NetClient*, AChat*)
{
    LOG(Log::PNC, "DVL::UI::AChatTask::ui_exec4ChatC2() - not implemented");
}

// ---- functional tasks

void MainClientFTask::ui_exec(NetClient* netClient, uint64_t)
{
    ASSERT_ON(netClient->uiThread());
    m_fn(*netClient);
}

void TwoClientsFTask::ui_exec(NetClient* netClient, uint64_t)
{
    ASSERT_ON(netClient->uiThread());
    m_fn(*netClient, 0);
}

void TwoClientsFTask::ui2_exec(NetClient* netClient, uint64_t)
{
    // The second client may have gone since the post; the callable is then not run for it.
    if (AClient2* client2 = netClient->client2()) {
        ASSERT_ON(client2->thread());
        m_fn(*netClient, client2->id());
    }
}

void TwoClientsFTask::io_exec(NetClient* netClient, Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    // Both posts share one m_fn, which the two clients' threads may call at the same time, so its
    // captured state has to allow for that.
    io_postUI1(netClient, resolver->owner());
    io_postUI2(netClient, resolver->owner());
}

} // namespace DVL::UI
