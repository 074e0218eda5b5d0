#pragma once
// Playback: plays raw G.722 files into a call, one after the other, one
// 160-byte frame per 20 ms step, with pause, resume, stop and seeking.
//
// Events (PlaybackStatus): "inprogress" when the first file opens, "error"
// with "ErrMessage" when a file cannot be opened or is no regular file (no
// later file is tried),
// and at the end "complete", or "cancel" when it was stopped or replaced by
// another playback or the media proxy.
//
// The last frame of a file that ends short is filled up with G.722 silence;
// a step that finds nothing more to read sends nothing, so no frame is ever
// sent twice and no byte goes out that the file did not hold. While the
// leg cannot carry audio the playback waits where it is, and on a call's
// new leg it goes on from there.
//
// Thread: the UI thread. Ownership: reference counted, held by the leg as
// its current sender.

#include "RTP/BasePacket.h"
#include "Media/RTP/FileBuffer.h"
#include "Media/RTP/RTPSender.h"

#include <cstdio>
#include <string>
#include <vector>

class Playback : public RTPSender
{
public:
    // One second of G.722 at 64 kbit/s.
    static constexpr int64_t kBytesPerSecond = 8000;
    // Seeks of more than this many seconds (about 31 years of audio) are
    // refused as malformed.
    static constexpr uint64_t kMaxSeekSeconds = 1000000000;

    explicit Playback(Robo::RTPStream& stream);
    ~Playback() override;

    // Plays the files in order; an empty list is an error.
    void start(std::vector<std::string> files);
    // The play-ctl commands (any case): STOP, PAUSE, RESUME, FORWARD <s>,
    // REWIND <s>. Anything else is ignored (controlError tells it first).
    void control(const std::string& command, const std::string& parameter);
    // Why control would not take the command: another word, or a FORWARD or
    // REWIND without whole seconds ("-" allowed, at most kMaxSeekSeconds);
    // empty when it would.
    static std::string controlError(const std::string& command, const std::string& parameter);

    void step() override;
    bool finished() override;
    void rebind(Robo::RTPStream& stream) override;

    bool paused() const noexcept { return m_paused; }
    bool failed() const noexcept { return m_failed; }

private:
    void openCurrent();
    void fail(const std::string& message);
    void seek(const std::string& parameter, bool forward);
    void closeInput();

    RTP::BasePacket m_packet;
    std::vector<std::string> m_files;
    size_t m_current = 0;
    FileBuffer m_buffer; // the input's; the input is closed before it goes
    std::FILE* m_input = nullptr;
    bool m_failed = false;
    bool m_paused = false;
};
