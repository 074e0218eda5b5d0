#pragma once
// DVL::UI::ResolvTask: one unit of work of a resolver. Every notification
// that changes the client model becomes a task of its account's resolver;
// the resolver runs the tasks in arrival order, each only once isReady says
// that everything it needs is known. Running a task is io_exec on the
// network thread, which then posts ui_exec to the main client and/or
// ui2_exec to the second client.
//
// The family: PersonaTask (a UI step on the owner's persona), AChatTask (a
// task for one chat, waiting for its chat info), and the functional tasks
// that carry a callable: MainClientFTask, TwoClientsFTask, PersonaFTask,
// IOFResolveTask.
//
// Thread: created and run on the network thread; UI steps on the UI thread
// of their client. Ownership: reference counted; a creator hands its one
// reference to Resolver::postTask or addTask, the resolver releases it after
// the run; the posted UI closures hold references of their own.

#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <functional>
#include <string>

namespace DVL::UI {

class AChat;
class AChatInfo;
class AObjectInfo;
class BasePersona;
class NetClient;
class Resolver;

class ResolvTask : public RefObj
{
public:
    ResolvTask();
    ResolvTask(const ResolvTask&) = delete;
    ResolvTask& operator=(const ResolvTask&) = delete;
    ~ResolvTask() override;

    // Asks the resolver for the infos the task needs; once, on entry.
    virtual void requestObjects(Resolver* resolver) {}
    // On entry and whenever a run stops at a task that is not ready; by
    // default evaluates isReady for its side effects.
    virtual void prepare(Resolver* resolver);
    virtual bool isReady(Resolver* resolver) = 0;
    // The main client's step (UI thread).
    virtual void ui_exec(NetClient* netClient, uint64_t owner);
    // The second client's step (its UI thread).
    virtual void ui2_exec(NetClient* netClient, uint64_t owner);
    // The network step; by default posts ui_exec to the main client.
    virtual void io_exec(NetClient* netClient, Resolver* resolver);
    // The task will never run (client disconnected, queue aborted, the
    // info it waits for given up).
    virtual void onDropped() {}
    // The requester gave up the request of that number while the task
    // waited: a task that carries part of that request's answer drops it.
    virtual void onRequestGivenUp(uint32_t number) {}
    // Whether the task waits for that info to be resolved.
    virtual bool waitsFor(const AObjectInfo& info) const { return false; }
    virtual std::string name() const = 0;
    // Whether isReady and io_exec reach the UI only through info clones
    // (or not at all): the resolver then gathers the clones of a run of
    // such tasks into one post; any other task runs with them posted.
    virtual bool postsOnlyClones() const { return false; }

    // Posts ui2_exec to the second client, when there is one.
    void io_postUI2(NetClient* netClient, uint64_t owner);

    // Tasks alive in the process (any thread).
    static uint32_t liveCount() noexcept;

protected:
    // Posts ui_exec to the main client (the default io_exec).
    void io_postUI1(NetClient* netClient, uint64_t owner);

private:
    friend class Resolver;
    friend class TaskQueue;
    ResolvTask* m_next = nullptr; // the resolver's list link
};

// A task whose UI step needs the owner's persona.
class PersonaTask : public ResolvTask
{
public:
    static constexpr uint32_t kMainClient = 0x1, kSecondClient = 0x2;

    PersonaTask(const char* name, bool bothClients);
    PersonaTask(const char* name, const BasePersona& persona);

    bool isReady(Resolver*) override { return true; }
    void ui_exec(NetClient* netClient, uint64_t owner) override;
    void ui2_exec(NetClient* netClient, uint64_t owner) override;
    void io_exec(NetClient* netClient, Resolver* resolver) override;
    std::string name() const override { return m_name; }
    virtual void ui_exec4Persona(BasePersona* persona) = 0;

    uint32_t targets() const noexcept { return m_targets; }

private:
    const char* const m_name;
    const uint32_t m_targets;
};

// A PersonaTask that runs a callable on the persona.
class PersonaFTask : public PersonaTask
{
public:
    using Fn = std::function<void(BasePersona*)>;

    PersonaFTask(const char* name, bool bothClients, Fn fn);
    PersonaFTask(const char* name, const BasePersona& persona, Fn fn);
    void ui_exec4Persona(BasePersona* persona) override;

    // Network thread: a task for the persona, to its account's resolver.
    static void post(const char* name, BasePersona& persona, Fn fn);

private:
    Fn m_fn;
};

// A task for one chat: waits until the chat's info is resolved.
class AChatTask : public ResolvTask
{
public:
    explicit AChatTask(const char* name);
    AChatTask(const char* name, const UserChatID& chat);
    ~AChatTask() override;

    void requestObjects(Resolver* resolver) override;
    bool isReady(Resolver* resolver) override;
    void ui_exec(NetClient* netClient, uint64_t owner) override;
    void ui2_exec(NetClient* netClient, uint64_t owner) override;
    void io_exec(NetClient* netClient, Resolver* resolver) override;
    bool waitsFor(const AObjectInfo& info) const override;
    std::string name() const override;
    // The UI steps with the chat found in the main and the second client.
    virtual void ui_exec4Chat(NetClient* netClient, AChat* chat);
    virtual void ui_exec4ChatC2(NetClient* netClient, AChat* chat);

    const UserChatID& chat() const noexcept { return m_chat; }
    AChatInfo* chatInfo() const noexcept { return m_chatInfo.get(); }

protected:
    UserChatID m_chat{};

private:
    const char* const m_name;
    RefObj::Ptr<AChatInfo> m_chatInfo;
};

// Runs a function of the bridge on the main client's UI thread.
class MainClientFTask : public ResolvTask
{
public:
    using Fn = std::function<void(NetClient&)>;
    explicit MainClientFTask(Fn fn) : m_fn(std::move(fn)) {}
    bool isReady(Resolver*) override { return true; }
    void ui_exec(NetClient* netClient, uint64_t owner) override;
    std::string name() const override { return "ftask"; }

private:
    Fn m_fn;
};

// Runs a function on both clients: number 0 for the main client, the second
// client's number for the second.
class TwoClientsFTask : public ResolvTask
{
public:
    using Fn = std::function<void(NetClient&, uint32_t)>;
    explicit TwoClientsFTask(Fn fn) : m_fn(std::move(fn)) {}
    bool isReady(Resolver*) override { return true; }
    void ui_exec(NetClient* netClient, uint64_t owner) override;
    void ui2_exec(NetClient* netClient, uint64_t owner) override;
    void io_exec(NetClient* netClient, Resolver* resolver) override;
    std::string name() const override { return "ftask2"; }

private:
    Fn m_fn;
};

// Runs a function on the network thread in its turn; posts nothing.
class IOFResolveTask : public ResolvTask
{
public:
    using Fn = std::function<void(NetClient&, Resolver&)>;
    explicit IOFResolveTask(Fn fn) : m_fn(std::move(fn)) {}
    bool isReady(Resolver*) override { return true; }
    void io_exec(NetClient* netClient, Resolver* resolver) override { m_fn(*netClient, *resolver); }
    std::string name() const override { return "IOF"; }

private:
    Fn m_fn;
};

} // namespace DVL::UI
