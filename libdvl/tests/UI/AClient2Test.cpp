// The second client on real NET, UI and second-client threads: attached and
// detached at the barrier again and again while the resolver keeps
// handing chat infos to it; refused (never hanging) on the network thread,
// with the network loop stopped or not running; its personas, readiness,
// active chat and download records.

#include "UIHarness.h"

#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Client/C2Persona.h"
#include "DVL/UI/Client/PersonaProfile.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Exception.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using DVL::UI::AChat;
using DVL::UI::AChatInfo;
using DVL::UI::AClient2;
using DVL::UI::C2Persona;
using DVL::UI::NetClient;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;

constexpr uint64_t kMe = 1001;
// Kind nibble 3: a conference chat.
const ZWT::ChatID kConf(0x3000000000000005u, 0x55);
const ZWT::ChatID kGroup(0x1000000000000001u, 0x77);

class Persona2 : public C2Persona
{
public:
    using C2Persona::C2Persona;
    std::atomic<int>* made = nullptr;
    bool makeChats = true;

    AChat* createConfChat(AChatInfo* info) override
    {
        if (made)
            ++*made;
        return makeChats ? new AChat(info, this) : nullptr;
    }
};

// The application's second client, on a thread of its own.
class Client2 : public AClient2
{
public:
    Client2(NetClient* nc, support::LoopThread& thread) : AClient2(nc), m_thread(thread) {}
    void postToUI(std::function<void()> fn) override { m_thread.post(std::move(fn)); }
    C2Persona* createPersona(uint64_t account) override
    {
        auto* persona = new Persona2(netClient(), account, id());
        persona->made = &confChats;
        return persona;
    }
    void onClientReady() override { ++readyCalls; }
    void onDownloaderChanged(const DownloadKey& key) override { changed.push_back(key.messageId); }
    void onDownloaderFinished(const DownloadKey& key) override { finished.push_back(key.messageId); }
    void onUploaderEvent(DVL::UI::AttachmentUploader& uploader, UploaderEvent event, uint64_t value) override
    {
        uploads.push_back(std::to_string(uploader.key()) + ":" + std::to_string(static_cast<int>(event)) + ":" +
                          std::to_string(value));
    }

    std::atomic<int> confChats{0};
    std::atomic<int> readyCalls{0};
    std::vector<uint64_t> changed, finished;
    std::vector<std::string> uploads;

private:
    support::LoopThread& m_thread;
};

class SecondClient : public ::testing::Test
{
protected:
    SecondClient() { uitest::fillPacketTables(); }

    void connect()
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        peer.command(R"({"cmd":"directory_chat","chat":")" + kConf.toHex() +
                     R"(","title":"Conf","version":2,"members":[1001,2002]})");
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
    }
    NetClient* bridge() { return h.client().netClient(); }

    std::unique_ptr<Client2> make()
    {
        return c2.run([&] {
            auto client = std::make_unique<Client2>(bridge(), c2);
            client->init();
            return client;
        });
    }
    void drop(std::unique_ptr<Client2>& client)
    {
        c2.run([&] {
            client->destroy();
            client.reset();
        });
    }

    ServicePeer peer;
    Harness h;
    support::LoopThread c2{"C2"};
};

TEST_F(SecondClient, AttachesAndDetachesWhileChatInfosFlow)
{
    connect();
    bridge()->setConferenceTargets(0x3);
    // The resolver's side: the conference chat's info, resolved and handed
    // to the UI clients over and over, as every change of it does.
    std::atomic<bool> pumping{true};
    std::atomic<int> pumped{0};
    std::thread pump([&] {
        while (pumping.load()) {
            h.net().run([&] {
                DVL::UI::Resolver* resolver = bridge()->getResolver(kMe);
                AChatInfo* info = resolver->getChatInfo(DVL::UserChatID{kConf, kMe}, 0, false);
                if (info && !info->isResolved() && !resolver->isRequestPending())
                    resolver->sendResolveRequest();
                if (info && info->isResolved()) {
                    info->unlock();
                    info->syncUI2(resolver);
                    ++pumped;
                }
            });
        }
    });
    ASSERT_TRUE(support::waitUntil([&] { return pumped.load() > 0; }));
    uint32_t lastId = 0;
    for (int round = 0; round < 40; ++round) {
        std::unique_ptr<Client2> client = make();
        EXPECT_GT(client->id(), lastId);
        lastId = client->id();
        EXPECT_TRUE(bridge()->hasClient2(client->id()));
        if (round % 4 == 0) { // now and then, until the infos reached it
            ASSERT_TRUE(support::waitUntil([&] { return client->confChats.load() > 0; })) << round;
        }
        drop(client);
        EXPECT_FALSE(bridge()->hasClient2(lastId));
    }

    // The last one stays: the main account is ready, so it becomes ready
    // once, and its conference chat is the one made for the info.
    std::unique_ptr<Client2> client = make();
    ASSERT_TRUE(support::waitUntil([&] { return client->readyCalls.load() == 1 && client->confChats.load() > 0; }));
    pumping = false;
    pump.join();
    c2.run([&] {
        EXPECT_TRUE(client->isReady());
        AChat* chat = client->findChat(DVL::UserChatID{kConf, kMe});
        ASSERT_NE(chat, nullptr);
        EXPECT_EQ(chat, client->getConfChat(DVL::UserChatID{kConf, kMe}));
        client->onChannelReady(kMe, 0); // later calls change nothing
    });
    c2.run([] {});
    EXPECT_EQ(client->readyCalls.load(), 1);
    drop(client);
}

