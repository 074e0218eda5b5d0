/*
 * Turns the resolver's generic steps into calls that carry the persona or chat a task is for. A
 * chat task fetches its chat info, is ready once that info has the RESOLVED flag, notes the
 * resolver's owner in its network step, and looks the chat up by id in its UI step. When the
 * client or the looked-up object is absent, the UI step logs and the hook is not called.
 */
#include "DVL/UI/TaskBases.h"

#include "DVL/UI/AClient.h"
#include "DVL/UI/APersona.h"
#include "DVL/UI/ChatModel.h"
#include "DVL/UI/NetClient.h"
#include "DVL/UI/ObjectInfos.h"
#include "Log/Log.h"

namespace DVL::UI {

void PersonaTask::ui_exec(NetClient& netClient)
{
    AClient* client = netClient.client();
    if (BasePersona* persona = client ? client->findPersona(m_owner) : nullptr)
        ui_exec4Persona(*persona);
    else
        LOG(Log::PNC, "DVL::UI persona %lu not found for %s", m_owner, name());
}

void IOFResolveTask::io_exec(Resolver& resolver) { m_fn(*resolver.netClient(), resolver); }

AChatTask::AChatTask(const char* name, const UserChatID& chat) : ResolvTask(name), m_chat(chat) {}

AChatTask::~AChatTask() = default;

std::string AChatTask::title() const { return std::string(name()) + " for chat " + m_chat.toLogString(); }

void AChatTask::requestObjects(Resolver& resolver)
{
    if (m_chatInfo) {
        LOG(Log::PNC, "DVL::UI::AChatTask::requestObjects - chat info already defined");
        return;
    }
    AChatInfo* info = resolver.getChatInfo(m_chat, false, false);
    // The pointer built next takes over one reference, so it is added here first.
    info->addRef();
    m_chatInfo = RefObj::Ptr<AChatInfo>(info);
}

bool AChatTask::isReady(Resolver& resolver)
{
    return m_chatInfo && (m_chatInfo->flags() & AObjectInfo::RESOLVED) != 0;
}

void AChatTask::io_exec(Resolver& resolver)
{
    // Stored before the two-argument step runs, so that an override can already read
    // resolverOwner().
    m_resolverOwner = resolver.owner();
    io_exec(*resolver.netClient(), resolver);
}

void AChatTask::ui_exec(NetClient& netClient)
{
    AClient* client = netClient.client();
    if (AChat* chat = client ? client->findChat(m_chat) : nullptr)
        ui_exec4Chat(netClient, *chat);
    else
        LOG(Log::PNC, "DVL::UI::AChatTask chat %s not found", m_chat.toLogString().c_str());
}

void AChatTask::ui_exec4Chat(NetClient&, AChat&)
{
    LOG(Log::PNC, "DVL::UI::AChatTask::ui_exec4Chat() - not implemented");
}

void AChatTask::ui_exec4ChatC2(NetClient&, AChat&)
{
    LOG(Log::PNC, "DVL::UI::AChatTask::ui_exec4ChatC2() - not implemented");
}

} // namespace DVL::UI
