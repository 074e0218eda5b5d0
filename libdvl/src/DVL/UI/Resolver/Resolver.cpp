/*
 * Runs an account's tasks from the head of a queue and drives the resolve rounds those tasks wait
 * on. Work enters through postTask or addTask, and a posted runTasks executes tasks until the head
 * is not ready, then sends one request for the listed users and chats. The answer comes back
 * through onResolved, which unlinks what was described and posts the next run, or through
 * onResolveFailed, which arms a retry or ends the session. The pending flag and m_failures hold
 * back new runs while a request is out or a retry is due. After reset the null m_netClient turns
 * these entry points into early returns.
 */
#include "DVL/UI/Resolver/Resolver.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/ChatManagerImpl.h"
#include "DVL/Client.h"
#include "DVL/Error.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <optional>

namespace DVL::UI {

namespace {
// Shared by the two failures found here: tasks left over with nothing to resolve, and a request
// that did not start. A failed round passes its own code to failSession instead.
constexpr uint32_t kResolveErrorCode = 0x10005;
}

// armed is true from armRetry until the wait fires or cancelRetry calls it off. The definition
// stays here because the header needs just a forward declaration for its unique_ptr.
struct Resolver::RetryTimer
{
    explicit RetryTimer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    bool armed = false;
};

bool ChatInfoOrder::operator()(const UserChatID& a, const UserChatID& b) const noexcept
{
    return ChatManagerImpl::KeyOrder{}(a, b);
}

// ---- TaskQueue

TaskQueue::~TaskQueue()
{
    // The queue owns one reference per task. This releases them without onDropped, so tasks that
    // must hear of being dropped have to go through abortTasks first.
    while (ResolvTask* task = pop())
        task->release();
}

void TaskQueue::push(ResolvTask* task) noexcept
{
    // A task has a single link, so it can be in one queue at a time. The link is cleared because
    // the walks end at the tail's null.
    task->m_next = nullptr;
    (m_last ? m_last->m_next : m_first) = task;
    m_last = task;
    ++m_size;
}

ResolvTask* TaskQueue::pop() noexcept
{
    ResolvTask* task = m_first;
    if (!task)
        return nullptr;
    m_first = task->m_next;
    // Taking the last task must clear m_last as well; otherwise the next push would link onto the
    // departed task and leave m_first null.
    if (!m_first)
        m_last = nullptr;
    task->m_next = nullptr;
    --m_size;
    return task;
}

ResolvTask* TaskQueue::next(const ResolvTask* task) noexcept { return task->m_next; }

// Unlinks the chosen tasks in one pass, with kept trailing as the last task that stays. With A, B,
// C queued and B and C picked, A is kept, B's removal links A to C, C's removal ends the queue at
// A, m_last becomes A and the size goes from 3 to 1.
void TaskQueue::moveIf(const std::function<bool(const ResolvTask&)>& pick, TaskQueue& out)
{
    ResolvTask* kept = nullptr;
    for (ResolvTask* task = m_first; task;) {
        // Read before out.push, which clears the task's link.
        ResolvTask* following = task->m_next;
        if (!pick(*task)) {
            kept = task;
        } else {
            (kept ? kept->m_next : m_first) = following;
            if (m_last == task)
                m_last = kept;
            --m_size;
            out.push(task);
        }
        task = following;
    }
}

// ---- Resolver

Resolver::Resolver(NetClient& netClient)
    : m_netClient(&netClient), m_io(netClient.io()), m_phoneCalls(netClient.io()), m_favorites(netClient),
      m_retry(std::make_unique<RetryTimer>(netClient.io())), m_requests(netClient.io())
{
    // Building a Ptr from a raw pointer takes over a reference, as runReadyTasks relies on with
    // pop, so the one m_netClient will release is added here.
    netClient.addRef();
}

Resolver::~Resolver()
{
    // The lists link through the infos themselves, so they are emptied before the maps give up the
    // references that keep those infos alive. A guest's m_list points at this resolver and must
    // not outlast it.
    m_unresolvedUsers.drain([](ANetUserInfo*) {});
    m_unresolvedChats.drain([](AChatInfo*) {});
    m_unresolvedGuests.drain([](AGuestInfo* guest) { guest->m_list = nullptr; });
    m_users.clear();
    m_chats.clear();
    abortTasks();
    m_ownUser.reset();
    cancelRetry();
}

void Resolver::reset()
{
    // Cleared first, so that whatever the later steps set off finds no client: onResolved and
    // onResolveFailed return early, and postTask just releases what it is given.
    m_netClient.reset();
    if (isRequestPending())
        cancelResolveRequest();
    // Nothing is sent any more: whoever waits on a held request hears that
    // it was aborted, and a retry wait lets go of the resolver now.
    m_requests.abortAll();
    cancelRetry();
}

// -1 is the value m_channel starts with, before a channel is set.
bool Resolver::isChannelReady() const { return m_netClient && m_netClient->isConnected() && m_channel != -1; }

void Resolver::setFlushTime(uint64_t time) { m_events.onFlushTime(*this, time, false); }

// ---- tasks

void Resolver::postTask(ResolvTask* task)
{
    ASSERT_ON(m_io);
    if (!m_netClient) {
        // The caller's reference was handed over, so it is released even though the task is
        // refused.
        task->release();
        return;
    }
    if (!isLocked()) {
        addTask(task);
        return;
    }
    m_queued.push(task);
}

void Resolver::addTask(ResolvTask* task)
{
    ASSERT_ON(m_io);
    if (!m_netClient) {
        task->release();
        return;
    }
    if (!m_netClient->isLoggedIn()) {
        LOG(Log::WRN, "DVL::UI::Resolver[%p] drop task %p for disconected client", static_cast<void*>(this),
            static_cast<void*>(task));
        task->onDropped();
        task->release();
        return;
    }
    // Looking up an info here can enrol an unlock task through a nested addTask. This task is
    // pushed afterwards, so it runs behind the unlock tasks of the objects it asked for.
    task->requestObjects(this);
    task->prepare(this);
    // Tested after requestObjects, since nested calls may have filled the queue. A task joining a
    // non-empty queue posts nothing, because the run or answer that serves the head reaches it
    // too.
    const bool head = m_active.empty();
    m_active.push(task);
    if (head && isChannelReady())
        postRunTasks();
}

void Resolver::postRunTasks()
{
    // While a request is out its answer posts the run, and after a failed round the retry sends
    // the next request itself.
    if (isRequestPending() || m_failures != 0 || !m_netClient)
        return;
    // Posting keeps the run off the caller's stack, as addTask may be called by a task that
    // runReadyTasks is executing.
    RefObj::Ptr<Resolver> self = retain(this);
    ASIO::postTo(m_netClient->io(), [self] { self->runTasks(); });
}

void Resolver::runReadyTasks()
{
    // The clones of a run of unlock tasks reach the UI in one post; any
    // other task runs with the batch posted and closed, so that nothing it
    // posts, by whatever path, can pass a clone.
    std::optional<CloneBatchScope> batch;
    while (ResolvTask* head = m_active.first()) {
        // With two unlock tasks followed by another task, the first opens the batch, the second
        // joins it, and the third closes it before its own isReady and io_exec.
        if (!head->postsOnlyClones())
            batch.reset();
        else if (!batch)
            batch.emplace(m_netClient.get());
        if (!head->isReady(this))
            break;
        // Popped before it runs, so the queue is consistent if io_exec adds tasks; the Ptr
        // releases the task at the end of the pass.
        RefObj::Ptr<ResolvTask> task(m_active.pop());
        // The name is formatted only for a log line that is written.
        LOG(Log::DBG, "DVL::UI::Resolver[%p] run first ready task %s", static_cast<void*>(this),
            task->name().c_str());
        // A throwing task is logged and not run again, and the tasks behind it still get their
        // turn.
        try {
            task->io_exec(m_netClient.get(), this);
        } catch (const std::exception& e) {
            LOG(Log::PNC, "DVL::UI::Resolver[%p] error in ResolvTask [%s]: %s", static_cast<void*>(this),
                task->name().c_str(), e.what());
        }
        // A task may have closed the bridge.
        if (!m_netClient)
            return;
    }
}

void Resolver::runTasks()
{
    ASSERT_ON(m_io);
    if (!m_netClient)
        return;
    runReadyTasks();
    if (!m_netClient)
        return;
    if (ResolvTask* head = m_active.first())
        LOG(Log::DBG, "DVL::UI::Resolver[%p] remain first not ready task %s (total: %u)", static_cast<void*>(this),
            head->name().c_str(), m_active.size());
    // Running tasks may have resolved listed infos by other means. These are unlinked so that the
    // request asks just for what is still missing.
    for (ANetUserInfo* user = m_unresolvedUsers.first(); user;) {
        ANetUserInfo* next = ResolveList<ANetUserInfo>::next(user);
        if (user->flags() & AObjectInfo::RESOLVED)
            m_unresolvedUsers.unlink(user);
        user = next;
    }
    for (AChatInfo* chat = m_unresolvedChats.first(); chat;) {
        AChatInfo* next = ResolveList<AChatInfo>::next(chat);
        if (chat->flags() & AObjectInfo::RESOLVED)
            m_unresolvedChats.unlink(chat);
        chat = next;
    }
    // Called after the lists are trimmed and before they are tested, so anything prepare adds to
    // them still goes into this round.
    for (ResolvTask* task = m_active.first(); task; task = TaskQueue::next(task))
        task->prepare(this);
    if (!m_unresolvedUsers.empty() || !m_unresolvedChats.empty()) {
        if (isRequestPending() || m_failures != 0) {
            LOG(Log::DBG, "DVL::UI::Resolver[%p] have pending resolve request", static_cast<void*>(this));
            return;
        }
        // Posted once for a series of attempts, because retries go straight to sendResolveRequest.
        // Idle follows when a round makes progress or the failure limit is reached.
        m_netClient->io_postIOBusy();
        sendResolveRequest();
        return;
    }
    if (m_active.empty())
        return;
    // With no user or chat left to ask for, no answer can come that would make the head ready, so
    // the session is ended instead of waiting forever.
    LOG(Log::PNC, "DVL::UI::Resolver[%p] all objects is resolved, but have uncompleted tasks", static_cast<void*>(this));
    failSession(kResolveErrorCode, "All objects is resolved, but have uncompleted tasks");
}

void Resolver::abortTasks()
{
    while (ResolvTask* task = m_active.pop()) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] abort active task %p", static_cast<void*>(this), static_cast<void*>(task));
        task->onDropped();
        task->release();
    }
    while (ResolvTask* task = m_queued.pop()) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] abort queued task %p", static_cast<void*>(this), static_cast<void*>(task));
        task->onDropped();
        task->release();
    }
}

