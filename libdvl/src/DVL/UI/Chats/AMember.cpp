/*
 * Keeps a member's typing deadline, uploads and last read message up to date. The chat sets mrs
 * first and then calls placeLRM(), which searches the loaded history once and afterwards only
 * advances the mark through tryMoveLRMDown(). Changes of the mark pass through moveLRM(), except
 * on message removal, and each one adjusts the reader counts of the messages involved.
 */
#include "DVL/UI/Chats/AMember.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/AUser.h"
#include "JSON/Object.h"
#include "Log/Log.h"
#include "Utils/Time.h"

#include <utility>

namespace DVL::UI {

std::atomic<uint32_t> AMember::s_live{0};

namespace {

uint32_t nowSeconds() { return static_cast<uint32_t>(Utils::msecSinceStart() / 1000); }

} // namespace

// ---- UploadInfo

void UploadInfo::fromJSON(const JSON::Object& json)
{
    static const std::string none;
    uuid = json.getString("uuid", none);
    size = json.getUInt64("size", 0);
    completed = json.getUInt64("completed", 0);
    expiry = json.getUInt("timeout", 0);
    // Turns a duration into a point in time: a timeout of 30 read at second 100 becomes 130. Zero
    // is left alone because it has its own meaning as an expiry.
    if (expiry != 0)
        expiry += nowSeconds();
    const std::string& status = json.getString("status", none);
    if (status == "pending")
        state = Pending;
    else if (status == "completed")
        state = Completed;
    else if (status == "failed")
        state = Failed;
    else
        LOG(Log::PNC, "DVL::UI unsuported upload info status [%s]", status.c_str());
}

// ---- AMember

AMember::AMember(AUser* user)
{
    m_user = user;
    s_live.fetch_add(1);
    LOG(Log::MA1, "DVL::UI::AMember[%p]::AMember()", static_cast<void*>(this));
}

AMember::~AMember()
{
    LOG(Log::MA1, "DVL::UI::AMember[%p]::~AMember()", static_cast<void*>(this));
    m_user.reset();
    s_live.fetch_sub(1);
}

uint64_t AMember::uid() const { return m_user ? m_user->uid() : 0; }

bool AMember::setTyping(uint32_t deadline)
{
    ASSERT_ON(m_thread);
    // Only the step from 0 counts as a start; a later deadline for a member already typing just
    // extends it and returns false.
    const bool started = m_typingDeadline == 0;
    m_typingDeadline = deadline;
    return started;
}

bool AMember::typingExpired(uint32_t now)
{
    ASSERT_ON(m_thread);
    // A member who isn't typing has deadline 0, which is never above now, so the answer is true
    // for that member too.
    if (m_typingDeadline > now)
        return false;
    m_typingDeadline = 0;
    return true;
}

bool AMember::updateUpload(UploadInfo& record)
{
    ASSERT_ON(m_thread);
    for (size_t i = 0; i < m_uploads.size(); ++i) {
        UploadInfo& entry = m_uploads[i];
        if (entry.uuid != record.uuid)
            continue;
        if (record.state == UploadInfo::Pending) {
            // A new expiry alone isn't reported as a change, though it is stored.
            const bool changed = entry.size != record.size || entry.completed != record.completed;
            entry.size = record.size;
            entry.completed = record.completed;
            entry.expiry = record.expiry;
            return changed;
        }
        // Finished: the caller reports the final sizes.
        record.size = entry.size;
        // With a stored size of 1000 and 400 completed, a Completed record returns 1000 of 1000
        // and a Failed one 400 of 1000. The entry must be read before removeUpload() overwrites
        // its slot.
        record.completed = record.state == UploadInfo::Completed ? entry.size : entry.completed;
        removeUpload(i);
        return true;
    }
    // The end of an upload that isn't listed changes nothing.
    if (record.state != UploadInfo::Pending)
        return false;
    m_uploads.push_back(record);
    return true;
}

void AMember::removeUpload(size_t index)
{
    ASSERT_ON(m_thread);
    if (index >= m_uploads.size())
        return;
    // Skips moving the last entry onto itself. After a removal the same index may hold another
    // upload, so a loop that removes must look at that index again.
    if (index + 1 != m_uploads.size())
        m_uploads[index] = std::move(m_uploads.back());
    m_uploads.pop_back();
}

} // namespace DVL::UI

