/*
 * Brings the link previews of one pending message to an end and merges their results into its
 * application metadata. The constructor seeds m_parsers from records the message already has, and
 * setLinks starts the loads, arms the deadline and posts a completion check. Either checkCompleted
 * or onDeadline then leads to complete, which hands the object to the message store. A null m_chat
 * marks the end, by completion or cancel, and turns later checks into no-ops.
 */
#include "DVL/UI/Chats/MsgPreProcessor.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/AppMetaMgr.h"
#include "DVL/UI/Chats/ChatAction.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/LinkPreviewParser.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/UITimer.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {

std::string textOf(const Utils::SharedString& text)
{
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

} // namespace

// Calls its pre-processor once when the deadline passes, unless detached.
class MsgPreProcessor::Deadline : public UITimer
{
public:
    Deadline(NetClient& netClient, uint32_t clientNumber, MsgPreProcessor* owner)
        : UITimer(&netClient, clientNumber), m_owner(owner)
    {
        m_singleShot = true;
    }

    void detach()
    {
        // The owner goes first, so a tick that still arrives after this does nothing.
        m_owner = nullptr;
        stop();
    }

protected:
    bool onTick() override
    {
        if (m_owner) {
            // onDeadline drops this timer and hands the pre-processor to the store, which may let
            // go of it; this reference keeps it alive until the call returns.
            RefObj::Ptr<MsgPreProcessor> keep = retain(m_owner);
            keep->onDeadline();
        }
        return false;
    }

private:
    MsgPreProcessor* m_owner;
};

MsgPreProcessor::MsgPreProcessor(AChat* chat, AMessage* message)
    : m_chat(chat),
      m_message(retain(message)),
      m_netClient(retain(chat->netClient())),
      m_clientNumber(chat->persona()->clientNumber())
{
    LOG(Log::MA1, "DVL::UI::MsgPreProcessor[%p]::MsgPreProcessor(%p, %p)", static_cast<void*>(this),
        static_cast<void*>(chat), static_cast<void*>(message));
    // Previews the message already carries are done without loading.
    AppMetaMgr meta;
    meta.parse(Utils::EString(message->appMeta().c_str(), message->appMeta().length()));
    // This fills m_parsers only; m_urls stays empty until setLinks, and apply writes just the
    // links listed there.
    for (const AppMetaMgr::UrlInfo& record : meta.urls)
        getParser(record.url)->setMeta(record.url, record.title, record.description, record.img);
}

MsgPreProcessor::~MsgPreProcessor()
{
    LOG(Log::MA1, "DVL::UI::MsgPreProcessor[%p]::~MsgPreProcessor(%p, %p)", static_cast<void*>(this),
        static_cast<void*>(m_chat), static_cast<void*>(m_message.get()));
    stopDeadline();
    // The previews are reference counted and may outlive this object, so their plain back pointers
    // must not stay set.
    for (auto& [link, preview] : m_parsers)
        preview->processor = nullptr;
}

// The returned pointer is borrowed: m_parsers holds the reference, and entries are not removed
// while the pre-processor lives. Asking twice for one link gives the same preview.
LinkPreviewParser* MsgPreProcessor::getParser(const std::string& link)
{
    auto found = m_parsers.find(link);
    if (found == m_parsers.end())
        found = m_parsers.emplace(link, new LinkPreviewParser(*m_netClient, m_clientNumber, this)).first;
    return found->second.get();
}

void MsgPreProcessor::setLinks(const std::vector<std::string>& links)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // With [A, B] replaced by [B, C], A stays in the map with wanted false: it still holds up
    // checkCompleted, but apply no longer visits it.
    for (auto& [link, preview] : m_parsers)
        preview->wanted = false;
    m_urls = links;
    for (const std::string& link : m_urls) {
        LinkPreviewParser* preview = getParser(link);
        preview->wanted = true;
        preview->load(link);
    }
    armDeadline();
    // Covers an empty list and previews that are all done already, where no load would report.
    // Posting lets setLinks return before the store is called.
    if (AClient* client = m_netClient->client())
        client->safePostToUI([self = retain(this)] { self->checkCompleted(); });
}

void MsgPreProcessor::checkCompleted()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!m_chat)
        return;
    // Every preview ever started counts, wanted or not.
    for (const auto& [link, preview] : m_parsers) {
        // An abandoned preview counts as finished even though its load may still be running.
        if (!preview->done && !preview->abandoned) {
            LOG(Log::DBG, "DVL::UI::MsgPreProcessor[%p] url [%s] not ready", static_cast<void*>(this), link.c_str());
            return;
        }
    }
    complete();
}

void MsgPreProcessor::complete()
{
    LOG(Log::MA1, "DVL::UI::MsgPreProcessor[%p] for message %p completed", static_cast<void*>(this),
        static_cast<void*>(m_message.get()));
    stopDeadline();
    // Members are still used after this call, so the caller must hold a reference across it, as
    // the posted check and Deadline::onTick do.
    m_chat->messages().onPreProcessed(*this);
    m_chat = nullptr;
}

void MsgPreProcessor::apply()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    AppMetaMgr meta;
    for (const std::string& link : m_urls) {
        const LinkPreviewParser* preview = getParser(link);
        // A preview given up may still be loading: its fields are not ours.
        if (!preview->wanted || !preview->done || preview->abandoned || preview->page().title.empty())
            continue;
        const OGMetaParser& page = preview->page();
        meta.urls.push_back({preview->link(), page.title, page.description, page.image});
    }
    std::string result;
    meta.write(result);
    AMessage& message = *m_message;
    if (message.appMeta().length() != 0) {
        std::string merged = textOf(message.appMeta());
        AppMetaMgr::keepLinkPreviews(merged, Utils::EString(result));
        result = std::move(merged);
    }
    // The cast gives null when there is no active action or it is of another kind; the message is
    // then written directly.
    if (auto* action = dynamic_cast<ChatMessageAction*>(message.activeAction())) {
        // The message keeps its own until the action sends the new one.
        action->setAppMeta(result);
        return;
    }
    Utils::SharedString shared;
    if (!result.empty())
        shared.assign(result.data(), static_cast<int32_t>(result.size()));
    message.setAppMeta(shared);
}

void MsgPreProcessor::cancel()
{
    // Loads already running are not stopped here; they only lose their way back to this object.
    m_chat = nullptr;
    stopDeadline();
    for (auto& [link, preview] : m_parsers)
        preview->processor = nullptr;
}

void MsgPreProcessor::armDeadline()
{
    const uint32_t ms = OGMetaLoader::timings().processorDeadlineMs;
    if (ms == 0)
        return;
    if (!m_deadline)
        m_deadline = makeRef<Deadline>(*m_netClient, m_clientNumber, this);
    m_deadline->start(ms);
}

void MsgPreProcessor::stopDeadline()
{
    if (m_deadline) {
        m_deadline->detach();
        m_deadline.reset();
    }
}

void MsgPreProcessor::onDeadline()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!m_chat)
        return;
    LOG(Log::WRN, "DVL::UI::MsgPreProcessor[%p] for message %p: link previews not done in time, send without them",
        static_cast<void*>(this), static_cast<void*>(m_message.get()));
    // Finished previews keep their results: with two of three links done, only the third is
    // abandoned. complete is then called directly, since nothing is left to wait for.
    for (auto& [link, preview] : m_parsers)
        if (!preview->done)
            preview->abandon();
    complete();
}

} // namespace DVL::UI
