// The signalling vocabulary: every element written (expected texts written
// by hand), every element read, round trips, skipped elements and the errors
// of malformed elements. No stream: the writer's buffer and the parser are
// used directly.

#include "Ws2sipTestSupport.h"
#include "XML/XMLException.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>

#include <functional>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using ws2siptest::RecordingListener;

// An out-of-band frame: read every time, whatever was read before.
std::string oob(const std::string& content)
{
    // The content is inserted as it is, without escaping, so a case can hold several elements or
    // broken markup.
    return "<frame id=\"0\" ack=\"0\">" + content + "</frame>";
}

// One session with a listener that notes each element as a line of text. Events and written
// content pile up over its lifetime, so the tests make a new one for each case.
struct Fixture
{
    // Declared before the session, which holds a pointer to it, and therefore destroyed after it.
    RecordingListener listener;
    WS2SIP::Session session{true, &listener};

    std::string written(const std::function<void(WS2SIP::FrameWriter&)>& write, uint32_t peerVersion)
    {
        // Set before writing, because the writer chooses element and attribute names by the
        // version of the peer.
        session.setPeerVersion(peerVersion);
        write(session.frameWriter());
        // This is the content of the frame still being filled; elements that already went out in
        // an earlier frame are no longer in it.
        return session.frameWriter().content().toString();
    }
    std::vector<std::string> read(const std::string& text)
    {
        // Parses the text in one piece. Events reach the listener during the call, so they stay
        // there even if the parser throws later on. The result holds all events since the fixture
        // was made, not just those of this call.
        session.parser()->parse(text.data(), uint32_t(text.size()));
        return listener.events;
    }
};

// Writers -------------------------------------------------------------------------

struct WriteCase
{
    const char* name;
    // Version of the receiving side, not of the sender; 0 stands for a peer whose version is not
    // known yet.
    uint32_t peerVersion;
    std::function<void(WS2SIP::FrameWriter&)> write;
    const char* expected;
};

// Fills the fields of a greeting and leaves version at its default, which the expected texts show
// as 65543.
WS2SIP::HelloInfo hello(std::string to, std::string name, std::string number, std::string token, int32_t chat,
                        bool rtp, std::string ua)
{
    WS2SIP::HelloInfo info;
    info.to = std::move(to);
    info.fromName = std::move(name);
    info.fromNumber = std::move(number);
    info.userToken = std::move(token);
    info.chat = chat;
    info.rtp = rtp;
    info.ua = std::move(ua);
    return info;
}

WS2SIP::HelloInfo extended(std::string email, std::string token)
{
    // The e-mail travels in fromNumber: the extended form writes that field as userEmail, the
    // target as toNumber and the name as userName.
    WS2SIP::HelloInfo info = hello("55", "Name", std::move(email), std::move(token), WS2SIP::CHAT_RT, true, "x");
    info.userNumber = "u1";
    // This version selects the extended form of the hello element, both for the writer and for the
    // reader.
    info.version = 65544;
    return info;
}

WS2SIP::WelcomeInfo welcome(std::string vqr, std::string stun)
{
    WS2SIP::WelcomeInfo info;
    info.version = 65543;
    // The session number and the two keys all differ, so a value written under the wrong attribute
    // shows up in the text.
    info.sid = 7;
    info.key = 11;
    info.rtpKey = 12;
    info.sbcURL = "wss://s";
    info.gwURL = "wss://g";
    info.vqr = std::move(vqr);
    info.stun = std::move(stun);
    return info;
}

// Takes the fields in the order in which ChatMsg declares them: sender, sender's name, receiver,
// text, meta.
WS2SIP::ChatMsg chatMsg(std::string from, std::string name, std::string to, std::string text, std::string meta)
{
    return {std::move(from), std::move(name), std::move(to), std::move(text), std::move(meta)};
}