// The walk reads a task's link after its onRequestGivenUp returns, so that handler must not take
// the task out of its queue.
void Resolver::onRequestGivenUp(uint32_t number)
{
    ASSERT_ON(m_io);
    for (const TaskQueue* queue : {&m_active, &m_queued})
        for (ResolvTask* task = queue->first(); task; task = TaskQueue::next(task))
            task->onRequestGivenUp(number);
}

void Resolver::failSession(uint32_t code, const std::string& detail)
{
    if (!m_netClient)
        return;
    RefObj::Ptr<DVL::Error> error(new DVL::Error(3));
    error->kind = 3;
    error->message = "Resolve objects";
    error->code = code;
    error->detail = detail;
    // Posted before the core client is closed, so the cause goes out ahead of whatever closing
    // sets off.
    m_netClient->io_postServerError(*error);
    if (DVL::Client* core = m_netClient->core())
        core->close();
}

// ---- resolve cycle

void Resolver::sendResolveRequest()
{
    ASSERT_ON(m_io);
    LOG(Log::DBG, "DVL::UI::Resolver[%p] do resolve objects ...", static_cast<void*>(this));
    // Set before the start, so that an answer arriving inside startResolveRequest could clear it
    // without being overwritten.
    setFlag(kRequestPending, true);
    // Marks the chats listed now. A chat appended while the request is out stays unmarked, so this
    // answer is not counted against it.
    for (AChatInfo* chat = m_unresolvedChats.first(); chat; chat = ResolveList<AChatInfo>::next(chat))
        chat->resolveLink.asked = true;
    if (startResolveRequest())
        return;
    LOG(Log::PNC, "DVL::UI::Resolver[%p] Fail start resolve request", static_cast<void*>(this));
    setFlag(kRequestPending, false);
    failSession(kResolveErrorCode, "Fail start resolve request");
}

