// The opening handshake's texts and checks: the accept key, the client's
// request, the server's answer, and the client's check of that answer.

#include "Exception.h"
#include "Protocols/WSRequest.h"
#include "Protocols/WSResponse.h"
#include "Utils/Base64.h"
#include "WsTestSocket.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Protocols::WSRequest;
using Protocols::WSResponse;
using testing::HasSubstr;

// 24 characters, two of them padding, which decode to the 16 bytes a key must have.
const std::string kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

TEST(WsAcceptKey, RfcSampleKeyGivesRfcSampleAccept)
{
    EXPECT_EQ(WSResponse::acceptKey(kSampleKey), wstest::kSampleAccept);
}

// Parses an upgrade request the way the server does and keeps what the owner
// was handed.
struct ParsedRequest
{
    // Parses the member, not the parameter of the same name, so the parsed bytes live as long as
    // the request.
    explicit ParsedRequest(const std::string& text) : text(text), socket(record, {})
    {
        request.parse(this->text.data(), int32_t(this->text.size()));
    }
    // The order of the members matters: the socket is built on the record and the request takes
    // the socket's address, so each must be declared after what it uses.
    std::string text;
    wstest::Record record;
    wstest::TestSocket socket;
    WSRequest request{&socket};
};

TEST(WsServerAnswer, SwitchingProtocolsCarriesTheAcceptKeyAndNoAccessControl)
{
    // A browser page's request: the Origin must not be reflected with
    // credentials allowed.
    ParsedRequest parsed(wstest::upgradeRequest("Origin: https://page.example\r\n"));
    // The old content must be replaced, not appended to. Comparing the whole text also shows that
    // no further header line is written.
    std::string out = "stale";
    WSResponse::formatSwitchingProtocols(out, parsed.request);
    EXPECT_EQ(out, std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: ") +
                       wstest::kSampleAccept + "\r\n\r\n");
}

TEST(WsServerRequest, KeepsItsThreeFieldsAndHandsEveryOtherLineToTheOwner)
{
    // "Originx" begins with the name of a kept field, so a match on the prefix alone would take it
    // for the Origin.
    ParsedRequest parsed(wstest::upgradeRequest(
        "Origin: https://page.example\r\nOriginx: not-origin\r\nUser-Agent: probe/1\r\nX-Extra: 1\r\n"));
    EXPECT_EQ(parsed.request.key().toString(), kSampleKey);
    EXPECT_EQ(parsed.request.origin().toString(), "https://page.example");
    EXPECT_EQ(parsed.request.userAgent().toString(), "probe/1");
    const auto events = parsed.record.events();
    EXPECT_THAT(events, testing::Contains("header:Originx=not-origin"));
    EXPECT_THAT(events, testing::Contains("header:X-Extra=1"));
    EXPECT_THAT(events, testing::Contains("header:Host=server.example.com"));
    // The equals sign keeps this pattern from matching the "header:Originx=" event that is
    // expected above.
    EXPECT_THAT(events, testing::Not(testing::Contains(HasSubstr("header:Origin="))));
    EXPECT_THAT(events, testing::Not(testing::Contains(HasSubstr("header:Sec-WebSocket-Key="))));
    EXPECT_EQ(parsed.request.upgradeProblem(), nullptr);
}

struct UpgradeCase
{
    const char* name;
    std::string request;
    bool isUpgrade;
};