TEST_F(SecondClient, RefusedWhereItWouldHang)
{
    std::unique_ptr<Client2> client;
    // On the network thread: the attach step could never run.
    const std::string onNet = h.net().run([&] {
        client = std::make_unique<Client2>(bridge(), c2);
        EXPECT_EQ(client->id(), 1u); // the first second client of the process
        try {
            client->init();
        } catch (const Exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    });
    EXPECT_EQ(onNet, "DVL::UI::AClient2 1 can't attach on the network thread");
    EXPECT_FALSE(bridge()->hasClient2(1));
    c2.run([&] { client.reset(); });

    // A bridge whose network loop is stopped, or not running at all.
    boost::asio::io_context stopped, idle;
    stopped.stop();
    for (boost::asio::io_context* io : {&stopped, &idle}) {
        RefObj::Ptr<TestClient> app;
        h.ui().run([&] { app.attach(new TestClient(*io, h.ui())); });
        std::string error = c2.run([&] {
            client = std::make_unique<Client2>(app->netClient(), c2);
            client->setAttachTimeout(std::chrono::milliseconds(50));
            try {
                client->init();
            } catch (const Exception& e) {
                return std::string(e.what());
            }
            return std::string("no error");
        });
        const std::string id = std::to_string(client->id());
        if (io == &stopped) {
            EXPECT_EQ(error, "DVL::UI::AClient2 " + id + " can't attach: the network loop is stopped");
        } else {
            EXPECT_EQ(error, "DVL::UI::AClient2 " + id + " can't attach: the network loop did not answer in 50 ms");
            // The late step finds the meeting called off and attaches nothing.
            io->poll();
            EXPECT_EQ(app->netClient()->client2(), nullptr);
            io->stop();
        }
        c2.run([&] { client.reset(); });
        h.ui().run([&] {
            app->destroy();
            app.reset();
        });
    }
}

TEST_F(SecondClient, PersonasAndReadiness)
{
    std::unique_ptr<Client2> client = make();
    support::LogCapture log(Log::WRN | Log::DBG | Log::INF);
    c2.run([&] {
        C2Persona* main = client->mainPersona();
        EXPECT_EQ(client->findPersona(0), main);
        C2Persona* other = client->getPersona(5005);
        EXPECT_EQ(client->getPersona(5005), other);
        EXPECT_EQ(client->personas(), (std::vector<C2Persona*>{main, other}));

        client->onPersonaChannel(5005, 2);
        client->onPersonaChannel(5005, 3);
        EXPECT_EQ(other->channel(), 2);

        client->onChannelReady(5005, 2); // the main persona is not ready yet
        EXPECT_FALSE(client->isReady());
        client->onPersonaChannel(6006, 4); // a channel, not ready: it counts
        client->onChannelReady(0, 0);
        EXPECT_FALSE(client->isReady());
        client->onChannelReady(6006, 4);
        EXPECT_TRUE(client->isReady());
        client->onChannelReady(6006, 4);
        EXPECT_EQ(client->readyCalls.load(), 1);

        client->onDisconnected();
        EXPECT_FALSE(client->isReady());
        EXPECT_FALSE(other->isReady());
        EXPECT_EQ(other->channel(), -1);
    });
    char warning[128];
    std::snprintf(warning, sizeof warning, "DVL::UI::Persona[%p] 5005 already started with channel 2 (new 3)",
                  static_cast<void*>(client->findPersona(5005)));
    EXPECT_THAT(log.lines(), testing::Contains(std::string("WRN ") + warning));
    EXPECT_THAT(log.lines(), testing::Contains("DBG DVL::UI main persona is not ready"));
    EXPECT_THAT(log.lines(), testing::Contains("DBG DVL::UI persona 6006 is not ready"));
    EXPECT_EQ(log.matching("client2 become ready").size(), 1u);
    drop(client);
}

// A failed profile load of a second-client persona is tried again on the
// second client's thread, where the persona lives.
TEST_F(SecondClient, ProfileRetryRunsOnTheSecondClientThread)
{
    h.onUI([&](TestClient& c) {
        DVL::UI::ClientTimings timings;
        timings.profileRetryFirstMs = 20;
        c.setTimings(timings);
    });
    std::unique_ptr<Client2> client = make();
    const auto inFlight = [&] {
        return c2.run([&] {
            return (client->findPersona(5005)->profile()->flags() & DVL::UI::PersonaProfile::LOAD_IN_FLIGHT) != 0;
        });
    };
    c2.run([&] {
        client->getPersona(5005);
        client->onPersonaChannel(5005, 2); // sends the first load
        DVL::UI::PersonaProfile* profile = client->findPersona(5005)->profile();
        ASSERT_NE(profile->flags() & DVL::UI::PersonaProfile::LOAD_IN_FLIGHT, 0u);
        profile->onLoadFailed();
        EXPECT_EQ(profile->failedLoads(), 1u);
    });
    ASSERT_TRUE(support::waitUntil(inFlight)); // the retry sent the load again
    drop(client);
}

TEST_F(SecondClient, ActiveChatConferenceChatsUploadsAndDownloads)
{
    std::unique_ptr<Client2> client = make();
    support::LogCapture log(Log::PNC | Log::WRN);
    c2.run([&] {
        const DVL::UserChatID group{kGroup, 0};
        AChat* chat = client->openChat(group);
        EXPECT_EQ(client->openChat(group), chat);
        EXPECT_EQ(client->findChat(group), chat);
        const DVL::UserChatID other{ZWT::ChatID(0x1000000000000002u, 1), 0};
        AChat* second = client->openChat(other);
        EXPECT_NE(second, nullptr);
        EXPECT_EQ(client->findChat(group), nullptr);
        client->closeActiveChat();
        EXPECT_EQ(client->activeChat(), nullptr);

        // A conference chat of an account without a persona: none made.
        EXPECT_EQ(client->findChat(DVL::UserChatID{kConf, 7007}), nullptr);
        EXPECT_EQ(client->findPersona(7007), nullptr);
        // A factory that makes no chat: logged, nothing kept.
        auto* persona = static_cast<Persona2*>(client->mainPersona());
        persona->makeChats = false;
        RefObj::Ptr<AChatInfo> info(new AChatInfo(DVL::UserChatID{kConf, 0}, 4));
        client->onConfChatInfo(info.get());
        EXPECT_EQ(client->findChat(DVL::UserChatID{kConf, 0}), nullptr);
        // An info for a chat that is not the active one.
        RefObj::Ptr<AChatInfo> stray(new AChatInfo(group, 2));
        client->onConfChatInfo(stray.get());

        // The bridge routes the events of the client's uploaders to it.
        using DVL::UI::AttachmentUploader;
        RefObj::Ptr<AttachmentUploader> upload(new uitest::KeyedUploader(client->id(), 42));
        bridge()->addUploader(*upload);
        EXPECT_EQ(bridge()->findUploader(client->id(), 42), upload.get());
        bridge()->notifyUploadProgress(*upload, 7);
        bridge()->notifyUploadFailed(*upload, 5, 0, "no");
        bridge()->notifyUploaderFinished(*upload);
        bridge()->notifyUploaderFinished(*upload); // no longer there: no event
        EXPECT_EQ(bridge()->findUploader(client->id(), 42), nullptr);
        EXPECT_EQ(client->uploads, (std::vector<std::string>{"42:2:7", "42:3:5", "42:4:0"}));
        RefObj::Ptr<AttachmentUploader> pending(new uitest::KeyedUploader(client->id(), 43));
        bridge()->addUploader(*pending);

        using Key = AClient2::DownloadKey;
        client->onDownloaderProgress(Key{10, 0}, 5, 100);
        client->onDownloaderFailed(Key{11, 1});
        client->onDownloaderStatus(Key{12, 0}, 2, 77);
        client->onDownloaderStatus(Key{10, 0}, 3, 0);
        client->onDownloaderStatus(Key{99, 0}, 5, 0); // no record: finished all the same
        EXPECT_EQ(client->findDownloadRecord(10, 0), nullptr);
        ASSERT_NE(client->findDownloadRecord(11, 1), nullptr);
        EXPECT_EQ(client->findDownloadRecord(11, 1)->status, 4u);
        ASSERT_NE(client->findDownloadRecord(12, 0), nullptr);
        EXPECT_EQ(client->findDownloadRecord(12, 0)->first, 77u);
        EXPECT_EQ(client->changed, (std::vector<uint64_t>{10, 11}));
        EXPECT_EQ(client->finished, (std::vector<uint64_t>{10, 99}));
    });
    const std::string conf = DVL::UserChatID{kConf, 0}.toLogString();
    EXPECT_THAT(log.lines(), testing::Contains("PNC DVL::UI unable create conference chat " + conf));
    EXPECT_THAT(log.lines(), testing::Contains("WRN DVL::UI ignore info for chat " +
                                               DVL::UserChatID{kGroup, 0}.toLogString() +
                                               ", active chat is NULL"));
    drop(client); // aborts and drops the uploader still in its map

}

} // namespace