uint32_t Resolver::sweepResolved(uint32_t& remaining)
{
    uint32_t resolved = 0;
    remaining = 0;
    auto sweep = [&](auto& list, auto onUnlink) {
        for (auto* info = list.first(); info;) {
            auto* next = std::remove_reference_t<decltype(list)>::next(info);
            info->checkResolved(this);
            if (info->needsResolve()) {
                ++remaining;
            } else {
                list.unlink(info);
                onUnlink(info);
                // An info can stop needing resolution without being RESOLVED. It still leaves the
                // list and counts as progress, but is not copied to the UI.
                if (info->flags() & AObjectInfo::RESOLVED)
                    info->syncUI(this);
                ++resolved;
            }
            info = next;
        }
    };
    sweep(m_unresolvedUsers, [](ANetUserInfo*) {});
    sweep(m_unresolvedChats, [](AChatInfo*) {});
    sweep(m_unresolvedGuests, [](AGuestInfo* guest) { guest->m_list = nullptr; });
    return resolved;
}

// Must follow sweepResolved, which has already unlinked the described chats. With a failureLimit
// of 3, a chat left out of three answers goes from 0 to 3 misses and is given up at the third.
uint32_t Resolver::giveUpUndescribedChats()
{
    uint32_t givenUp = 0;
    for (AChatInfo* chat = m_unresolvedChats.first(); chat;) {
        AChatInfo* following = ResolveList<AChatInfo>::next(chat);
        ResolveLink<AChatInfo>& link = chat->resolveLink;
        if (link.asked) {
            // Cleared so that one request can cost a chat at most one miss.
            link.asked = false;
            if (++link.missed >= m_timings.failureLimit) {
                giveUpChat(*chat);
                ++givenUp;
            }
        }
        chat = following;
    }
    return givenUp;
}

