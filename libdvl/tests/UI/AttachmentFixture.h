#pragma once
// A chat without a service for the attachment tests: messages with files go
// through AChat::sendMessage as the application sends them (the transaction
// stays queued, the chat never opens), the uploader is the one the client
// filed for the message, and the client's uploader hooks and the chat's
// message hooks are recorded.

#include "UIHarness.h"

#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "DVL/UI/Chats/TransactionAction.h"
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "support/StoragePeer.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace attachtest {

using DVL::UI::AChat;
using DVL::UI::AMessage;
using DVL::UI::AttachmentUploader;
using DVL::UI::SendMessageRequest;

inline std::string textOf(const Utils::SharedString& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

// Never loads or opens anything at the (absent) service.
class OfflineChat : public AChat
{
public:
    using AChat::AChat;

    uint32_t coreLoadChat(uint32_t, uint64_t, const std::string&, uint32_t number) override { return number; }
    DVL::BaseChat* coreGetChat() override { return nullptr; }
    uint32_t coreLoadHistoryPage(uint64_t, uint32_t, int32_t, uint32_t number) override { return number; }
    uint32_t coreSyncChannelHistory(uint64_t, uint32_t number) override { return number; }
    void coreSendReadStatus(uint64_t) override {}
    void onMessageChanged(AMessage* m, bool) override { trace.push_back("changed " + textOf(m->meta())); }
    void onNewMessage(AMessage* m, bool) override { trace.push_back("new " + textOf(m->text())); }
    void onMessageRemoved(AMessage* m) override { trace.push_back("removed " + textOf(m->text())); }

    std::vector<std::string> trace;
};

class AttachmentFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.onUI([&](uitest::TestClient& client) {
            DVL::UI::APersona* persona = client.mainPersona();
            persona->setChannel(0);
            persona->setReady();
            RefObj::Ptr<DVL::UI::AChatInfo> info(new DVL::UI::AChatInfo(
                DVL::UserChatID{ZWT::ChatID(0x1000000000000E07ull, 2), persona->account()}, 2));
            info->uiRecord().members[persona->account()] = {};
            chat.attach(new OfflineChat(info.get(), persona));
            chat->initMembers();
        });
    }
    void TearDown() override
    {
        h.onUI([&](uitest::TestClient& client) {
            client.uploaders().clear();
            for (auto& uploader : m_uploaders)
                uploader->stop();
            m_uploaders.clear();
            chat.reset();
        });
        h.drainUI();
    }

    // Sends the request on the UI thread; the message and its uploader (a
    // reference the test holds). then runs in the same UI step, before
    // anything the uploader posted.
    std::pair<AMessage*, AttachmentUploader*> send(
        SendMessageRequest& request, const std::function<void(AMessage*, AttachmentUploader*)>& then = nullptr)
    {
        std::pair<AMessage*, AttachmentUploader*> out{};
        h.onUI([&](uitest::TestClient&) {
            out.first = chat->sendMessage(request);
            out.second = out.first ? chat->netClient()->findUploader(0, out.first->id()) : nullptr;
            if (out.second)
                m_uploaders.push_back(retain(out.second));
            if (then)
                then(out.first, out.second);
        });
        return out;
    }

    // Runs fn on the UI thread.
    template <class Fn>
    auto onUI(Fn fn)
    {
        return h.ui().run(fn);
    }

    // The client's uploader hooks so far (UI thread).
    std::vector<std::string> hooks()
    {
        return onUI([&] { return h.client().hooks; });
    }
    bool hooked(const std::string& line)
    {
        return support::waitUntil([&] {
            const std::vector<std::string> now = hooks();
            return std::find(now.begin(), now.end(), line) != now.end();
        });
    }

    // The message's meta as a JSON object.
    static std::unique_ptr<JSON::Object> metaOf(const AMessage& m)
    {
        auto object = std::make_unique<JSON::Object>();
        object->tryParse(Utils::EString(textOf(m.meta())), "meta");
        return object;
    }
    static const JSON::Object& item(const JSON::Object& meta, size_t index)
    {
        const JSON::Entry* e = meta.safeArray("items").at(index);
        return e && e->type() == JSON::TypeObject ? static_cast<const JSON::Object&>(*e) : JSON::Object::dummy;
    }

    uitest::Harness h;
    RefObj::Ptr<OfflineChat> chat;
    std::vector<RefObj::Ptr<AttachmentUploader>> m_uploaders;
    support::TempDir dir;
};

// An attachment fixture with the storage stand-in, one per test suite; its
// request log is skipped up to each test's start.
class StorageFixture : public AttachmentFixture
{
protected:
    static void SetUpTestSuite() { s_peer = new support::StoragePeer; }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override
    {
        AttachmentFixture::SetUp();
        peer().skipAll();
    }
    static support::StoragePeer& peer() { return *s_peer; }

private:
    inline static support::StoragePeer* s_peer = nullptr;
};

} // namespace attachtest
