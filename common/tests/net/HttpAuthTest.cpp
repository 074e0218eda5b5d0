// Authorization header values of the basic and bearer plug-ins.
#include "Exception.h"
#include "Protocols/HTTP/AuthBaseHTTP.h"
#include "Protocols/HTTP/AuthBearerHTTP.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string decodeBase64(const std::string& text)
{
    std::string out(static_cast<size_t>(Utils::base64DecodedSize(static_cast<int32_t>(text.size()))), '\0');
    out.resize(Utils::base64Decode(text.data(), static_cast<int32_t>(text.size()), out.data()));
    return out;
}

TEST(HttpAuth, BasicHeader)
{
    struct Case
    {
        std::string user, password, header;
    };
    const Case cases[] = {
        {"Aladdin", "open sesame", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {"", "", "Authorization: Basic Og==\r\n"},
        {"u", "p:w", "Authorization: Basic dTpwOnc=\r\n"},
        {"ab", "c", "Authorization: Basic YWI6Yw==\r\n"},
        {"abc", "de", "Authorization: Basic YWJjOmRl\r\n"},
        {"\xc3\xa9", "\r\n", "Authorization: Basic w6k6DQo=\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        Auth::BaseHTTP plugin(c.user, c.password);
        std::string request = "GET / HTTP/1.1\r\n";
        EXPECT_FALSE(plugin.addHeaders(request)); // the loader goes on with its own lines
        EXPECT_EQ(request, "GET / HTTP/1.1\r\n" + c.header);

        const std::string prefix = "Authorization: Basic ";
        const std::string encoded = c.header.substr(prefix.size(), c.header.size() - prefix.size() - 2);
        EXPECT_EQ(decodeBase64(encoded), c.user + ":" + c.password);
        EXPECT_EQ(encoded.size(), (c.user.size() + 1 + c.password.size() + 2) / 3 * 4);
    }
}

TEST(HttpAuth, BearerHeader)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc.def-ghi_jkl~+/=", "Authorization: Bearer abc.def-ghi_jkl~+/=\r\n"},
        {"", "Authorization: Bearer \r\n"},
        {"with space", "Authorization: Bearer with space\r\n"},
    };
    for (const auto& [token, header] : cases) {
        Auth::BearerHTTP plugin(token);
        std::string request = "x";
        EXPECT_FALSE(plugin.addHeaders(request));
        EXPECT_EQ(request, "x" + header);
    }

    // A token that would end the header line and add lines of its own.
    const std::string refused[] = {"t\r\nX-Evil: 1", "t\n", "t\r", std::string("t\0", 2), "t\x7f", "\tt"};
    for (const auto& token : refused)
        EXPECT_THROW(Auth::BearerHTTP{token}, Exception) << testing::PrintToString(token);
}

TEST(HttpAuth, PluginsEndThroughRelease)
{
    ASIO::HTTPLoaderPlugin* plugins[] = {new Auth::BaseHTTP("u", "p"), new Auth::BearerHTTP("t")};
    for (auto* plugin : plugins) {
        EXPECT_EQ(plugin->loader(), nullptr);
        int64_t bodyLength = 3;
        std::string request;
        EXPECT_FALSE(plugin->buildRequest(request, bodyLength));
        EXPECT_EQ(bodyLength, 3);
        EXPECT_TRUE(plugin->onHeaderParsed());
        EXPECT_FALSE(plugin->addHeaders(request));
        EXPECT_EQ(request.rfind("Authorization: ", 0), 0u);
        plugin->release(); // deletes; ASan reports a leak or a double free
    }
}

} // namespace
