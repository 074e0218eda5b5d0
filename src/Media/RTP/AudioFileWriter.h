#pragma once
// AudioFileWriter: one recording file in one format, fed with the received
// G.722 frames of a call: raw G.722 as it arrives, WAV (44-byte header, 16 kHz
// mono 16-bit PCM) or MP3. It counts the bytes it writes, and the WAV header
// written at the end says exactly that many.
//
//   AudioFileWriter out(AudioFormats::PCM);
//   if (!out.open("call.wav")) ... errno tells why
//   out.write(payload, 160);   // per received frame
//   out.finish();              // MP3 flushed, WAV header completed, closed
//
// The bytes go to the disk behind the caller (WriteBehindFile): write() and
// flush() only copy and hand over, and finishBehind() ends the file without
// waiting for it, giving the caller the file to wait for or to be told of.
// The ring holds about a second of audio or more in each format.
//
// Each file has its own decoder and encoder, so every file codes as one
// clean stream from its start.
//
// Thread: the owner's (UI). Ownership: not counted; a member of a recording.

#include "Media/FMT/AudioFormat.h"
#include "Media/RTP/WriteBehindFile.h"
#include "RefObj.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Utils {
class Buffer;
} // namespace Utils

class G722Decoder;
class MP3Encoder;

class AudioFileWriter
{
public:
    static constexpr uint32_t kWavHeaderSize = 44;
    // The ring of a file per format: 2 s of G.722 (8000 bytes a second),
    // 1 s of WAV (32000); MP3 is smaller than G.722.
    static constexpr size_t kRawRing = 16384;
    static constexpr size_t kWavRing = 32768;

    explicit AudioFileWriter(AudioFormat format);
    ~AudioFileWriter(); // closes (behind) without finishing
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Opens path for writing, truncating it (WAV: with a header for no
    // data). false, with errno set and why (when given) saying why, when it
    // cannot be opened (WriteBehindFile::open: regular files only).
    bool open(const std::string& path, std::string* why = nullptr);
    // Writes one frame of G.722. Returns the frame decoded to PCM when this
    // file's format decoded it (pcm, mp3), else null.
    const Utils::Buffer* write(const uint8_t* g722, uint32_t length);
    // Hands what was written so far to the disk.
    void flush();
    // MP3: writes what the encoder still holds; WAV: rewrites the header
    // with the data length written. Then closes, and returns once the file
    // is on disk. Nothing when not open.
    void finish();
    // The same without waiting: returns the file, finished once its bytes
    // are on disk (WriteBehindFile::finish, told on notifyOn when given);
    // null when not open.
    RefObj::Ptr<WriteBehindFile> finishBehind(boost::asio::io_context* notifyOn = nullptr);

    // The format of the next open; a file already open keeps its own.
    void setFormat(AudioFormat format) noexcept;

    bool isOpen() const noexcept { return static_cast<bool>(m_file); }
    AudioFormat format() const noexcept { return m_format; }
    // Audio bytes written since open (the WAV header not counted).
    uint64_t dataBytes() const noexcept { return m_dataBytes; }

    // The canonical 44-byte header of 16 kHz mono 16-bit PCM with dataLength
    // bytes of data (saturating at the 32-bit limit).
    static void wavHeader(uint8_t (&header)[kWavHeaderSize], uint64_t dataLength);

private:
    void put(const void* bytes, size_t length);
    void close();

    std::unique_ptr<G722Decoder> m_decoder; // pcm, mp3
    std::unique_ptr<MP3Encoder> m_encoder;  // mp3
    RefObj::Ptr<WriteBehindFile> m_file;
    uint64_t m_dataBytes = 0;
    AudioFormat m_format;
};
