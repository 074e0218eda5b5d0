#pragma once
// DVL::UI::DVLNLRequest: one number lookup (ObjectInfo object type 3,
// command 6; flags bit 0 for a PSTN lookup). Entries: 173 the group key
// (two little-endian u64 as a chat id), 71 the number text ("+" in front
// of an international number). The Ok answer carries 3 name, 65 user id,
// 71 / 92 the number, 97 country, 112 call price, 113 message price; it is
// read on the network thread and its copy is handed to the cache of the
// request's client on the UI thread. An Error answer reaches the cache as
// a failure.
//
// Thread: built on the UI thread; from send() on, the network thread.
// Ownership: as DVLRequest.

#include "DVL/UI/Calls/ANLCache.h"
#include "DVL/UI/Client/DVLRequest.h"

#include <cstdint>

namespace ZWT::PKT {
class KVPacket;
}

namespace DVL::UI {

class DVLNLRequest : public DVLRequest
{
public:
    // The answer as it crosses to the UI thread.
    struct Info
    {
        ANLCache::GroupKey groupKey;
        uint64_t numberKey = 0;
        bool pstn = false;
        bool failed = false;
        NLAnswer answer;
    };

    DVLNLRequest(NetClient* netClient, uint32_t clientNumber, const ANLCache::GroupCache& group, uint64_t numberKey,
                 bool pstn);

    void onOk(ZWT::PKT::Ok& packet) override;
    void onErr(ZWT::PKT::Error& packet) override;

    // Reads the answer's entries into info (unknown keys logged and
    // skipped; a wrong entry type raises).
    static void readAnswer(const ZWT::PKT::KVPacket& packet, Info& info);

private:
    Info startInfo() const;
    void onCompleted(const Info& info);

    const ANLCache::GroupKey m_groupKey;
    const uint64_t m_numberKey;
    const uint32_t m_clientNumber;
    const bool m_pstn;
};

} // namespace DVL::UI