void Resolver::giveUpChat(AChatInfo& chat)
{
    LOG(Log::FLT, "DVL::UI::Resolver[%p] chat %s not described in %u answers, given up", static_cast<void*>(this),
        chat.chat().toLogString().c_str(), chat.resolveLink.missed);
    m_unresolvedChats.unlink(&chat);
    // Erasing the map entry may drop the last other reference, and chat is still used after that.
    RefObj::Ptr<AChatInfo> held = retain(&chat);
    TaskQueue waiting;
    // The waiting tasks are moved out first, so their onDropped handlers cannot disturb a walk of
    // m_active. Queued tasks stay, as they have not yet requested their objects.
    m_active.moveIf([&chat](const ResolvTask& task) { return task.waitsFor(chat); }, waiting);
    while (ResolvTask* task = waiting.pop()) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] drop task %s", static_cast<void*>(this), task->name().c_str());
        task->onDropped();
        task->release();
    }
    m_chats.erase(chat.chat());
    if (m_netClient)
        AChatInfo::postNotResolved(*m_netClient, chat.chat());
}

void Resolver::logUnresolved() const
{
    for (ANetUserInfo* user = m_unresolvedUsers.first(); user; user = ResolveList<ANetUserInfo>::next(user))
        LOG(Log::EVT, "DVL::UI::Resolver[%p] user %lu not resolved", static_cast<const void*>(this), user->uid());
    for (AGuestInfo* guest = m_unresolvedGuests.first(); guest; guest = ResolveList<AGuestInfo>::next(guest))
        LOG(Log::EVT, "DVL::UI::Resolver[%p] guest %lu not resolved", static_cast<const void*>(this),
            guest->guestId());
    for (AChatInfo* chat = m_unresolvedChats.first(); chat; chat = ResolveList<AChatInfo>::next(chat))
        LOG(Log::EVT, "DVL::UI::Resolver[%p] chat %s not resolved", static_cast<const void*>(this),
            chat->chat().toLogString().c_str());
}

