/*
 * Records a G.722 stream to a file as it is, as WAV or as MP3. open picks the codecs for the
 * format, write decodes and encodes as needed and appends the result, and finishBehind completes
 * the file. An open m_file is what marks a recording in progress: without it write does nothing.
 * Each file gets fresh codecs, so no sound carries over from the last one.
 */
#include "Media/RTP/AudioFileWriter.h"

#include "Media/FMT/G722Codec.h"
#include "Media/FMT/MP3Encoder.h"
#include "Media/RTP/WriteBehindFile.h"

#include <cstring>

namespace {

void putLE32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putLE16(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

AudioFormat normalised(AudioFormat format)
{
    return format == AudioFormats::MP3 || format == AudioFormats::PCM ? format : AudioFormats::G722;
}

} // namespace

AudioFileWriter::AudioFileWriter(AudioFormat format) : m_format(normalised(format)) {}

AudioFileWriter::~AudioFileWriter()
{
    close();
}

// Ignored while a file is open, because its codecs and header were chosen by the format at open.
void AudioFileWriter::setFormat(AudioFormat format) noexcept
{
    if (m_file == nullptr)
        m_format = normalised(format);
}

void AudioFileWriter::wavHeader(uint8_t (&h)[kWavHeaderSize], uint64_t dataLength)
{
    // The cap leaves room for the 36 added below, so that sum cannot wrap. One 20 ms frame has 640
    // bytes of data and a size field of 676.
    const uint32_t data = dataLength > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(dataLength);
    std::memcpy(h, "RIFF", 4);
    putLE32(h + 4, data + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putLE32(h + 16, 16);
    putLE16(h + 20, 1); // PCM
    putLE16(h + 22, 1); // mono
    putLE32(h + 24, kG722Rate);
    putLE32(h + 28, kG722Rate * 2);
    putLE16(h + 32, 2);
    putLE16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    putLE32(h + 40, data);
}

bool AudioFileWriter::open(const std::string& path, std::string* why)
{
    // A recording still open is closed before m_file is replaced.
    close();
    m_file = WriteBehindFile::open(path, m_format == AudioFormats::PCM ? kWavRing : kRawRing, nullptr, why);
    if (!m_file)
        return false;
    m_dataBytes = 0;
    if (m_format != AudioFormats::G722)
        m_decoder = std::make_unique<G722Decoder>();
    if (m_format == AudioFormats::MP3)
        m_encoder = std::make_unique<MP3Encoder>(kG722Rate);
    if (m_format == AudioFormats::PCM) {
        uint8_t header[kWavHeaderSize];
        // Holds the place of the real header, as the length is not known yet. It goes straight to
        // the file and not through put, so m_dataBytes counts audio alone.
        wavHeader(header, 0);
        m_file->append(header, sizeof header);
    }
    return true;
}

const Utils::Buffer* AudioFileWriter::write(const uint8_t* g722, uint32_t length)
{
    if (!m_file)
        return nullptr;
    if (m_format == AudioFormats::G722) {
        put(g722, length);
        return nullptr;
    }
    const Utils::Buffer& pcm = m_decoder->decode(g722, length);
    if (m_format == AudioFormats::PCM) {
        put(pcm.data(), pcm.size());
    } else {
        const Utils::Buffer& mp3 = m_encoder->convert(pcm);
        put(mp3.data(), mp3.size());
    }
    // The decoder's own buffer, valid until the next write or until the file is finished. G.722
    // recordings are not decoded and give nullptr.
    return &pcm;
}

// Frames still held by the MP3 encoder stay there, since flushing it would end its stream.
void AudioFileWriter::flush()
{
    if (m_file)
        m_file->flush();
}

// Blocks until the file is finished; finishBehind returns without that wait.
void AudioFileWriter::finish()
{
    if (RefObj::Ptr<WriteBehindFile> file = finishBehind())
        file->waitFinished();
}

RefObj::Ptr<WriteBehindFile> AudioFileWriter::finishBehind(boost::asio::io_context* notifyOn)
{
    if (!m_file)
        return {};
    uint8_t header[kWavHeaderSize];
    size_t headerLength = 0;
    if (m_format == AudioFormats::MP3) {
        // The last MP3 frames have to be put while m_file is still set, since put appends to it.
        const Utils::Buffer& rest = m_encoder->flush();
        put(rest.data(), rest.size());
    } else if (m_format == AudioFormats::PCM) {
        wavHeader(header, m_dataBytes);
        headerLength = sizeof header;
    }
    // With m_file moved out, the close below has just the codecs to drop and does not finish the
    // file again.
    RefObj::Ptr<WriteBehindFile> file = std::move(m_file);
    file->finish(headerLength ? header : nullptr, headerLength, notifyOn);
    close();
    return file;
}

void AudioFileWriter::put(const void* bytes, size_t length)
{
    // The MP3 encoder often has no output for a frame, so an empty piece is normal.
    if (length == 0)
        return;
    m_file->append(bytes, length);
    m_dataBytes += length;
}

// Neither flushes the MP3 encoder nor fills in the WAV lengths; finishBehind does both and should
// come first for a complete recording. Calling it again is harmless, as m_file is then empty.
void AudioFileWriter::close()
{
    if (m_file) {
        m_file->finish();
        m_file.reset();
    }
    m_decoder.reset();
    m_encoder.reset();
}