TEST(WsServerRequest, TellsAWebSocketUpgradeFromAnythingElse)
{
    using wstest::upgradeRequest;
    // Ends without the blank line, so that cases can add their own header lines and then close the
    // header.
    const std::string plain = "GET /chat HTTP/1.1\r\nHost: a\r\n";
    // The refused cases each break a different condition. "short key" is well-formed base64 but
    // gives only 5 bytes, while "key not base64" has the right 24 characters with one outside the
    // alphabet. "connection list" must pass although Upgrade is one token among several and the
    // case of the protocol name differs.
    const UpgradeCase cases[] = {
        {"complete", upgradeRequest(), true},
        {"connection list", "GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
                            "Sec-WebSocket-Key: " + kSampleKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n", true},
        {"POST", "POST / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kSampleKey +
                     "\r\nSec-WebSocket-Version: 13\r\n\r\n", false},
        {"plain GET", plain + "\r\n", false},
        {"no key", plain + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n", false},
        {"short key", upgradeRequest({}, "c2hvcnQ="), false},
        {"key not base64", upgradeRequest({}, "dGhlIHNhbXBsZSBub25j*Q=="), false},
        {"version 8", plain + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kSampleKey +
                          "\r\nSec-WebSocket-Version: 8\r\n\r\n", false},
        {"no connection upgrade", plain + "Upgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Key: " +
                                      kSampleKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        ParsedRequest parsed(c.request);
        // A null problem means the request is a valid upgrade; the wording of the other results is
        // not compared.
        EXPECT_EQ(parsed.request.upgradeProblem() == nullptr, c.isUpgrade) << c.name;
    }
}

TEST(WsClientRequest, HasTheFixedLinesAndRefusesLineBreaks)
{
    std::string out;
    WSRequest::formatClientRequest(out, "/ws2sip.new?x=1", "media.example:8443", kSampleKey);
    EXPECT_EQ(out, "GET /ws2sip.new?x=1 HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Host: media.example:8443\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                   "Sec-WebSocket-Key: " + kSampleKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // A path or host from outside must not add header lines of its own.
    std::string spoiled;
    EXPECT_THROW(WSRequest::formatClientRequest(spoiled, "/\r\nCookie: x", "h", kSampleKey), Exception);
    // A lone line feed must be refused as well, not only the CR LF pair.
    EXPECT_THROW(WSRequest::formatClientRequest(spoiled, "/", "h\nX: y", kSampleKey), Exception);
    // A refused call leaves the output untouched, so no half-written request can be sent by
    // mistake.
    EXPECT_TRUE(spoiled.empty());
}

TEST(WsClientRequest, EveryNewKeyIsSixteenRandomBytes)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        std::string key = WSRequest::newClientKey();
        // 16 bytes are five groups of three and one byte over: 20 characters, then 4 more
        // including the padding.
        ASSERT_EQ(key.size(), 24u);
        // 24 characters stand for at most 18 bytes before padding is taken off, so the decoder has
        // room for a full last group.
        char bytes[18];
        EXPECT_EQ(Utils::base64Decode(key.data(), int32_t(key.size()), bytes), 16u);
        for (const auto& earlier : keys)
            EXPECT_NE(key, earlier);
        keys.push_back(key);
    }
}

// One answer and the step at which it must fail. At most one of the two errors is set in a case,
// because verify is not reached once parse has raised.
struct ResponseCase
{
    const char* name;
    std::string text;
    bool immediate;
    std::string parseError;  // empty: parse passes
    std::string verifyError; // empty: verify passes
};

// Each entry in lines must bring its own CR LF; the last one added here is the blank line that
// ends the header.
std::string answer(const std::string& status, const std::string& lines)
{
    return "HTTP/1.1 " + status + "\r\n" + lines + "\r\n";
}

TEST(WsClientCheck, AcceptsOnlyAnUpgradeAnswerToItsOwnKey)
{
    const std::string good = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                             std::string(wstest::kSampleAccept) + "\r\n";
    // The two 404 cases differ only in the immediate flag: with it parse raises, without it verify
    // does, with another text. A 302 passes parse even with the flag set, which leaves its
    // Location readable. "token list" is refused although the server's check accepts such a list.
    const ResponseCase cases[] = {
        {"101", answer("101 Switching Protocols", good), true, "", ""},
        {"mixed case", answer("101 Switching Protocols", "upgrade: WebSocket\r\nCONNECTION: upgrade\r\n"
                                                         "sec-websocket-accept: " +
                                                             std::string(wstest::kSampleAccept) + "\r\n"),
         true, "", ""},
        {"token list", answer("101 OK", "Upgrade: websocket\r\nConnection: Upgrade, keep-alive\r\n"), true,
         "Bad CONNECTION method [Upgrade, keep-alive] in WS Response", ""},
        {"h2c", answer("101 OK", "Upgrade: h2c\r\n"), true, "Bad UPGRADE method [h2c] in WS Response", ""},
        {"no upgrade", answer("101 OK", "Connection: Upgrade\r\n"), true, "",
         "WSResponse::verify() - Bad HTTP Response, [Upgrade] not found"},
        {"no connection", answer("101 OK", "Upgrade: websocket\r\n"), true, "",
         "WSResponse::verify() - Bad HTTP Response, [Connection] not found"},
        {"no accept", answer("101 OK", "Upgrade: websocket\r\nConnection: Upgrade\r\n"), true, "",
         "WSResponse::verify() - Bad HTTP Response, [Sec-WebSocket-Accept] not found"},
        {"foreign accept", answer("101 OK", "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                            "Sec-WebSocket-Accept: dGhpcyBpcyBub3QgdGhlIGtleQ==\r\n"),
         true, "", "WSResponse::verify() - Bad HTTP Response, [Sec-WebSocket-Accept] does not match the key"},
        {"404 immediate", answer("404 Not Found", "Content-Length: 0\r\n"), true,
         "WSResponse::verify() - Bad HTTP Response status 404 [Not Found]", ""},
        {"404 later", answer("404 Not Found", "Content-Length: 0\r\n"), false, "",
         "WSResponse::verify() - Bad HTTP Response status (redirect) 404 [Not Found]"},
        {"302", answer("302 Found", "Location: ws://elsewhere/\r\n"), true, "",
         "WSResponse::verify() - Bad HTTP Response status (redirect) 302 [Found]"},
    };
    for (const auto& c : cases) {
        // A new parser for each case, so that no field of an earlier answer can satisfy a later
        // check.
        WSResponse response(c.immediate, kSampleKey);
        const std::string parseError =
            support::raisedText([&] { response.parse(c.text.data(), uint32_t(c.text.size())); });
        EXPECT_EQ(parseError, c.parseError) << c.name;
        if (!parseError.empty())
            continue;
        EXPECT_EQ(support::raisedText([&] { response.verify(); }), c.verifyError) << c.name;
    }
}

TEST(WsClientCheck, RedirectKeepsItsLocationAndAReusedParserStartsOver)
{
    WSResponse response(true, kSampleKey);
    // This answer carries an Upgrade line and the next one does not, so a field left over from the
    // first parse would let the second pass verify.
    const std::string redirect = answer("302 Found", "Location: ws://elsewhere/\r\nUpgrade: websocket\r\n");
    response.parse(redirect.data(), uint32_t(redirect.size()));
    EXPECT_EQ(response.location(), "ws://elsewhere/");
    EXPECT_EQ(response.status(), 302u);
    const std::string good = answer("101 Switching Protocols", "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                                                   std::string(wstest::kSampleAccept) + "\r\n");
    response.parse(good.data(), uint32_t(good.size()));
    // The Upgrade line of the earlier answer does not count for this one.
    EXPECT_THROW(
        {
            try {
                // EXPECT_THROW checks only the type, so the text is examined in the catch block
                // and the exception raised again for the outer check.
                response.verify();
            } catch (const Exception& e) {
                EXPECT_THAT(e.what(), HasSubstr("[Upgrade] not found"));
                throw;
            }
        },
        Exception);
    // The second answer has no Location, so the first one's must be gone too.
    EXPECT_EQ(response.location(), "");
}

} // namespace
