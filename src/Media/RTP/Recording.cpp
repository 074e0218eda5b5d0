/*
 * Turns received packets into audio files, speaker lines and PCM for a listener, and reports the
 * results as events. Finished files go into a queue of files still being written, and each later
 * event notes how many files were handed over before it. An event is posted once that many files
 * are done, which keeps events in order without blocking the stream's loop. Only destruction
 * waits: it finishes the open files, waits for all of them and then posts what is left.
 */
#include "Media/RTP/Recording.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Media/FMT/G722Codec.h"
#include "Media/FMT/PCMListener.h"
#include "Log/Log.h"
#include "Media/RTP/MediaEvents.h"
#include "Media/RTP/RecordingOptions.h"
#include "Media/RTP/RTPStream.h"
#include "Media/RTP/SgmRecording.h"
#include "Media/RTP/SplitRecording.h"
#include "Media/RTP/WriteBehindFile.h"
#include "Utils/EString.h"
#include "Utils/functions.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr uint32_t kFrameMs = 20;
// A speaker line per packet at most (about 100 bytes), flushed with it.
constexpr size_t kSpeakerRing = 8192;

} // namespace

Recording::Recording(const char* name, Robo::RTPStream& stream, bool speakerFile)
    : RTPReceiver(name, stream), m_speakerFile(speakerFile)
{
}

Recording::~Recording()
{
    // From here on no finished file gets a callback or a loop to notify, since this object is
    // about to go.
    m_going = true;
    m_listener.reset();
    m_listenDecoder.reset();
    closeSpeakerFile();
    // Stopped means on disk: every file is written before the last events.
    for (const RefObj::Ptr<WriteBehindFile>& file : m_behind) {
        // The callback holds a bare this, so it is removed before the wait.
        file->setOnFinished({});
        file->waitFinished();
    }
    // With every file finished, no event can be left waiting.
    postWrittenEvents();
}

void Recording::setFormat(AudioFormat format)
{
    ASSERT_ON(stream().ioService());
    m_format = format;
    m_audio.setFormat(format);
}

void Recording::listen(uint32_t rate, uint32_t samples)
{
    ASSERT_ON(stream().ioService());
    if (m_listener)
        return;
    try {
        m_listener = std::make_unique<PCMListener>(stream().callId(), rate, samples);
    } catch (const Exception& e) {
        // Kept until start, which then refuses to open any file.
        m_optionError += e.what();
    }
}

void Recording::appendError(const char* what, const std::string& name, const char* reason)
{
    std::string message;
    Utils::appendFormat(message, "%s : %s : %s", what, name.c_str(), reason);
    LOG(Log::FLT, "%s", message.c_str());
    m_error += message;
}

void Recording::start(const std::string& fileName)
{
    ASSERT_ON(stream().ioService());
    const Utils::EString name(fileName);
    // "/rec/call.WAV" gives the base name "/rec/call" and the extension "WAV", which matches in
    // any case. A g722 name sets no format, so one chosen earlier by the options stays.
    const Utils::EString extension = name.afterLastChar('.');
    m_baseName = name.beforeLastChar('.').toString();
    const auto is = [&extension](const char* text) {
        const size_t length = std::strlen(text);
        return size_t(extension.length()) == length && strncasecmp(extension.data(), text, length) == 0;
    };
    if (!m_optionError.empty())
        appendError("Couldn't start recording", fileName, m_optionError.c_str());
    else if (m_baseName.empty() || !(is("wav") || is("mp3") || is("g722")))
        appendError("Couldn't start recording", fileName, "Wrong audio format given by the file name");
    else if (is("wav"))
        setFormat(AudioFormats::PCM);
    else if (is("mp3"))
        setFormat(AudioFormats::MP3);
    if (m_error.empty())
        openFiles();
    // The text stays in m_error, which also keeps destruction from posting "complete" for this
    // recording.
    if (!m_error.empty())
        return postStatus(EventType::RecordingStatus, stream().callId(), "error", m_error);
    // Registered only now, so no packet arrives before the files are open.
    stream().setAudioReceiver(this);
    m_started = true;
    postStatus(EventType::RecordingStatus, stream().callId(), "inprogress");
}

std::string Recording::fileName(int index, const char* extension) const
{
    std::string name = m_baseName;
    if (index >= 0)
        Utils::appendFormat(name, "-%d", index);
    return name + "." + extension;
}

bool Recording::openAudio(AudioFileWriter& writer, const std::string& name, const char* what)
{
    std::string why;
    if (writer.open(name, &why))
        return true;
    appendError(what, name, why.c_str());
    return false;
}

bool Recording::openSpeakerFile(const std::string& name)
{
    closeSpeakerFile();
    m_speakerName = name;
    std::string why;
    m_speakers = WriteBehindFile::open(name, kSpeakerRing, nullptr, &why);
    if (m_speakers)
        return true;
    appendError("Could not open ASN file for recording", name, why.c_str());
    return false;
}

void Recording::closeSpeakerFile()
{
    if (m_speakers) {
        m_speakers->finish(nullptr, 0, finishedFilesLoop());
        handOver(std::move(m_speakers));
    }
}

boost::asio::io_context* Recording::finishedFilesLoop() noexcept
{
    return m_going ? nullptr : &stream().ioService();
}

void Recording::handOver(RefObj::Ptr<WriteBehindFile> file)
{
    if (!file)
        return;
    // The callback does not keep the recording alive, so it is cleared wherever a file leaves the
    // queue.
    if (!m_going)
        file->setOnFinished([this] {
            ASSERT_ON(stream().ioService());
            postWrittenEvents();
        });
    m_behind.push_back(std::move(file));
}