void Resolver::onResolved()
{
    ASSERT_ON(m_io);
    setFlag(kRequestPending, false);
    if (!m_netClient) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] resolve request completed, but client is inactive", static_cast<void*>(this));
        return;
    }
    LOG(Log::EVT, "DVL::UI::Resolver[%p] resolve request completed", static_cast<void*>(this));
    uint32_t remaining = 0;
    const uint32_t resolved = sweepResolved(remaining);
    const uint32_t givenUp = giveUpUndescribedChats();
    // The sweep counted the given-up chats as remaining. With five infos listed, three resolved
    // and one chat given up, remaining goes from 2 to 1.
    remaining -= givenUp;
    LOG(Log::EVT, "DVL::UI::Resolver[%p] %u objects resolved, remain %u", static_cast<void*>(this), resolved, remaining);
    if (remaining == 0 || resolved > 0 || givenUp > 0) {
        // Must be zero before postRunTasks, which does nothing while failures are counted.
        m_failures = 0;
        m_netClient->io_postIOIdle();
        LOG(Log::DBG, "DVL::UI::Resolver[%p] resolve proceses, post runTasks ...", static_cast<void*>(this));
        postRunTasks();
        return;
    }
    logUnresolved();
    onResolveFailed(1, "Zero objects was resolved");
}

void Resolver::onResolveFailed(uint32_t code, const std::string& text)
{
    ASSERT_ON(m_io);
    setFlag(kRequestPending, false);
    if (!m_netClient)
        return;
    // Without a connection the failure is not counted and no retry is armed.
    const bool established = m_netClient->isConnected();
    LOG(Log::FLT, "DVL::UI::Resolver[%p] failed code %u [%s] (client connected: %s)", static_cast<void*>(this), code,
        text.c_str(), established ? "YES" : "NO");
    if (!established)
        return;
    // With a limit of 3, the first two failures in a row each arm a retry and the third ends the
    // session. The count restarts at zero so that it does not block later runs.
    if (++m_failures >= m_timings.failureLimit) {
        m_failures = 0;
        m_netClient->io_postIOIdle();
        failSession(code, text);
        return;
    }
    armRetry();
}

void Resolver::armRetry()
{
    LOG(Log::DBG, "DVL::UI::Resolver[%p] setup retry timer in %u msec", static_cast<void*>(this),
        m_timings.retryDelayMs);
    cancelRetry();
    m_retry->timer.expires_after(std::chrono::milliseconds(m_timings.retryDelayMs));
    m_retry->armed = true;
    RefObj::Ptr<Resolver> self = retain(this);
    m_retry->timer.async_wait([self](const boost::system::error_code& error) {
        // A cancelled wait was replaced or called off: it starts nothing.
        if (error == boost::asio::error::operation_aborted)
            return;
        // Lowered before onRetry, because the request sent there may fail and arm the timer again.
        self->m_retry->armed = false;
        self->onRetry();
    });
}

// A wait that had already expired when it was cancelled can still arrive without
// operation_aborted, so the state is checked again here.
void Resolver::onRetry()
{
    // Only one request at a time: a retry finding one out sends nothing.
    if (!m_netClient || m_failures == 0 || isRequestPending()) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] ignore retry timer", static_cast<void*>(this));
        return;
    }
    LOG(Log::DBG, "DVL::UI::Resolver[%p] retry resolve", static_cast<void*>(this));
    // Goes straight to the request, since postRunTasks refuses to run while m_failures is above
    // zero.
    sendResolveRequest();
}

void Resolver::cancelRetry()
{
    if (!m_retry->armed)
        return;
    m_retry->armed = false;
    m_retry->timer.cancel();
}

} // namespace DVL::UI
