#pragma once
// Recording: records the audio a call receives, as the leg's audio receiver.
// Three kinds (see makeRecording): SimpleRecording, one file for the call;
// SplitRecording, one chunk file per stretch of speech; SgmRecording,
// segments of bounded length cut at silence. Files are raw G.722, WAV or
// MP3 (by the file name's extension, or the fmt: option for .g722), with a
// speaker-activity file where asked. A recording can also stream the audio
// as PCM chunks (listen:).
//
// Events: RecordingStatus "inprogress" / "error" (with "ErrMessage") at
// start, "error" when a next file cannot be opened, "complete" when it goes
// without error; RecordingChunk for every finished file ("AudioFile",
// "ASNFile", "Duration").
//
//   RefObj::Ptr<Recording> r = makeRecording(stream, "sgm:60:90:10:0,fmt:pcm");
//   r->start("/rec/call.g722");   // call-0.wav, call-1.wav ..., call.asn
//
// The files are written behind the UI thread (WriteBehindFile, on the
// thread of RecordingWriter). A RecordingChunk is posted once its files are
// on disk (data, WAV header, closed), and the recording's later events wait
// behind it, so they keep their order; a finished chunk is reported at the
// recording's next packet or when the writer tells the stream's loop,
// whichever comes first. Destruction finishes the current files and waits
// until every file of the recording is on disk before it posts the last
// chunk and "complete": a stopped recording is complete when stop returns.
//
// Thread: the UI thread (the stream's loop). Ownership: reference counted,
// held by the leg as its audio receiver; destruction finishes the current
// file.

#include "ASIO/Fwd.h"
#include "Media/FMT/AudioFormat.h"
#include "Media/RTP/ASNProcessor.h"
#include "Media/RTP/AudioFileWriter.h"
#include "Media/RTP/RTPReceiver.h"
#include "Media/RTP/WriteBehindFile.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class Event;
class G722Decoder;
class PCMListener;
struct RecordingOptions;

class Recording : public RTPReceiver
{
public:
    ~Recording() override;

    // Takes format and base name from the file name, opens the kind's files
    // and posts the first status; on success the recording becomes the
    // stream's audio receiver.
    void start(const std::string& fileName);
    // The format of the files (before start).
    void setFormat(AudioFormat format);
    // Adds a PCM listener when there is none; bad values become the error
    // that start reports.
    void listen(uint32_t rate, uint32_t samples);

    void onRtcpPacket(RefObj::Ptr<RTPFrame>&) override {}

    AudioFormat format() const noexcept { return m_format; }
    const std::string& error() const noexcept { return m_error; }
    const std::string& audioFileName() const noexcept { return m_audioName; }

protected:
    Recording(const char* name, Robo::RTPStream& stream, bool speakerFile);

    // The kind's files, opened after the name checks passed.
    virtual void openFiles() = 0;
    // Headers of the kind for the RecordingChunk of a finished file.
    virtual void addChunkHeaders(Event&) {}

    // "<base>-<index>.<ext>" or "<base>.<ext>" (index < 0).
    std::string fileName(int index, const char* extension) const;
    // Opens the audio file; a failure appends "<what> : <name> : <reason>".
    bool openAudio(AudioFileWriter& writer, const std::string& name, const char* what);
    bool openSpeakerFile(const std::string& name);
    // The speaker record of a packet with a CSRC list, written to the speaker
    // file; false for a packet without one.
    bool speakers(const RTP::BasePacket& packet, SpeakerRecord& record);
    // One packet's audio into the file, and to the listener unless replayed.
    void writeAudio(const RTP::BasePacket& packet, bool replay);
    void flushFiles();
    // RecordingChunk (without error), posted once the audio file and, with
    // closeSpeakers, the speaker file are finished and on disk.
    void finishFile(uint32_t duration, bool closeSpeakers);
    void closeSpeakerFile();
    // Hands a finished file over: later events wait until it is on disk.
    void handOver(RefObj::Ptr<WriteBehindFile> file);
    // The loop that hears of finished files; none while the recording
    // goes, as its destructor waits for them itself.
    boost::asio::io_context* finishedFilesLoop() noexcept;
    // RecordingStatus "complete" for a recording that started and never
    // failed (the kinds' destructors, after the last file).
    void reportComplete();
    // Leaves the stream and reports "error" (a next file failed).
    void failLive();
    void appendError(const char* what, const std::string& name, const char* reason);
    // Posts the event now, or after the files handed over before it.
    void emit(RefObj::Ptr<Event> event);
    // Posts the events whose files are on disk (the kinds that finish files
    // as they go call it at each packet).
    void postWritten()
    {
        if (!m_waiting.empty())
            postWrittenEvents();
    }

    AudioFileWriter m_audio{AudioFormats::G722};
    std::string m_baseName;
    std::string m_audioName;
    std::string m_speakerName;
    std::string m_error;
    std::string m_optionError; // reported by start
    std::string m_line;        // the speaker line being written
    std::unique_ptr<PCMListener> m_listener;
    std::unique_ptr<G722Decoder> m_listenDecoder; // when the file format does not decode
    RefObj::Ptr<WriteBehindFile> m_speakers;
    int m_chunk = -1;
    uint32_t m_time = 0;
    uint32_t m_segmentStart = 0;
    AudioFormat m_format = AudioFormats::G722;
    bool m_started = false; // registered with the stream
    bool m_going = false;   // the destructor runs
    const bool m_speakerFile;

private:
    void postWrittenEvents();
    // Takes the files on disk off the front of m_behind.
    void dropWrittenFiles();

    struct Waiting {
        RefObj::Ptr<Event> event;
        uint64_t filesBefore; // files handed over before it
    };
    std::deque<RefObj::Ptr<WriteBehindFile>> m_behind; // handed over, oldest first
    uint64_t m_behindDone = 0;                        // files taken off its front
    std::deque<Waiting> m_waiting;                    // events, in order

    friend RefObj::Ptr<Recording> makeRecording(Robo::RTPStream& stream, const std::string& options);
};

// One audio file for the whole call, a speaker file with "asn".
class SimpleRecording : public Recording
{
public:
    SimpleRecording(Robo::RTPStream& stream, bool speakerFile);
    ~SimpleRecording() override;
    void onRtpPacket(RefObj::Ptr<RTPFrame>& frame) override;

protected:
    void openFiles() override;
};

// The recording the option text asks for (see RecordingOptions); never
// fails: bad options are reported by start.
RefObj::Ptr<Recording> makeRecording(Robo::RTPStream& stream, const std::string& options);
