#pragma once
// The intermediate task bases the chat and user-event tasks derive from: a
// task for the persona of the resolver's owner (PersonaTask and its
// functional form PersonaFTask), a task for one chat (AChatTask), and the
// functional tasks TwoClientsFTask and IOFResolveTask.
//
// Waiting for the resolver's task family: these keep its names and its
// slots (requestObjects, isReady, io_exec, ui_exec4Persona, ui_exec4Chat)
// on the ResolvTask of today; that family replaces this header. The second
// client is not attached yet, so every UI step goes to the main client.
//
// Thread: network thread up to io_exec, UI thread for the UI steps.
// Ownership: owned by the resolver, shared with the UI closure that runs
// its UI step.

#include "DVL/UI/Resolver.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <functional>
#include <string>

namespace DVL::UI {

class AChat;
class AChatInfo;
class BasePersona;

// A task whose UI step needs the owner's persona.
class PersonaTask : public ResolvTask
{
public:
    PersonaTask(const char* name, bool bothClients) : ResolvTask(name), m_targets(bothClients ? 3 : 1) {}
    uint32_t targets() const noexcept { return m_targets; }
    uint64_t owner() const noexcept { return m_owner; }

    void io_exec(Resolver& resolver) override { m_owner = resolver.owner(); }
    bool hasUIStep() const override { return (m_targets & 1) != 0; }
    void ui_exec(NetClient& netClient) override;
    virtual void ui_exec4Persona(BasePersona& persona) = 0;

private:
    const uint32_t m_targets; // bit 0 the main client, bit 1 the second client
    uint64_t m_owner = 0;
};

class PersonaFTask : public PersonaTask
{
public:
    using Fn = std::function<void(BasePersona*)>;
    PersonaFTask(const char* name, bool bothClients, Fn fn) : PersonaTask(name, bothClients), m_fn(std::move(fn)) {}
    void ui_exec4Persona(BasePersona& persona) override { m_fn(&persona); }

private:
    Fn m_fn;
};

// Runs its body for the main client (number 0) and the second client.
class TwoClientsFTask : public ResolvTask
{
public:
    using Fn = std::function<void(NetClient&, uint32_t)>;
    explicit TwoClientsFTask(Fn fn) : ResolvTask("ftask2"), m_fn(std::move(fn)) {}
    bool hasUIStep() const override { return true; }
    void ui_exec(NetClient& netClient) override { m_fn(netClient, 0); }

private:
    Fn m_fn;
};

// Runs its body on the network thread, in task order; no UI step.
class IOFResolveTask : public ResolvTask
{
public:
    using Fn = std::function<void(NetClient&, Resolver&)>;
    explicit IOFResolveTask(Fn fn) : ResolvTask("IOF"), m_fn(std::move(fn)) {}
    void io_exec(Resolver& resolver) override;

private:
    Fn m_fn;
};

// A task for one chat: waits until the chat's info is resolved; its UI
// step runs with the chat found in the client.
class AChatTask : public ResolvTask
{
public:
    AChatTask(const char* name, const UserChatID& chat);
    ~AChatTask() override;

    const UserChatID& chat() const noexcept { return m_chat; }
    AChatInfo* chatInfo() const noexcept { return m_chatInfo.get(); }
    // "%s for chat %c:%lX:%lX@%lu".
    std::string title() const;

    void requestObjects(Resolver& resolver) override;
    bool isReady(Resolver& resolver) override;
    // Network step of the chat task; the default only posts the UI step.
    virtual void io_exec(NetClient& netClient, Resolver& resolver) {}
    bool hasUIStep() const override { return m_post; }
    void ui_exec(NetClient& netClient) override;
    virtual void ui_exec4Chat(NetClient& netClient, AChat& chat);
    virtual void ui_exec4ChatC2(NetClient& netClient, AChat& chat);

protected:
    // A task that delivers its UI step by itself (or has none) calls it.
    void skipUIStep() noexcept { m_post = false; }
    uint64_t resolverOwner() const noexcept { return m_resolverOwner; }

private:
    void io_exec(Resolver& resolver) final;

    UserChatID m_chat;
    RefObj::Ptr<AChatInfo> m_chatInfo;
    uint64_t m_resolverOwner = 0;
    bool m_post = true;
};

} // namespace DVL::UI
