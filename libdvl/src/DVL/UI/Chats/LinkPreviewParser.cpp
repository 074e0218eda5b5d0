/*
 * Runs one link's page load and brings its end back to the UI thread. The loader's onDone and
 * onFail both go through report, which posts onResult; that sets done and lets the pre-processor
 * check whether it is complete. setMeta reaches the done state without a load or a report.
 */
#include "DVL/UI/Chats/LinkPreviewParser.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/MsgPreProcessor.h"
#include "DVL/UI/Client/NetClient.h"

namespace DVL::UI {

LinkPreviewParser::LinkPreviewParser(NetClient& netClient, uint32_t clientNumber, MsgPreProcessor* processor)
    : OGMetaLoader(netClient.io()), processor(processor), m_netClient(retain(&netClient)), m_clientNumber(clientNumber)
{
}

LinkPreviewParser::~LinkPreviewParser() = default;

void LinkPreviewParser::load(const std::string& link)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (this->link().empty())
        OGMetaLoader::load(link);
}

void LinkPreviewParser::setMeta(const std::string& url, const std::string& title, const std::string& description,
                                const std::string& image)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    setLink(url);
    m_page.title = title;
    m_page.description = description;
    m_page.image = image;
    done = true;
}

void LinkPreviewParser::abandon()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    abandoned = true;
    expire();
}

void LinkPreviewParser::onResult()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    done = true;
    if (processor) {
        // The counted reference keeps the pre-processor alive through checkCompleted, even if that
        // call drops the other references.
        RefObj::Ptr<MsgPreProcessor> keep = retain(processor);
        keep->checkCompleted();
    }
}

void LinkPreviewParser::onDone()
{
    OGMetaLoader::onDone();
    report();
}

void LinkPreviewParser::onFail()
{
    OGMetaLoader::onFail();
    report();
}

void LinkPreviewParser::report()
{
    // Once the client is gone nothing is posted, so done stays unset.
    if (!m_netClient->client())
        return;
    // Capturing self keeps this parser alive until the UI thread has run the posted call.
    m_netClient->uix_safePost2UI(m_clientNumber,
                                 [self = retain(this)](NetClient&, uint32_t) { self->onResult(); });
}

} // namespace DVL::UI
