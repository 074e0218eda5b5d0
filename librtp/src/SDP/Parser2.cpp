/*
 * Extends the line parser with a table of all formats for audio and for video, then turns the
 * audio table into a codec list. An m-line reaches onMedia() through parseLine() and selects the
 * table that later rtpmap and fmtp lines fill. audioCodecs() reads the finished table, combining
 * codec defaults with the negotiated numbers and parameters.
 */
#include "SDP/Parser2.h"

#include "Log/Log.h"

namespace SDP {

void Parser2::PayloadTable::fill(const Utils::EString& formats)
{
    Utils::EVector<Utils::EString> items;
    formats.split(' ', items, true);
    for (const Utils::EString& item : items)
        m_entries.push_back(Entry{item.toUInt(), Utils::EString()});
}

void Parser2::PayloadTable::setRtpmap(uint32_t payloadType, const Utils::EString& rtpmap)
{
    for (Entry& entry : m_entries)
        if (entry.payloadType == payloadType) {
            entry.rtpmap = rtpmap;
            return;
        }
}

void Parser2::PayloadTable::addFmtp(uint32_t payloadType, const Utils::EString& parameters)
{
    // Repeated lines for one payload type are all kept in order, which is why reading them takes a
    // cursor.
    m_fmtps.push_back(Fmtp{payloadType, parameters});
}

int32_t Parser2::PayloadTable::findPayload(const char* text) const
{
    for (const Entry& entry : m_entries)
        if (entry.rtpmap.startsWith(text))
            return int32_t(entry.payloadType);
    return -1;
}

const Parser2::PayloadTable::Fmtp* Parser2::PayloadTable::nextFmtp(Cursor& cursor) const
{
    // Starting at position + 1 lets -1 mean "before the first". With types 96, 101, 96, a cursor
    // for 96 stops at 0, then 2, then gets null and stays at 2.
    for (int32_t i = cursor.position + 1; i < int32_t(m_fmtps.size()); ++i)
        if (m_fmtps[size_t(i)].payloadType == cursor.payloadType) {
            cursor.position = i;
            return &m_fmtps[size_t(i)];
        }
    return nullptr;
}

Parser2::Parser2(const Utils::EString& sdp)
{
    // Runs after the base and both tables are constructed, so the virtual calls reach this class
    // and find its members ready.
    parseText(sdp);
}

void Parser2::onLine(const Utils::EString& line)
{
    // parseLine() must come first even without a table: it keeps the base records current and
    // handles the m-lines that select one.
    if (parseLine(line) || !m_currentTable)
        return;
    Utils::EString rest = line;
    if (rest.skipPrefix("a=rtpmap:")) {
        const uint32_t type = rest.takeUInt();
        m_currentTable->setRtpmap(type, rest.trimLeft());
    } else if (rest.skipPrefix("a=fmtp:")) {
        const uint32_t type = rest.takeUInt();
        m_currentTable->addFmtp(type, rest.trimLeft());
    }
}

void Parser2::onMedia(const Utils::EString& formats)
{
    const Media* media = current();
    // The kind is recognised by the record's address. Session, lumaview and ignored records,
    // including media with port 0, select no table.
    m_currentTable = media == &audio() ? &m_audioTable : media == &video() ? &m_videoTable : nullptr;
    if (m_currentTable)
        m_currentTable->fill(formats);
}

void Parser2::audioCodecs(AudioCodecList& list) const
{
    list.clear();
    list.reserve(m_audioTable.entries().size());
    for (const PayloadTable::Entry& e : m_audioTable.entries()) {
        const int32_t codec = audioCodecFromPayload(e.payloadType, e.rtpmap);
        if (codec < 0) {
            LOG(Log::WRN, "SDP: ignore unknown audio payload %u [%.*s]", e.payloadType, e.rtpmap.length(),
                e.rtpmap.data());
            continue;
        }
        AudioCodec entry;
        initAudioCodec(entry, codec);
        // Must precede parseCodecParameters(), which looks up fmtp lines by this number rather
        // than by the codec id.
        entry.payloadType = uint8_t(e.payloadType);
        if (e.payloadType > 95 && !e.rtpmap.empty())
            parseCodecParameters(entry, e.rtpmap, m_audioTable);
        list.push_back(entry);
    }
}

void parseCodecParameters(AudioCodec& entry, const Utils::EString& rtpmap, const Parser2::PayloadTable& table)
{
    if (entry.codec == TelephoneEvent || entry.codec == Opus) {
        const Utils::EString rate = rtpmap.afterChar('/');
        // Without a leading digit the table's default rate stays. "opus/48000/2" leaves "48000/2"
        // here, which reads as 48000.
        if (!rate.empty() && rate.data()[0] >= '0' && rate.data()[0] <= '9')
            entry.clockRate = rate.leadingUInt();
        return;
    }
    if (entry.codec != AMR && entry.codec != AMRWB)
        return;
    Parser2::PayloadTable::Cursor cursor{-1, entry.payloadType};
    while (const Parser2::PayloadTable::Fmtp* fmtp = table.nextFmtp(cursor)) {
        Utils::EVector<Utils::EString> parameters;
        fmtp->parameters.split(';', parameters);
        for (Utils::EString parameter : parameters) {
            parameter.trimLeft();
            parameter.trimRight();
            if (parameter.startsWithNoCase("octet-align=") &&
                Utils::EString(parameter.data() + 12, parameter.length() - 12).leadingUInt() != 0)
                entry.flags |= AudioCodec::kOctetAlign;
        }
    }
}

} // namespace SDP
