// The chat model's extension points: the bridge's one chat-call plug-in
// (given up through its own release, once, when another one comes or the
// client closes) and a message's application data (one at a time, the
// replaced one destroyed and logged; the uploader's files matched to the
// attachment entries by position).

#include "UIHarness.h"

#include "DVL/UI/Attachments/AttachmentMeta.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/NCPlugin.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using DVL::UI::AMessage;
using DVL::UI::MessageInfo;

class CountedPlugin : public DVL::UI::NCPlugin
{
public:
    explicit CountedPlugin(int& released) : m_released(released) {}
    void release() override
    {
        ++m_released;
        delete this;
    }

private:
    int& m_released;
};

TEST(ChatPlugin, EachInstalledPluginIsReleasedOnce)
{
    uitest::Harness h;
    int first = 0, second = 0;
    h.onUI([&](uitest::TestClient& c) {
        c.netClient()->setChatCallPlugin(new CountedPlugin(first));
        c.netClient()->setChatCallPlugin(new CountedPlugin(second));
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
        c.netClient()->setChatCallPlugin(nullptr);
    });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

class CountedData : public DVL::UI::MsgAppData
{
public:
    explicit CountedData(int& gone) : m_gone(gone) {}
    ~CountedData() override { ++m_gone; }

private:
    int& m_gone;
};

TEST(MessageAppData, ReplacedDataIsDestroyedAndTheFilesMatchTheEntries)
{
    support::LogCapture log(Log::PNC);
    MessageInfo info;
    info.kind = MessageInfo::MESSAGE;
    info.text = "files";
    RefObj::Ptr<AMessage> m(new AMessage(info));
    int gone = 0;
    m->setAppData(std::make_unique<CountedData>(gone));
    EXPECT_TRUE(log.matching("Replace APP data").empty());
    m->setAppData(std::make_unique<DVL::UI::UploaderAppData>(DVL::UI::UploadFiles{{"/x/a.png", "/x/a.small.png"}}));
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(log.matching("Replace APP data for message").size(), 1u);
    // Two entries, one file: the second entry has no local paths.
    m->setMeta(Utils::SharedString(
        R"({"type":"attachment","atype":"image","items":[{"name":"a.png","status":"pending"},)"
        R"({"name":"b.png","status":"pending"}]})"));
    const DVL::UI::AttachmentMessage payload(*m);
    ASSERT_EQ(payload.items.size(), 2u);
    EXPECT_EQ(payload.items[0].localPath, "/x/a.png");
    EXPECT_EQ(payload.items[0].preview.localPath, "/x/a.small.png");
    EXPECT_EQ(payload.items[1].localPath, "");
    EXPECT_EQ(payload.items[1].preview.localPath, "");
}

} // namespace