// ---- read marks

namespace DVL::UI {

namespace {

// The neighbour of a loaded message with a larger (newer) or smaller id.
AMessage* neighbour(const AMessage* m, bool newer)
{
    // Compares ids on both sides, so callers needn't know which way next() runs.
    for (AMessage* n : {m->next(), m->previous()})
        if (n && (newer ? n->id() > m->id() : n->id() < m->id()))
            return n;
    return nullptr;
}

} // namespace

bool AMember::hasRead(const AMessage& message) const
{
    ASSERT_ON(m_thread);
    return message.id() <= mrs.value() || (m_user && message.senderUid() == m_user->uid());
}

void AMember::moveLRM(AMessage* message, AChat* chat)
{
    // m_lrm already names the new message when the old one is reported, so the handler sees the
    // new mark.
    if (AMessage* old = std::exchange(m_lrm, message)) {
        old->removeReader();
        chat->onMessageChanged(old, false);
    }
    if (message) {
        message->addReader();
        chat->onMessageChanged(message, false);
    }
}

bool AMember::setLRM(AMessage* message, AChat* chat)
{
    ASSERT_ON(m_thread);
    if (!hasRead(*message))
        return false;
    moveLRM(message, chat);
    return true;
}

void AMember::tryMoveLRMDown(AChat* chat)
{
    ASSERT_ON(m_thread);
    if (!m_lrm) {
        LOG(Log::PNC, "DVL::UI::AMember[%p]::tryMoveLRMDown lrm is NULL", static_cast<void*>(this));
        return;
    }
    AMessage* target = m_lrm;
    // Stops at the first unread message. With the mark on 10, mrs 12 and 11, 12 and 13 loaded, it
    // ends on 12, or on 13 if the member sent that one.
    for (AMessage* n = neighbour(target, true); n && hasRead(*n); n = neighbour(target, true))
        target = n;
    if (target != m_lrm)
        moveLRM(target, chat);
}

void AMember::placeLRM(AChat* chat)
{
    ASSERT_ON(m_thread);
    if (m_lrm) {
        tryMoveLRMDown(chat);
        return;
    }
    const ChatMessagesManager& history = chat->messages();
    AMessage* oldest = history.oldest();
    if (!oldest || !hasRead(*oldest))
        return; // the read mark lies before the loaded history
    // Searches from the newest end, so the member's own message is found even behind unread ones:
    // with mrs 12 and messages 10, 13 and own 14, the mark lands on 14. The loop ends because
    // oldest is known to be read.
    AMessage* m = history.newest();
    while (m != oldest && !hasRead(*m))
        m = neighbour(m, false);
    moveLRM(m, chat);
}

void AMember::onMessageRemoved(AMessage* message, AChat* chat)
{
    ASSERT_ON(m_thread);
    if (message != m_lrm)
        return;
    // The removed message no longer counts the member (a caller may still
    // hold it; it is no longer the chat's, so nothing is reported for it).
    // The mark goes to the next older loaded message that the member has
    // read, when there is one.
    message->removeReader();
    // neighbour() follows the message's history links, so this must be called while the message is
    // still in its segment.
    m_lrm = neighbour(message, false);
    while (m_lrm && !hasRead(*m_lrm))
        m_lrm = neighbour(m_lrm, false);
    if (m_lrm) {
        m_lrm->addReader();
        chat->onMessageChanged(m_lrm, false);
    }
}

} // namespace DVL::UI