// Several rules can only be seen by comparing rows. A hello leaves out rtp when it is true and
// chat when it is 3; 1 is written as "on" and 2 as "off". A welcome to a peer of 65542 repeats the
// URLs under older attribute names and has no rtpKey, while 65543 gets the short form with rtpKey.
// The answer to an invite is called response from 65537 on and reInvite below that or when the
// version is unknown. All texts escape quotes except vqr, which escapes only the angle brackets
// and the ampersand.
const WriteCase kWrites[] = {
    {"hello classic", 0, [](auto& w) { w.writeHello(hello("1234_5678", "Robot", "+100", "tok", 3, true, "")); },
     R"(<hello to="1234_5678" fromName="Robot" fromNumber="+100" userToken="tok" version="65543" ua="" />)"},
    {"hello chat on, rtp off, escaped", 0,
     [](auto& w) { w.writeHello(hello("9", "A&B \"Q\" <'>", "", "", 1, false, "bot/1")); },
     R"(<hello to="9" fromName="A&amp;B &quot;Q&quot; &lt;&apos;&gt;" fromNumber="" chat="on" rtp="off" version="65543" ua="bot/1" />)"},
    {"hello chat off", 0, [](auto& w) { w.writeHello(hello("9", "n", "f", "", 2, true, "")); },
     R"(<hello to="9" fromName="n" fromNumber="f" chat="off" version="65543" ua="" />)"},
    {"hello extended without e-mail", 0, [](auto& w) { w.writeHello(extended("", "")); },
     R"(<hello toNumber="55" userName="Name" userNumber="u1" version="65544" ua="x" />)"},
    {"hello extended", 0, [](auto& w) { w.writeHello(extended("a@b", "t")); },
     R"(<hello toNumber="55" userName="Name" userEmail="a@b" userNumber="u1" userToken="t" version="65544" ua="x" />)"},
    {"welcome to 65542", 65542, [](auto& w) { w.writeWelcome(welcome("", "")); },
     R"(<welcome sid="7" key="11" gwDirectURL="wss://g" mySBCURL="wss://s" gwWEBPath="" gwURL="wss://g" sbcURL="wss://s" version="65543" vqr="" />)"},
    {"welcome to 65543", 65543, [](auto& w) { w.writeWelcome(welcome("q", "stun:1.2.3.4")); },
     R"(<welcome sid="7" key="11" rtpKey="12" gwURL="wss://g" sbcURL="wss://s" version="65543" vqr="q" stun="stun:1.2.3.4" />)"},
    {"invite", 0, [](auto& w) { w.writeInvite("v=0\nc=IN IP4 1.2.3.4\n"); },
     "<invite>v=0\nc=IN IP4 1.2.3.4\n</invite>"},
    {"invite escaped", 0, [](auto& w) { w.writeInvite("a<b>&'\""); },
     "<invite>a&lt;b&gt;&amp;&apos;&quot;</invite>"},
    {"reInvite to a peer of unknown version", 0, [](auto& w) { w.writeResponse(200, "v=0\n"); },
     R"(<reInvite status="200">v=0
</reInvite>)"},
    {"reInvite below 65537", 65536, [](auto& w) { w.writeResponse(-1, ""); }, R"(<reInvite status="-1"></reInvite>)"},
    {"response from 65537", 65537, [](auto& w) { w.writeResponse(491, "x&y"); },
     R"(<response status="491">x&amp;y</response>)"},
    {"message", 0, [](auto& w) { w.writeMessage("hello & bye"); }, "<message>hello &amp; bye</message>"},
    {"chatmsg", 0, [](auto& w) { w.writeChatMsg(chatMsg("1", "N", "2", "hi <3", "{\"a\":1}")); },
     R"(<chatmsg fromSID="1" fromName="N" toSID="2"><text>hi &lt;3</text><meta>{&quot;a&quot;:1}</meta></chatmsg>)"},
    {"chatmsg empty", 0, [](auto& w) { w.writeChatMsg(chatMsg("", "", "", "", "")); }, "<chatmsg></chatmsg>"},
    {"video-cfg", 0, [](auto& w) { w.writeVideoCfg(3, "s", "l"); },
     R"(<video-cfg version="3" streams="s" slots="l" />)"},
    {"video-cmd", 0, [](auto& w) { w.writeVideoCmd(3, "c"); }, R"(<video-cmd version="3" cmd="c" />)"},
    {"stoped", 0, [](auto& w) { w.writeStoped("bye"); }, R"(<stoped reason="bye" />)"},
    {"vqr keeps quotes", 0, [](auto& w) { w.writeVqr("a<\"b\">&'"); }, R"(<vqr>a&lt;"b"&gt;&amp;'</vqr>)"},
    {"two elements in one frame", 0,
     [](auto& w) {
         // Two calls in a row share one frame as long as the first leaves it below the sending
         // limit.
         w.writeMessage("a");
         w.writeStoped("b");
     },
     R"(<message>a</message><stoped reason="b" />)"},
};

TEST(Ws2sipWriter, EveryElementAsSpecifiedText)
{
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(c.name);
        // A new session for each row, so that neither the peer version nor unsent content is
        // carried over.
        Fixture f;
        EXPECT_EQ(f.written(c.write, c.peerVersion), c.expected);
    }
}

TEST(Ws2sipWriter, AFullFrameIsSentBeforeTheNextElement)
{
    Fixture f;
    // The text alone has the length of the limit, so with its tags the element is above it.
    const std::string big(WS2SIP::FrameWriter::kSendAbove, 'x');
    f.session.frameWriter().writeMessage(big);
    // Going over the limit does not send anything by itself; the full frame waits until the next
    // element begins.
    EXPECT_EQ(f.session.lastOutId(), 0u);
    f.session.frameWriter().writeStoped("bye");
    EXPECT_EQ(f.session.lastOutId(), 1u); // the message went in frame 1
    // The new element starts in an empty buffer, so an element is never divided between two frames
    // here.
    EXPECT_EQ(f.session.frameWriter().content().toString(), R"(<stoped reason="bye" />)");
    // Frame 1 is still queued, as no stream is there to take it.
    EXPECT_EQ(f.session.queuedFrames(), 1u);
}

// Readers -------------------------------------------------------------------------

struct ReadCase
{
    const char* name;
    const char* text;
    // The lines the listener is expected to note, in document order.
    std::vector<std::string> events;
};

// The rows show the defaults of the reader. Without a version a greeting counts as 65536, rtp is
// on unless it says "off", and chat is 3 for a missing or unknown text. The names toNumber and
// userName count only from version 65544; a classic hello ignores userNumber. A welcome without
// rtpKey uses key for it, sbcURL wins over mySBCURL, and gwDirectURL becomes gwURL for a welcome
// without version but not for 65543. A nested element in a message loses its text, while one
// inside a chatmsg text keeps it.
const ReadCase kReads[] = {
    {"hello without version", R"(<hello to="1_2" fromName="n" fromNumber="f" />)",
     {"hello v=65536 to=1_2 fromName=n fromNumber=f userNumber= userToken= ua= rtp=1 chat=3"}},
    {"hello classic, every attribute",
     R"(<hello to="1" fromName="n" fromNumber="f" version="65543" rtp="off" chat="on" ua="u" userToken="t" extra="x" userNumber="ignored" />)",
     {"hello v=65543 to=1 fromName=n fromNumber=f userNumber= userToken=t ua=u rtp=0 chat=1"}},
    {"hello extended, only toNumber", R"(<hello toNumber="5" version="65544" />)",
     {"hello v=65544 to=5 fromName= fromNumber= userNumber= userToken= ua= rtp=1 chat=3"}},
    {"hello extended",
     R"(<hello to="x" toNumber="5" userName="u" userEmail="e" userNumber="n" version="65544" chat="off" />)",
     {"hello v=65544 to=5 fromName=u fromNumber=e userNumber=n userToken= ua= rtp=1 chat=2"}},
    {"hello other chat text", R"(<hello to="1" fromName="" fromNumber="" chat="maybe" rtp="on" />)",
     {"hello v=65536 to=1 fromName= fromNumber= userNumber= userToken= ua= rtp=1 chat=3"}},
    {"welcome takes sbcURL over mySBCURL",
     R"(<welcome sid="1" key="2" sbcURL="s" mySBCURL="m" gwDirectURL="d" version="65543" />)",
     {"welcome v=65543 sid=1 key=2 rtpKey=2 sbcURL=s gwURL= vqr= stun="}},
    {"welcome of an old gateway",
     R"(<welcome sid="1" key="2" rtpKey="3" mySBCURL="m" gwDirectURL="d" gwWEBPath="" vqr="v" stun="st" />)",
     {"welcome v=65536 sid=1 key=2 rtpKey=3 sbcURL=m gwURL=d vqr=v stun=st"}},
    {"invite", "<invite>v=0\na=x&amp;y&lt;&quot;\n</invite>", {"invite v=0\na=x&y<\"\n"}},
    {"response", R"(<response status="491"></response><response status="-5">sdp</response>)",
     {"response 491 ", "response -5 sdp"}},
    {"message with a nested element", "<message>a<b>zz<c/></b>c</message>", {"message ac"}},
    {"message, dtmf, stoped in order",
     R"(<message>m</message><dtmf event="5" /><stoped reason="bye" />)",
     {"message m", "dtmf 5", "stoped bye"}},
    {"asn and vqr", R"(<asn mode="on" /><vqr>q&lt;</vqr>)", {"asn 1", "vqr q<"}},
    {"chatmsg with two texts", R"(<chatmsg fromSID="1"><text>a</text><text>b</text><meta>m&amp;</meta></chatmsg>)",
     {"chatmsg fromSID=1 fromName= toSID= text=ab meta=m&"}},
    {"chatmsg with an element inside text", R"(<chatmsg fromName="n" toSID="2"><text>x<i>y</i>z</text></chatmsg>)",
     {"chatmsg fromSID= fromName=n toSID=2 text=xyz meta="}},
    {"video elements", R"(<video-cfg version="1" streams="s" slots="l" /><video-cmd version="2" slots="a" cmd="b" />)",
     {"video-cfg 1 s l", "video-cmd 2 a"}},
    {"unknown elements and their content are skipped",
     R"(<foo a="1"><invite>x</invite></foo><message>m</message><bar />)", {"message m"}},
    {"children of a hello are skipped", R"(<hello to="1" fromName="" fromNumber=""><x><invite>i</invite></x></hello>)",
     {"hello v=65536 to=1 fromName= fromNumber= userNumber= userToken= ua= rtp=1 chat=3"}},
};

TEST(Ws2sipParser, EveryElementInsideAFrame)
{
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Each text is wrapped in a frame, because these elements count only inside one.
        EXPECT_EQ(f.read(oob(c.text)), c.events);
    }
}

