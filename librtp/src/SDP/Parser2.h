#pragma once
// SDP::Parser2: the SDP parser with the payload tables of the audio and
// video m-lines: every format with its rtpmap text and the fmtp parameter
// lines, and the audio codec list they describe. A facility for a fuller
// negotiation than the conference call's, which uses SDP::Parser.
//
// Thread: any, one at a time. Ownership: as SDP::Parser (slices into the
// parsed text, not copyable).

#include "SDP/MediaTypes.h"
#include "SDP/Parser.h"

#include <boost/container/small_vector.hpp>

#include <cstdint>

namespace SDP {

class Parser2 : public Parser
{
public:
    class PayloadTable
    {
    public:
        struct Entry
        {
            uint32_t payloadType = 0;
            Utils::EString rtpmap;
        };
        struct Fmtp
        {
            uint32_t payloadType = 0;
            Utils::EString parameters;
        };
        // A position in fmtps() and the payload type looked for.
        struct Cursor
        {
            int32_t position = -1;
            uint32_t payloadType = 0;
        };

        // One entry per blank-separated item of the format list.
        void fill(const Utils::EString& formats);
        // The first entry of that type takes the text; others are ignored.
        void setRtpmap(uint32_t payloadType, const Utils::EString& rtpmap);
        void addFmtp(uint32_t payloadType, const Utils::EString& parameters);
        // The type of the first entry whose rtpmap begins with text, or -1.
        int32_t findPayload(const char* text) const;
        // The next fmtp of the cursor's type after its position (the cursor
        // moves to it), or null.
        const Fmtp* nextFmtp(Cursor& cursor) const;

        const boost::container::small_vector<Entry, 16>& entries() const { return m_entries; }
        const boost::container::small_vector<Fmtp, 16>& fmtps() const { return m_fmtps; }

    private:
        boost::container::small_vector<Entry, 16> m_entries;
        boost::container::small_vector<Fmtp, 16> m_fmtps;
    };

    explicit Parser2(const Utils::EString& sdp);

    void onLine(const Utils::EString& line) override;
    void onMedia(const Utils::EString& formats) override;

    const PayloadTable& audioTable() const { return m_audioTable; }
    const PayloadTable& videoTable() const { return m_videoTable; }
    // Clears the list and fills it with the known codecs of the audio table,
    // in its order (unknown ones logged and skipped).
    void audioCodecs(AudioCodecList& list) const;

private:
    PayloadTable m_audioTable;
    PayloadTable m_videoTable;
    PayloadTable* m_currentTable = nullptr;
};

// Reads the codec's parameters from its rtpmap text and the table's fmtp
// lines: the clock rate of telephone-event and Opus, octet-align of AMR.
void parseCodecParameters(AudioCodec& entry, const Utils::EString& rtpmap, const Parser2::PayloadTable& table);

} // namespace SDP
