#pragma once
// DVL::UI::MsgPreProcessor: prepares one outgoing message whose text holds
// links. It keeps one link preview (LinkPreviewParser) per link, waits
// until every preview it ever started is done, then hands itself to the
// chat's message store (ChatMessagesManager::onPreProcessed), which calls
// apply to write the previews into the message's application meta as its
// "urls" list and sends the message. Meanwhile the store holds the message,
// and every later pending message of the chat, back.
//
//   auto* p = new MsgPreProcessor(chat, message);  // seeded from the app meta
//   p->setLinks(links);                            // loads; completion posted
//
// Previews already in the message's application meta are taken over
// without loading. Each load ends by itself (its own deadline); should the
// previews still not be done after the pre-processor's deadline
// (OGMetaLoader::Timings::processorDeadlineMs from the last setLinks), the
// ones missing count as failed and the message goes on without them.
//
// Thread: the UI thread of the chat's client; the page loads on the
// network thread report here.
// Ownership: reference counted; the store's list holds the reference the
// pre-processor was created with, a posted completion check one more. The
// previews hold only plain pointers back, cleared by cancel and the
// destructor; the chat pointer is plain and cleared on completion or cancel.

#include "RefObj.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace DVL::UI {

class AChat;
class AMessage;
class LinkPreviewParser;
class NetClient;

class MsgPreProcessor : public RefObj
{
public:
    MsgPreProcessor(AChat* chat, AMessage* message);
    ~MsgPreProcessor() override;
    MsgPreProcessor(const MsgPreProcessor&) = delete;
    MsgPreProcessor& operator=(const MsgPreProcessor&) = delete;

    // The message's links (distinct, in text order); starts the previews not
    // known yet and posts a completion check. Called again for an edited
    // text: the new list replaces the old one.
    void setLinks(const std::vector<std::string>& links);
    // Hands the pre-processor to the store once every preview is done.
    void checkCompleted();
    // Writes the wanted previews that have a title into the message's
    // application meta, or into its running send action.
    void apply();
    // Stops listening: the store hears nothing more.
    void cancel();
    // The preview of a link, made when missing.
    LinkPreviewParser* getParser(const std::string& link);

    AMessage* message() const noexcept { return m_message.get(); }
    const std::vector<std::string>& links() const noexcept { return m_urls; }
    bool isCancelled() const noexcept { return m_chat == nullptr; }
    NetClient& netClient() const noexcept { return *m_netClient; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }

    // The store's list.
    MsgPreProcessor* prev = nullptr;
    MsgPreProcessor* next = nullptr;

private:
    class Deadline;

    void armDeadline();
    void stopDeadline();
    void onDeadline();
    void complete();

    AChat* m_chat;
    RefObj::Ptr<AMessage> m_message;
    RefObj::Ptr<NetClient> m_netClient;
    const uint32_t m_clientNumber;
    std::map<std::string, RefObj::Ptr<LinkPreviewParser>> m_parsers;
    std::vector<std::string> m_urls;
    RefObj::Ptr<Deadline> m_deadline;
};

} // namespace DVL::UI