TEST(Ws2sipParser, ElementsOutsideFrames)
{
    // These stand directly at the top of the stream. The rows without events are read without an
    // error and reach no listener method; an invite is among them, since it means something only
    // inside a frame.
    const ReadCase cases[] = {
        {"fspresent", R"(<fspresent paused="on" />)", {"fspresent 1"}},
        {"replaced", "<replaced><x/></replaced>", {"replaced"}},
        {"asn", R"(<asn mode="off" />)", {"asn 0"}},
        {"redirect", R"(<redirect url="wss://x/y" />)", {"redirect wss://x/y"}},
        {"webmt", "<webmt><x/></webmt>", {}},
        {"video", "<video />", {}},
        {"unknown", "<invite>not in a frame</invite>", {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        EXPECT_EQ(f.read(c.text), c.events);
    }
}

TEST(Ws2sipParser, SkippedElementsAreLogged)
{
    Fixture f;
    // Created before the parsing, so that it catches both panic and warning lines.
    support::LogCapture log(Log::PNC | Log::WRN);
    // One skipped element for each place that can skip: directly in the frame, inside a hello and
    // inside a chatmsg. Each place has its own wording, and each must log once.
    f.read(oob(R"(<foo /><hello to="1" fromName="" fromNumber=""><x/></hello><chatmsg><y/></chatmsg>)"));
    EXPECT_EQ(log.matching("XFL::FrameParser skip tag [foo] on doc level 1").size(), 1u);
    EXPECT_EQ(log.matching("Skip tag 'x' in 'hello'").size(), 1u);
    EXPECT_EQ(log.matching("Skip tag [y] in chatmsg (deep: 1)").size(), 1u);
}

TEST(Ws2sipParser, GreetingsSetThePeerVersionThatTheWriterFollows)
{
    Fixture f;
    f.read(oob(R"(<hello to="1" fromName="" fromNumber="" version="65537" />)"));
    EXPECT_EQ(f.session.peerVersion(), 65537u);
    // Passing the session's own peer version back leaves it as the parser set it. 65537 is the
    // first version that gets response instead of reInvite, so the result depends on the greeting
    // just read.
    EXPECT_EQ(f.written([](auto& w) { w.writeResponse(200, "a"); }, f.session.peerVersion()),
              R"(<response status="200">a</response>)");

    Fixture g;
    g.read(oob(R"(<welcome sid="1" key="2" />)"));
    // A greeting without a version sets 65536, not 0, so the peer no longer counts as unknown.
    EXPECT_EQ(g.session.peerVersion(), 65536u);
}

struct BadCase
{
    const char* name;
    std::string text;
    // Only a part of the message; the check looks for it anywhere in the text.
    const char* error;
};

TEST(Ws2sipParser, MalformedElementsRaiseAfterWhatCameBefore)
{
    // The rows cover missing attributes, values that do not parse, frames and acks without their
    // numbers, and markup that is wrong or cut off. Most wrap the element in a frame; the others
    // spell out the whole text, because the frame itself or its end is at fault.
    const BadCase cases[] = {
        {"hello without to", oob(R"(<message>before</message><hello fromName="" fromNumber="" />)"),
         "Not find attribute:to"},
        {"extended hello without toNumber", oob(R"(<hello to="x" version="65544" />)"),
         "Not find attribute:toNumber"},
        {"bad version", oob(R"(<hello to="x" fromName="" fromNumber="" version="6x" />)"), "version"},
        {"bad boolean", oob(R"(<asn mode="yes" />)"), "mode"},
        {"bad rtp", oob(R"(<hello to="x" fromName="" fromNumber="" rtp="true" />)"), "rtp"},
        {"video-cmd without slots", oob(R"(<video-cmd version="1" cmd="c" />)"), "Not find attribute:slots"},
        {"response without status", oob("<response>x</response>"), "Not find attribute:status"},
        {"welcome without sid", oob(R"(<welcome key="1" />)"), "Not find attribute:sid"},
        {"redirect without url", R"(<redirect />)", "Not find attribute:url"},
        {"frame without ack", R"(<frame id="1"></frame>)", "Not find attribute:ack"},
        {"frame id not a number", R"(<frame id="one" ack="0"></frame>)", "id"},
        {"ack without lrfId", "<ack />", "Not find attribute:lrfId"},
        {"unclosed element", oob("<message>x") , ""},
        {"wrong end tag", "<frame id=\"0\" ack=\"0\"><message>x</frame>", "Try close tag 'frame'"},
        {"text after the frame", oob("") + "junk", "Bad char 'j'"},
        {"cut off", "<frame id=\"0\" ack=\"0\"><message>x</mess", ""},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        try {
            f.read(c.text);
            // Reached only if parsing succeeds. Another type of exception is not caught below and
            // fails the test as well.
            ADD_FAILURE() << "no exception";
        } catch (const XML::XMLException& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
        // In this row a good message stands ahead of the broken hello. It has already been
        // delivered when the error is raised, so a listener must expect events from a frame that
        // later turns out to be malformed.
        if (std::string(c.name) == "hello without to") {
            EXPECT_THAT(f.listener.events, ElementsAre("message before"));
        }
    }
}

TEST(Ws2sipParser, AMalformedKeyIsReportedWithoutItsValue)
{
    // The trailing x makes the number invalid, first in key and then in rtpKey, so both attributes
    // are covered.
    for (const char* text : {R"(<welcome sid="1" key="918273645x" />)",
                             R"(<welcome sid="1" key="1" rtpKey="918273645x" />)"}) {
        Fixture f;
        try {
            f.read(oob(text));
            ADD_FAILURE() << "no exception for " << text;
        } catch (const XML::XMLException& e) {
            EXPECT_THAT(e.what(), HasSubstr("Bad unsigned number format of attribute"));
            // The search leaves out the x, so a message that quoted only the digits would be found
            // too.
            EXPECT_THAT(e.what(), Not(HasSubstr("918273645")));
        }
    }
}

// Round trips ---------------------------------------------------------------------

TEST(Ws2sipRoundTrip, WrittenElementsReadBackUnchanged)
{
    WS2SIP::HelloInfo classic = hello("12_34", "R & D", "+1 <2>", "tok\"en", WS2SIP::CHAT_OFF, false, "ua/1");
    WS2SIP::HelloInfo ext = extended("mail@x", "tk");
    WS2SIP::WelcomeInfo w = welcome("v&q", "stun:x");
    // Holds line breaks and all five characters that are escaped, so a mistake in escaping or in
    // the treatment of newlines changes the text.
    const std::string sdp = "v=0\no=- 1 2 IN IP4 10.0.0.1\na=rtpmap:9 G722/8000\n<&>\"'\n";
    const WS2SIP::ChatMsg chat = chatMsg("s1", "Ann \"A\"", "s2", "line1\nline2 & <b>", "{\"k\":\"v\"}");

    struct Trip
    {
        uint32_t peerVersion;
        std::function<void(WS2SIP::FrameWriter&)> write;
        // What the reader's listener must note; it also serves as the name of the case in a
        // failure.
        std::string event;
    };
    // The welcome appears twice with the same data. To a peer of 65543 the rtpKey of 12 survives,
    // while for 65542 the writer leaves it out and the reader falls back to the key, 11. The
    // version read back is 65543 both times, as it is the sender's own and not the peer's.
    const Trip trips[] = {
        {0, [&](auto& x) { x.writeHello(classic); },
         "hello v=65543 to=12_34 fromName=R & D fromNumber=+1 <2> userNumber= userToken=tok\"en ua=ua/1 rtp=0 chat=2"},
        {0, [&](auto& x) { x.writeHello(ext); },
         "hello v=65544 to=55 fromName=Name fromNumber=mail@x userNumber=u1 userToken=tk ua=x rtp=1 chat=3"},
        {65543, [&](auto& x) { x.writeWelcome(w); },
         "welcome v=65543 sid=7 key=11 rtpKey=12 sbcURL=wss://s gwURL=wss://g vqr=v&q stun=stun:x"},
        {65542, [&](auto& x) { x.writeWelcome(w); },
         "welcome v=65543 sid=7 key=11 rtpKey=11 sbcURL=wss://s gwURL=wss://g vqr=v&q stun=stun:x"},
        {0, [&](auto& x) { x.writeInvite(sdp); }, "invite " + sdp},
        {65537, [&](auto& x) { x.writeResponse(200, sdp); }, "response 200 " + sdp},
        {0, [&](auto& x) { x.writeMessage("a\nb & c"); }, "message a\nb & c"},
        {0, [&](auto& x) { x.writeChatMsg(chat); },
         "chatmsg fromSID=s1 fromName=Ann \"A\" toSID=s2 text=line1\nline2 & <b> meta={\"k\":\"v\"}"},
        {0, [&](auto& x) { x.writeStoped("bye \"now\""); }, "stoped bye \"now\""},
        {0, [&](auto& x) { x.writeVqr("q <\"&\">"); }, "vqr q <\"&\">"},
        {0, [&](auto& x) { x.writeVideoCfg(9, "a b", "c"); }, "video-cfg 9 a b c"},
    };
    for (const Trip& t : trips) {
        SCOPED_TRACE(t.event);
        // Writer and reader have separate sessions, because reading a greeting changes the peer
        // version of the session that reads it.
        Fixture writer;
        Fixture reader;
        // The written elements are taken from the buffer and wrapped with id 0, so no frame
        // numbering gets in the way of the comparison.
        EXPECT_EQ(reader.read(oob(writer.written(t.write, t.peerVersion))), std::vector<std::string>{t.event});
    }
}

} // namespace
