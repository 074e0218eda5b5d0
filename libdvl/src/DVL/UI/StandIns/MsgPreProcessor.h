#pragma once
// DVL::UI::MsgPreProcessor: turns the links of an outgoing message into
// link previews before the message goes out; the chat's store holds the
// message (and every later pending one) back until it is done.
// DVL::AppMetaMgr: the link previews of a message's app meta.
//
// Until link previews are built this loads nothing: a pre-processor is
// done on its chat's next UI turn (or when a test says so) and writes no
// preview; the app meta keeps what it has.
//
// Thread: UI thread. Ownership: reference counted; the chat's store holds
// each pre-processor in its list, the posted completion one more.

#include "RefObj.h"

#include <string>
#include <vector>

namespace DVL {

struct AppMetaMgr
{
    // The new app meta with the old one's link previews (the old app meta
    // when the new one is empty).
    static std::string keepLinkPreviews(const std::string& appMeta, const std::string& oldAppMeta);
    // The app meta without link previews.
    static std::string dropLinkPreviews(const std::string& appMeta);
};

} // namespace DVL

namespace DVL::UI {

class AChat;
class AMessage;

class MsgPreProcessor : public RefObj
{
public:
    MsgPreProcessor(AChat* chat, AMessage* message);
    ~MsgPreProcessor() override;

    // The links to preview; starts the work.
    void setLinks(const std::vector<std::string>& links);
    // Stops; the store hears nothing more.
    void cancel();
    // Writes the previews into the message.
    void apply();
    // Tells the chat's store that the previews are done.
    void finish();

    AMessage* message() const noexcept { return m_message.get(); }
    const std::vector<std::string>& links() const noexcept { return m_links; }
    bool isCancelled() const noexcept { return m_chat == nullptr; }

    // Whether a pre-processor is done on its chat's next UI turn by itself
    // (true) or only when finish() is called.
    static void setAutoFinish(bool on) noexcept;

    // The store's list.
    MsgPreProcessor* prev = nullptr;
    MsgPreProcessor* next = nullptr;

private:
    AChat* m_chat;
    RefObj::Ptr<AMessage> m_message;
    std::vector<std::string> m_links;
    bool m_posted = false;
};

} // namespace DVL::UI