void Recording::dropWrittenFiles()
{
    // Stops at the first unfinished file even if later ones are done, so m_behindDone always
    // counts an unbroken run from the oldest.
    while (!m_behind.empty() && m_behind.front()->finished()) {
        // Its notice may still wait in the loop: it must not reach a
        // recording that is gone.
        m_behind.front()->setOnFinished({});
        m_behind.pop_front();
        ++m_behindDone;
    }
}

void Recording::emit(RefObj::Ptr<Event> event)
{
    // With 3 files done and 2 still queued the event gets 5, and it is posted when m_behindDone
    // reaches 5.
    m_waiting.push_back({std::move(event), m_behindDone + m_behind.size()});
    postWrittenEvents();
}

void Recording::postWrittenEvents()
{
    dropWrittenFiles();
    while (!m_waiting.empty() && m_waiting.front().filesBefore <= m_behindDone) {
        // Taken off the queue before posting, so a nested call could not post it twice.
        const RefObj::Ptr<Event> event = std::move(m_waiting.front().event);
        m_waiting.pop_front();
        Event::post(event);
    }
}

// The record carries m_time as it stands before this packet's 20 ms are added. A packet with a
// CSRC list returns true even when the record names no speaker; then no line is written.
bool Recording::speakers(const RTP::BasePacket& packet, SpeakerRecord& record)
{
    const uint32_t count = packet.csrcCount();
    if (count == 0)
        return false;
    record = SpeakerRecord::fromCsrcs(packet.data + RTP::BasePacket::kHeaderSize, count, m_time);
    if (record.count > 0 && m_speakers) {
        m_line.clear();
        record.appendLine(m_line);
        m_speakers->append(m_line.data(), m_line.size());
        m_speakers->flush();
    }
    return true;
}

void Recording::writeAudio(const RTP::BasePacket& packet, bool replay)
{
    const Utils::Buffer* pcm = m_audio.write(packet.payload, packet.payloadSize);
    if (!m_listener || replay)
        return;
    // Null means that the file writer decoded nothing, so the listener needs its own decoder. It
    // is kept between packets because G.722 decoding depends on the samples before.
    if (pcm == nullptr) {
        if (!m_listenDecoder)
            m_listenDecoder = std::make_unique<G722Decoder>();
        pcm = &m_listenDecoder->decode(packet.payload, packet.payloadSize);
    }
    m_listener->onFrame(*pcm);
}

void Recording::flushFiles()
{
    m_audio.flush();
}

// The event is built while the audio file is still open, but emitted after the files are handed
// over, so that its count includes them. After an error the files are still finished, without a
// chunk event.
void Recording::finishFile(uint32_t duration, bool closeSpeakers)
{
    RefObj::Ptr<Event> event;
    if (m_error.empty() && m_audio.isOpen()) {
        event = makeRef<CallEvent>(EventType::RecordingChunk, stream().callId());
        event->addHeader("AudioFile", m_audioName);
        if (m_speakerFile)
            event->addHeader("ASNFile", m_speakerName);
        event->addHeader("Duration", durationText(duration));
        addChunkHeaders(*event);
    }
    handOver(m_audio.finishBehind(finishedFilesLoop()));
    if (closeSpeakers)
        closeSpeakerFile();
    if (event)
        emit(std::move(event));
}

void Recording::reportComplete()
{
    if (m_error.empty() && m_started)
        emit(makeStatus(EventType::RecordingStatus, stream().callId(), "complete"));
}

void Recording::failLive()
{
    // Leaving the stream first means no further packet is delivered; the error event still waits
    // behind files handed over earlier.
    stream().forgetReceiver(this);
    emit(makeStatus(EventType::RecordingStatus, stream().callId(), "error", m_error));
}

SimpleRecording::SimpleRecording(Robo::RTPStream& stream, bool speakerFile)
    : Recording("SimpleRecording", stream, speakerFile)
{
}

SimpleRecording::~SimpleRecording()
{
    // Set here as well as in the base destructor, because finishFile runs first and must already
    // see it.
    m_going = true;
    finishFile(m_time - m_segmentStart, true);
    reportComplete();
}

void SimpleRecording::openFiles()
{
    m_audioName = fileName(-1, audioFileExtension(m_format));
    openAudio(m_audio, m_audioName, "Could not open audio file for recording");
    if (m_speakerFile)
        openSpeakerFile(fileName(-1, "asn"));
}

void SimpleRecording::onRtpPacket(RefObj::Ptr<RTPFrame>& frame)
{
    ASSERT_ON(stream().ioService());
    if (!m_error.empty())
        return;
    SpeakerRecord record;
    // Audio is flushed together with the speaker line, so the two files on disk stay close to each
    // other.
    if (m_speakerFile && speakers(frame->packet, record))
        flushFiles();
    writeAudio(frame->packet, false);
    // Time is counted in packets, not taken from their timestamps: 50 packets make 1000 ms, and a
    // lost packet adds nothing.
    m_time += kFrameMs;
}

RefObj::Ptr<Recording> makeRecording(Robo::RTPStream& stream, const std::string& text)
{
    const RecordingOptions options = RecordingOptions::parse(text);
    RefObj::Ptr<Recording> recording;
    if (options.kind == RecordingOptions::Split)
        recording = makeRef<SplitRecording>(stream);
    else if (options.kind == RecordingOptions::Segmented)
        recording = makeRef<SgmRecording>(stream, options);
    else
        recording = makeRef<SimpleRecording>(stream, options.speakerFile);
    // Stored even when parsing failed, so the caller always gets a recording and hears of the
    // error from start.
    recording->m_optionError = options.error;
    // Set before start, where a wav or mp3 file name replaces it.
    recording->setFormat(options.format);
    if (options.listen && options.error.empty())
        recording->listen(options.listenRate, options.listenSamples);
    return recording;
}
