/*
 * Turns a filter's search state into a suggestions request and carries the answer back to that
 * filter. The packet is built in the constructor, the answer is decoded on the network thread, and
 * a posted step delivers it on the UI thread. References to the filter and the client travel with
 * each step, which checks again that both are still in use before it calls the filter.
 */
#include "DVL/UI/Contacts/Suggestions.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContactsFilter.h"
#include "Log/Log.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL::UI {

namespace {

ZWT::PKT::ContactCmd* suggestionsPacket(const AContactsFilter& filter)
{
    const uint32_t flags = filter.flags();
    const std::string& text = filter.searchText();
    const std::string& number = filter.numberText();
    auto* packet = new ZWT::PKT::ContactCmd(2, text.size() + number.size() + 16,
                                            static_cast<uint32_t>(text.size() + number.size() + 32));
    uint16_t options = 0;
    if (flags & AContactsFilter::HIDE_GROUP_CONTACTS)
        options |= 1;
    if (flags & AContactsFilter::ONLY_GROUP_CONTACTS)
        options |= 2;
    const uint32_t mode = filter.mode();
    // Short text is not sent: "ab" is left out, "abc" goes. The length counts bytes, not
    // characters.
    if ((flags & AContactsFilter::TEXT_SUGGESTIONS) && (mode == 1 || mode == 3) && text.size() > 2)
        packet->addString(15, text);
    // Both number flags must be set and the number must have at least five characters, so "1234"
    // is left out and "12345" goes.
    if ((flags & AContactsFilter::NUMBER_SUGGESTIONS) && (flags & AContactsFilter::NUMBER_SEARCH) &&
        number.size() > 4) {
        packet->addString(71, ((flags & AContactsFilter::PLUS_FIRST) ? "+" : "") + number);
        if (flags & AContactsFilter::NUMBER_SUGGESTION_OPTION)
            options |= 4;
    }
    // Written last, because the number branch above can still add option 4.
    packet->setFixed<uint16_t>(2, options);
    return packet;
}

} // namespace

DVLSuggestionsRequest::DVLSuggestionsRequest(AContactsFilter& filter)
    : AccountRequest("Suggestions", filter.client(), suggestionsPacket(filter), filter.personaAccount(),
                     filter.clientNumber()),
      m_filter(&filter), m_text(filter.searchText())
{
    // The smart pointer member takes over a reference without adding one, so this supplies it.
    filter.addRef();
}

// The request ends on the network thread, and its reference may be the
// filter's last one: the filter, its timer and its contacts belong to the UI
// thread, so the reference is handed back there (while the client lives).
DVLSuggestionsRequest::~DVLSuggestionsRequest()
{
    if (m_filter && !ASIO::onThreadOf(netClient().uiThread(clientNumber())))
        netClient().postUI(clientNumber(), [filter = std::move(m_filter)] {});
}

void DVLSuggestionsRequest::onOk(ZWT::PKT::Ok& packet)
{
    if (!netClient().isAlive(clientNumber()))
        return;
    RefObj::Ptr<DvlSuggestionsResponseInfo> response(new DvlSuggestionsResponseInfo(*m_filter, m_text));
    // The loop has no step of its own: reading a record or skipping an entry moves the reader on.
    for (ZWT::KVReader reader = packet.entries(); reader.valid();) {
        if (reader.isGroupBegin() && reader.key() == 93) {
            response->records.emplace_back(new CountedContactInfo())->readKV(reader, false);
            // The record reader is told it is not nested, so the closing marker of the group is
            // consumed here.
            if (reader.valid() && reader.isGroupEnd())
                reader.next();
            continue;
        }
        LOG(Log::PNC, "DVL::UI skip entry 0x%08X in suggestions response", reader.keyWord());
        reader.skip();
    }
    RefObj::Ptr<NetClient> nc(&netClient());
    // Gives the pointer above its own reference, keeping the client object alive until the posted
    // step has run.
    netClient().addRef();
    netClient().postUI(clientNumber(), [nc, response] {
        // The text travels with the records so the filter can tell which search they answer, as
        // its own text may have changed since.
        if (nc->client() && response->filter->isActive())
            response->filter->onSuggestions(response->text, response->records);
    });
}

void DVLSuggestionsRequest::onErr(ZWT::PKT::Error& packet)
{
    if (!netClient().client())
        return;
    ZWT::PKT::Error::Record error;
    packet.read(error);
    RefObj::Ptr<NetClient> nc(&netClient());
    netClient().addRef();
    // Code and message are copied into the step, which runs after this call has returned.
    netClient().postUI(clientNumber(), [nc, filter = m_filter, code = error.code, message = error.message.toString()] {
        if (nc->client() && filter->isActive())
            filter->onSuggestionsFailed(code, message);
    });
}

DvlSuggestionsResponseInfo::DvlSuggestionsResponseInfo(AContactsFilter& f, const std::string& t) : filter(&f), text(t)
{
    f.addRef();
}

DvlSuggestionsResponseInfo::~DvlSuggestionsResponseInfo() = default;

} // namespace DVL::UI
