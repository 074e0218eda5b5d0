/*
 * Sorts the lines of an SDP text into one record per media kind. Each m-line switches m_current,
 * and the connection, direction, key and rtpmap lines after it go to that record until the next
 * m-line. Lines before the first m-line land in the session record, whose address later media
 * inherit. Subclasses hook in through onLine() and onMedia().
 */
#include "SDP/Parser.h"

#include "Log/Log.h"

namespace SDP {

namespace {

void skipBlanks(Utils::EString& text)
{
    int32_t n = 0;
    while (n < text.length() && (text.data()[n] == ' ' || text.data()[n] == '\t'))
        ++n;
    text = Utils::EString(text.data() + n, text.length() - n);
}

} // namespace

Parser::Parser(const Utils::EString& sdp)
{
    // During this constructor virtual calls reach Parser's own onLine() and onMedia(). A subclass
    // therefore uses the default constructor and calls parseText() from its own body.
    parseText(sdp);
}

void Parser::parseText(const Utils::EString& sdp)
{
    m_text = sdp.data();
    parse(sdp.data(), sdp.length());
}

void Parser::onLine(const Utils::EString& line)
{
    (void)parseLine(line);
}

bool Parser::parseLine(const Utils::EString& line)
{
    Utils::EString rest = line;
    if (rest.skipPrefix("c=IN IP4")) {
        rest.trimLeft();
        m_current->address = rest.trimRight();
        return true;
    }
    if (rest.skipPrefix("m=")) {
        parseMediaLine(rest);
        return true;
    }
    if (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly") {
        m_current->mode = line == "a=sendrecv" ? SendRecv : line == "a=sendonly" ? SendOnly : RecvOnly;
        return true;
    }
    if (rest.skipPrefix("i=connectionId:")) {
        m_connectionId = rest.toUInt();
        return true;
    }
    if (rest.skipPrefix("a=crypto:")) {
        m_current->cryptoKey = rest.afterLast(" inline:");
        return true;
    }
    if (rest.skipPrefix("a=intaddr:")) {
        // The line is taken under other media too, but its value is stored only for lumaview.
        if (m_current == &m_lumaview) {
            m_lumaviewIntIp = rest.beforeChar(':');
            m_lumaviewIntPort = rest.afterChar(':').leadingUInt();
        }
        return true;
    }
    if (rest.skipPrefix("a=rtpmap:")) {
        // Left untaken: a subclass reads the rtpmap of every format.
        if (rest.takeUInt() == m_current->payloadType)
            m_current->rtpmap = rest.trimLeft();
    }
    return false;
}

// "m=<kind> <port> <transport> <format>..." (after the "m=").
void Parser::parseMediaLine(Utils::EString rest)
{
    Media* media = &m_ignored;
    if (rest.skipPrefix("audio")) {
        media = &m_audio;
        media->id = Audio;
    } else if (rest.skipPrefix("lumaview")) {
        media = &m_lumaview;
        media->id = Lumaview;
    } else if (rest.skipPrefix("video")) {
        media = &m_video;
        media->id = Video;
    } else {
        LOG(Log::PNC, "Unknown media string in SDP [%.*s]", rest.length(), rest.data());
        rest.cut(' '); // the kind word
    }
    m_current = media;
    skipBlanks(rest);
    const uint32_t port = rest.takeUInt();
    // Port 0 marks a declined media in SDP. Its attribute lines are diverted so that they cannot
    // alter the kind's record.
    if (port == 0) {
        m_current = &m_ignored;
    } else {
        skipBlanks(rest);
        if (!rest.skipPast(' '))
            rest = Utils::EString(); // a transport without formats
        skipBlanks(rest);
        // A new m-line of a kind starts its description afresh.
        media->address = m_session.address;
        media->port = port;
        media->payloadType = rest.leadingUInt();
        media->rtpmap = Utils::EString();
        media->cryptoKey = Utils::EString();
        media->mode = SendRecv;
    }
    // Called last, so that an override sees the right current(), which is the ignored record for
    // port 0.
    onMedia(rest);
}

} // namespace SDP
