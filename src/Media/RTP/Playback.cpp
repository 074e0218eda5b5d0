/*
 * Plays a list of files as G.722 packets, one frame per step(), and reports its progress through
 * status events. start() opens the first file; finished() is more than a query, since it also
 * moves on to the next file when the current one is used up. control() pauses, seeks or interrupts
 * between steps. The final status comes from the destructor, unless fail() has already posted an
 * error.
 */
#include "Media/RTP/Playback.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Media/FMT/AudioFormat.h"
#include "Media/FMT/G722Codec.h"
#include "Log/Log.h"
#include "Media/RTP/MediaEvents.h"
#include "Media/RTP/RTPStream.h"
#include "Utils/EString.h"
#include "Utils/functions.h"

#include <cstring>
#include <strings.h>

namespace {

// The seconds of a seek, signed; false when the text is not an optional "-"
// and whole seconds up to the limit.
bool seekSeconds(const std::string& parameter, int64_t& seconds)
{
    Utils::EString digits(parameter);
    const bool negative = digits.skipPrefix("-");
    // The length is tested before the conversion: ten digits fit in 64 bits, while a longer text
    // might not.
    if (digits.empty() || !digits.isDigits() || digits.length() > 10 ||
        digits.toUInt64() > Playback::kMaxSeekSeconds)
        return false;
    seconds = static_cast<int64_t>(digits.toUInt64());
    if (negative)
        seconds = -seconds;
    return true;
}

bool isSeek(const char* command)
{
    return strcasecmp(command, "FORWARD") == 0 || strcasecmp(command, "REWIND") == 0;
}

} // namespace

Playback::Playback(Robo::RTPStream& stream) : RTPSender("Playback", stream)
{
    m_packet.init(Robo::RTPStream::kAudioPayloadType, stream.ssrc(), kG722FrameBytes);
    std::memcpy(m_packet.payload, g722SilenceFrame(), kG722FrameBytes);
}

Playback::~Playback()
{
    closeInput();
    if (!m_failed)
        postStatus(EventType::PlaybackStatus, stream().callId(), interrupted() ? "cancel" : "complete");
}

void Playback::start(std::vector<std::string> files)
{
    ASSERT_ON(stream().ioService());
    m_files = std::move(files);
    m_current = 0;
    if (m_files.empty())
        return fail("No files to play");
    openCurrent();
}

void Playback::openCurrent()
{
    const std::string& name = m_files[m_current];
    // Only a regular file is played: a FIFO would hold the open (and the
    // call's loop) until a writer comes, a directory reads as nothing.
    std::string why;
    m_input = Utils::openRegularFile(name.c_str(), &why);
    if (m_input == nullptr)
        return fail(name + " : " + why);
    m_buffer.attach(m_input, FileBuffer::kPlayback);
    // The first block is read now, with the command, rather than in the
    // first step, when every leg started together would read at once. An
    // empty file is found at its end here instead of in that step: either
    // way the playback finishes at its first tick without a packet.
    const int first = std::fgetc(m_input);
    if (first != EOF)
        std::ungetc(first, m_input);
    // Posted once for the whole list; later files open without a new status.
    if (m_current == 0)
        postStatus(EventType::PlaybackStatus, stream().callId(), "inprogress");
}

void Playback::fail(const std::string& message)
{
    postStatus(EventType::PlaybackStatus, stream().callId(), "error", message);
    LOG(Log::FLT, "Coundn't open audio file : %s", message.c_str());
    // Keeps the destructor from posting a second final status and makes finished() end the
    // playback.
    m_failed = true;
}

void Playback::step()
{
    ASSERT_ON(stream().ioService());
    // While paused the stream is not advanced either, and the file keeps its position for RESUME.
    if (m_paused || m_input == nullptr)
        return;
    const size_t n = std::fread(m_packet.payload, 1, kG722FrameBytes, m_input);
    if (n == 0)
        return;
    // Only the end of a file or a read error gives a short frame; silence replaces what the
    // previous frame left behind the n bytes read.
    if (n < kG722FrameBytes)
        std::memcpy(m_packet.payload + n, g722SilenceFrame() + n, kG722FrameBytes - n);
    Robo::RTPStream& s = stream();
    // The stream moves first, because the sequence and timestamp written below are read from it
    // after the move.
    s.advance(kG722FrameBytes);
    m_packet.setSequence(s.sequence());
    m_packet.setTimestamp(s.timestamp());
    s.sendRtp(m_packet.data, m_packet.size);
}

