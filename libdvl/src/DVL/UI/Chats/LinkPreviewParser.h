#pragma once
// DVL::UI::LinkPreviewParser: the link preview of one link of an outgoing
// message, as its MsgPreProcessor keeps it. It loads the page once
// (OGMetaLoader, on the chat's network thread) or takes an earlier result
// (setMeta), and reports the end of its load, whether it found a preview
// or not, to its pre-processor on the UI thread.
//
// Thread: the constructor, load, setMeta, abandon, onResult and the flags
// on the UI thread of the chat's client; the load itself on the network
// thread. title, description and image are written on the network thread
// before the report is posted and are read on the UI thread once done is set.
// Ownership: reference counted; the pre-processor's map holds one reference,
// a load in progress and a posted report hold more. The pointer back to
// the pre-processor is plain: the pre-processor clears it when it stops
// listening.

#include "DVL/UI/Chats/OGMetaLoader.h"
#include "RefObj.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class MsgPreProcessor;
class NetClient;

class LinkPreviewParser : public OGMetaLoader
{
public:
    // A preview that loads on netClient's network thread and reports to
    // processor on the UI thread of clientNumber.
    LinkPreviewParser(NetClient& netClient, uint32_t clientNumber, MsgPreProcessor* processor);
    ~LinkPreviewParser() override;

    // Starts loading the link unless the preview already has a link (loaded,
    // loading or set): a preview loads at most once.
    void load(const std::string& link);
    // An earlier result: the preview is done without loading.
    void setMeta(const std::string& url, const std::string& title, const std::string& description,
                 const std::string& image);
    // The pre-processor gave up waiting: the load is ended, its result is
    // not used.
    void abandon();
    // The load ended (its report arrived on the UI thread).
    void onResult();

    MsgPreProcessor* processor;
    bool done = false;      // finished, with a preview or not
    bool wanted = true;     // the link is in the message's current list
    bool abandoned = false; // given up before it was done

protected:
    void onDone() override;
    void onFail() override;

private:
    void report();

    RefObj::Ptr<NetClient> m_netClient;
    const uint32_t m_clientNumber;
};

} // namespace DVL::UI
