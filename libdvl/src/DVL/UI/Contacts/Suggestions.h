#pragma once
// DVL::UI::DVLSuggestionsRequest: a contacts filter asks the service for
// contacts matching its search text or phone number (ContactCmd command 2;
// options: 1 no group contacts, 2 only group contacts, 4 the number option;
// key 15 the text, key 71 the number with its leading "+"). The answer's
// key-93 groups are contact records; the answer, or the failure, goes back
// to the filter on the UI thread while the filter is active.
//
// Thread: made and sent on the UI thread, answered on the network thread.
// Ownership: as DVLRequest; it holds the filter (and lets it go on the UI
// thread), the posted steps hold it and the records.

#include "DVL/UI/Contacts/AccountRequest.h"
#include "DVL/UI/Contacts/ContactInfo.h"

#include <string>
#include <vector>

namespace DVL::UI {

class AContactsFilter;

class DVLSuggestionsRequest : public AccountRequest
{
public:
    explicit DVLSuggestionsRequest(AContactsFilter& filter);
    ~DVLSuggestionsRequest() override;

    void onOk(ZWT::PKT::Ok& packet) override;
    void onErr(ZWT::PKT::Error& packet) override;

private:
    RefObj::Ptr<AContactsFilter> m_filter;
    const std::string m_text;
};

// The answer on its way to the filter.
struct DvlSuggestionsResponseInfo : public RefObj
{
    DvlSuggestionsResponseInfo(AContactsFilter& filter, const std::string& text);
    ~DvlSuggestionsResponseInfo() override;

    RefObj::Ptr<AContactsFilter> filter;
    std::string text;
    std::vector<RefObj::Ptr<CountedContactInfo>> records;
};

} // namespace DVL::UI
