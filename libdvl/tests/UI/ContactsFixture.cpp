/*
 * Supplies the models, text helpers and waiting steps the contacts tests share. The factories make
 * connect() bring up a client whose persona and block list record their hooks as notes. Model
 * state is read inside onUI and handed back as plain values, so a test thread can poll it.
 */
#include "ContactsFixture.h"

#include "DVL/Error.h"

#include <cstdio>
#include <cstdlib>

namespace contactstest {

void RecordingGroups::onRequestFailed(uint32_t, const DVL::Error2* error)
{
    note("failed " + std::to_string(error->code) + " " + error->message);
}

void RecordingBlockList::onRequestResult(uint32_t number, const DVL::Error2* error)
{
    // A null error means success; kind 2 with code 5 gives "result error 2/5".
    note(error ? "result error " + std::to_string(error->kind) + "/" + std::to_string(error->code) : "result ok");
}

TestClient::ModelFactories contactsModel()
{
    TestClient::ModelFactories models;
    models.persona = [](NetClient& nc, uint64_t account) { return new SyncPersona(nc, account); };
    models.accountInfo = [](NetClient& nc) { return new BlockingInfo(nc, 0); };
    return models;
}

std::string listed(const ContactsArray& contacts)
{
    std::string out;
    // A contact Bob with key 5 and contact id 20 reads "Bob(5/20)".
    for (const ContactsArray::Entry& e : contacts)
        if (e.contact->getKey() != kMe)
            out += (out.empty() ? "" : ", ") + e.contact->displayName() + "(" + std::to_string(e.contact->getKey()) + "/" +
               std::to_string(e.contact->addressBook.contactId) + ")";
    return out;
}

std::string oneLine(std::string text)
{
    std::erase(text, '\n');
    return text;
}

void ContactsFixture::TearDown()
{
    // Needs both a failure and the variable set, whatever its value.
    if (HasFailure() && getenv("CONTACTS_PEER_LOG"))
        std::fprintf(stderr, "service stand-in:\n%s\n", peer.output().c_str());
}

void ContactsFixture::connect()
{
    h.onUI([&](TestClient& c) {
        DVL::UI::ConnectionSettings s = Harness::settings(peer.port());
        s.options |= 0x8; // contacts
        c.connect(s, true);
    });
    // A failed assertion leaves only this method; the calling test runs on.
    ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
}

RecordingBlockList& ContactsFixture::blockList()
{
    // The unchecked cast holds because contactsModel() installs BlockingInfo, which creates this
    // type.
    return static_cast<RecordingBlockList&>(*h.client().mainPersona()->accountInfo()->blockList());
}

std::string ContactsFixture::listedNow()
{
    std::string out;
    h.onUI([&](TestClient&) { out = listed(list().contacts()); });
    return out;
}

bool ContactsFixture::synced()
{
    bool done = false;
    h.onUI([&](TestClient&) { done = list().isSynced(); });
    return done;
}

} // namespace contactstest