void Playback::rebind(Robo::RTPStream& stream)
{
    RTPSender::rebind(stream);
    // The constructor wrote the old stream's SSRC into the packet. Sequence and timestamp need no
    // such care, as step() takes them from the current stream each time.
    m_packet.setSsrc(stream.ssrc());
}

bool Playback::finished()
{
    ASSERT_ON(stream().ioService());
    if (m_failed || interrupted())
        return true;
    if (m_input == nullptr)
        return true;
    // The end shows only once a read has hit it. A file of exactly two frames sends two packets,
    // and a third step reads nothing and sets the flag; with two and a half frames the third step
    // sends a padded packet and sets it at once.
    if (!std::feof(m_input) && !std::ferror(m_input))
        return false;
    if (m_current + 1 >= m_files.size())
        return true;
    // Closed before openCurrent() overwrites m_input, which would leak the old file. If the next
    // file cannot be opened, the playback ends there and the rest of the list is not played.
    closeInput();
    ++m_current;
    openCurrent();
    return m_failed;
}

// Commands match in any case, and unknown ones do nothing here. STOP only marks the interruption:
// finished() then returns true and the destructor reports "cancel".
void Playback::control(const std::string& command, const std::string& parameter)
{
    ASSERT_ON(stream().ioService());
    const char* c = command.c_str();
    if (strcasecmp(c, "STOP") == 0)
        interrupt();
    else if (strcasecmp(c, "PAUSE") == 0)
        m_paused = true;
    else if (strcasecmp(c, "RESUME") == 0)
        m_paused = false;
    else if (strcasecmp(c, "FORWARD") == 0)
        seek(parameter, true);
    else if (strcasecmp(c, "REWIND") == 0)
        seek(parameter, false);
}

// Tests a command without running it, by the same seekSeconds() that seek() uses, and returns an
// empty text when control() would accept it.
std::string Playback::controlError(const std::string& command, const std::string& parameter)
{
    const char* c = command.c_str();
    int64_t seconds = 0;
    if (isSeek(c)) {
        if (seekSeconds(parameter, seconds))
            return {};
        return command + " needs whole seconds, not [" + parameter + "]";
    }
    for (const char* word : {"STOP", "PAUSE", "RESUME"})
        if (strcasecmp(c, word) == 0)
            return {};
    return "unknown command [" + command + "] (stop, pause, resume, forward or rewind)";
}

void Playback::seek(const std::string& parameter, bool forward)
{
    // A successful seek clears the end flag that finished() relies on, so a file already at its
    // end is left alone.
    if (m_input == nullptr || std::feof(m_input) || std::ferror(m_input))
        return;
    int64_t seconds = 0;
    if (!seekSeconds(parameter, seconds)) {
        LOG(Log::FLT, "Playback[%p] : bad seek of [%s] seconds", static_cast<void*>(this), parameter.c_str());
        return;
    }
    // The signs combine: REWIND with "-5" gives -5 seconds, negated to 5 seconds forward.
    int64_t offset = seconds * kBytesPerSecond;
    if (!forward)
        offset = -offset;
    const int64_t position = ftello(m_input);
    if (position < 0)
        return;
    // A rewind of 10 seconds at second 3 stops at the start of the file. Forward there is no such
    // bound: past the end the next read returns nothing, and the file counts as finished.
    if (offset < -position)
        offset = -position;
    fseeko(m_input, static_cast<off_t>(offset), SEEK_CUR);
}

void Playback::closeInput()
{
    if (m_input != nullptr) {
        std::fclose(m_input);
        // Lets the destructor call this again after finished() without closing the file twice.
        m_input = nullptr;
    }
}
