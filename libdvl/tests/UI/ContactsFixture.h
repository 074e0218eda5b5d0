#pragma once
// A client model connected to the service stand-in whose main persona has
// a contacts list (recording its hooks), a groups manager (recording its
// hooks) and an account information with a block list: the fixture of the
// contacts, groups and block-list tests.
#include "UIHarness.h"

#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/BlockList.h"
#include "DVL/UI/Contacts/GroupsManager.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace contactstest {

using DVL::UI::AContact;
using DVL::UI::AContactsList;
using DVL::UI::ContactsArray;
using DVL::UI::NetClient;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;

constexpr uint64_t kMe = 1001;

// What a model object reported, under a lock (the tests read it from their
// own thread).
class Notes
{
public:
    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back(what);
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_notes, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_notes;
};

class SyncList : public AContactsList, public Notes
{
public:
    using AContactsList::AContactsList;

    void onContactAdded(AContact* c) override { note("added " + c->displayName()); }
    void onContactChanged(AContact* c) override { note("changed " + c->displayName()); }
    void onContactRemoved(AContact* c) override { note("removed " + c->displayName()); }
    void onContactsReady() override { note("ready"); }
    void onContactActionFailed(AContact* c, const char* action, uint32_t code, const std::string& text) override
    {
        note(std::string("failed ") + action + " " + std::to_string(code) + " " + text);
    }
};

class RecordingGroups : public DVL::UI::GroupsManager, public Notes
{
public:
    using GroupsManager::GroupsManager;
    void onListsChanged() override { note("lists"); }
    void onGroupUpdated(DVL::UI::GroupInfo* g) override { note("updated " + std::to_string(g->groupId)); }
    void onRequestFailed(uint32_t, const DVL::Error2* error) override;
    void onRequestCompleted(uint32_t, uint64_t id) override { note("completed " + std::to_string(id)); }
};

class SyncPersona : public uitest::TestPersona
{
public:
    using TestPersona::TestPersona;

protected:
    AContactsList* createContactsList() override { return new SyncList(netClient(), clientNumber()); }
    DVL::UI::GroupsManager* createGroupsManager() override { return new RecordingGroups(this); }
};

class RecordingBlockList : public DVL::UI::BlockList, public Notes
{
public:
    using BlockList::BlockList;
    void onBlockListChanged() override { note("changed"); }
    void onRequestResult(uint32_t number, const DVL::Error2* error) override;
};

class BlockingInfo : public DVL::UI::AccountInfo
{
public:
    using AccountInfo::AccountInfo;

protected:
    DVL::UI::BlockList* createBlockList(uint64_t account) override
    {
        return new RecordingBlockList(netClient(), clientNumber(), account);
    }
};

TestClient::ModelFactories contactsModel();
// name(key/contact id), ... of the list's contacts in order, the
// persona's own contact left out (UI thread).
std::string listed(const ContactsArray& contacts);
// A JSON text on one line (control commands are one line each).
std::string oneLine(std::string text);

class ContactsFixture : public ::testing::Test
{
protected:
    ContactsFixture() { peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})"); }
    // A failed test shows what the stand-in logged.
    void TearDown() override;

    // Connects with the contacts option; returns once the client is ready.
    void connect();
    SyncList& list() { return static_cast<SyncList&>(*h.client().mainPersona()->contactsList()); }
    RecordingGroups& groups() { return static_cast<RecordingGroups&>(*h.client().mainPersona()->groups()); }
    RecordingBlockList& blockList();
    std::string listedNow();
    bool synced();
    const JSON::Object& nextSync() { return peer.waitFor(ServicePeer::event("contacts_sync")); }

    ServicePeer peer;
    Harness h{nullptr, contactsModel()};
};

} // namespace contactstest
