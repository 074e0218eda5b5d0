#pragma once
// The media types of SDP negotiation: audio codec ids with their SDP names,
// clock rates and payload types, codec lists with dynamic payload types and
// telephone-event entries (RFC 4733), and the rtpmap lines that announce
// them. Codec ids double as the default payload types.
//
// Thread: any (the tables are constant). Unknown ids and texts are logged
// and give the fallbacks stated below.

#include "Utils/EString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SDP {

// Media directions as the parser and the controller keep them.
enum Mode : uint32_t { SendOnly = 1, RecvOnly = 2, SendRecv = 3 };

enum Codec : int32_t {
    PCMU = 0,
    PCMA = 8,
    G722 = 9,
    NoVoice = 22,
    AMR = 96,
    AMRWB = 97,
    TelephoneEvent = 101,
    ISAC16 = 102,
    ISAC32 = 103,
    Opus = 104,
    VP8 = 118,
};

// One codec of a negotiated list; eight bytes.
struct AudioCodec
{
    static constexpr uint8_t kOctetAlign = 0x01;

    uint8_t payloadType = 0;
    uint8_t codec = 0; // SDP::Codec
    uint8_t ptime = 0; // packet time, ms
    uint8_t flags = 0;
    uint32_t clockRate = 0; // G.722 keeps its 16000 Hz sampling rate here
};
static_assert(sizeof(AudioCodec) == 8);

using AudioCodecList = std::vector<AudioCodec>;

// "PCMU", "G722", "opus"...; "UNKNOWN" for other ids.
const char* codecName(int32_t codec);
// "G722/8000"...; other ids, telephone-event among them, are logged (PNC)
// and give "UNKNOWN/8000".
const char* audioRtpmapName(int32_t codec);
// The codec of an rtpmap text by its encoding name (the part before the
// first "/"); an unknown one gives NoVoice, logged (PNC) when logUnknown.
int32_t audioCodecFromRtpmap(const Utils::EString& rtpmap, bool logUnknown);
// Static payload types 0, 8, 9 and 22 are their codec, other ones up to 34
// give -1; dynamic ones are looked up by their rtpmap (-1 when unknown).
int32_t audioCodecFromPayload(uint32_t payloadType, const Utils::EString& rtpmap);
// "VP8/90000" for VP8; other ids are logged and give "UNKNOWN/90000".
const char* videoRtpmapName(int32_t codec);
// VP8 for any text beginning with "VP8" (any case); others are logged and
// still give VP8.
int32_t videoCodecFromRtpmap(const Utils::EString& rtpmap);
// "sendonly", "recvonly", else "sendrecv".
const char* modeName(uint32_t mode);

// The table's defaults for the codec, payload type = codec id, flags 0.
void initAudioCodec(AudioCodec& entry, int32_t codec);
// Appends the codec (clockRate 0 keeps the default). A dynamic codec whose
// payload type an earlier entry uses moves to the lowest free type of
// 105..127 (logged when none is free).
void addAudioCodec(AudioCodecList& list, int32_t codec, uint32_t clockRate);
// Gives every RTP clock rate of the list a telephone-event entry, unless one
// of that rate precedes the first other entry of that rate.
void addDtmfCodecs(AudioCodecList& list);
// The first telephone-event entry of that clock rate, or null.
const AudioCodec* findDtmfCodec(const AudioCodecList& list, uint32_t clockRate);
// Appends the entry's rtpmap line (and its fmtp line for octet-aligned
// AMR), each followed by lineEnd (LF when null).
void writeAudioRtpmap(std::string& out, const AudioCodec& entry, const char* lineEnd = nullptr);

} // namespace SDP
