#pragma once
// SDP::Parser: reads an SDP text (RFC 4566) of the conference media server,
// an answer or an offer, line by line and keeps what the offer/answer
// controller needs: per media kind (audio, video and the conference
// broadcast media "lumaview") the connection address, port, first payload
// type with its rtpmap text, direction and SRTP key, plus the connection id
// the server assigns and the internal address of the lumaview media.
//
// The parser never fails: unknown lines are skipped, an unknown media kind is
// logged and its lines go to ignored(), missing numbers read as 0. All texts
// are slices of the parsed SDP, which must outlive the parser's results.
//
// Thread: any, one at a time. Ownership: the caller's; it points into itself,
// hence not copyable.

#include "SDP/MediaTypes.h"
#include "Utils/EString.h"
#include "Utils/LbLParser.h"

#include <cstdint>

namespace SDP {

class Parser : public Utils::LbLParser
{
public:
    // Media kind ids.
    enum MediaId : uint32_t { Audio = 1, Lumaview = 2, Video = 3 };

    struct Media
    {
        uint32_t id = 0;         // kind; 0 for the session and ignored records
        Utils::EString address;  // the media's "c=" address, else the session's
        uint32_t port = 0;       // 0: this media is not in the SDP
        uint32_t payloadType = 0; // the first format of the m-line
        Utils::EString rtpmap;   // the encoding of payloadType, e.g. "G722/8000"
        uint32_t mode = 0;       // SDP::Mode; an m-line sets SendRecv
        Utils::EString cryptoKey; // the text after " inline:" of "a=crypto:"
    };

    // Parses nothing (for subclasses, which parse themselves).
    Parser() = default;
    // Parses the whole text at once.
    explicit Parser(const Utils::EString& sdp);
    ~Parser() override = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void onLine(const Utils::EString& line) override;
    // The format list of each m-line (what follows the transport); the
    // current record is the m-line's.
    virtual void onMedia(const Utils::EString& formats) {}

    uint32_t connectionId() const { return m_connectionId; }
    const Media& session() const { return m_session; }
    const Media& audio() const { return m_audio; }
    const Media& video() const { return m_video; }
    const Media& lumaview() const { return m_lumaview; }
    const Media& ignored() const { return m_ignored; }
    Utils::EString lumaviewIntIp() const { return m_lumaviewIntIp; }
    uint32_t lumaviewIntPort() const { return m_lumaviewIntPort; }

protected:
    // Reads one line; true when the line was taken (the subclass need not
    // look at it). rtpmap lines are never taken.
    bool parseLine(const Utils::EString& line);
    const Media* current() const { return m_current; }
    void parseText(const Utils::EString& sdp);

private:
    void parseMediaLine(Utils::EString rest);

    const char* m_text = nullptr;
    uint32_t m_connectionId = 0;
    Media m_session;
    Media m_audio;
    Media m_lumaview;
    Media m_video;
    Media m_ignored;
    Utils::EString m_lumaviewIntIp;
    uint32_t m_lumaviewIntPort = 0;
    Media* m_current = &m_session;
};

} // namespace SDP
