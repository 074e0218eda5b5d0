// scripts/install-deps.sh with stand-ins for dpkg-query, apt-get and sudo on
// PATH: one query for all packages, and apt-get only for what is missing.
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#ifndef PELLQUIST_SOURCE_DIR
#error "PELLQUIST_SOURCE_DIR must name the source tree"
#endif

namespace {

// dpkg-query -W -f=<format> <package>...: every package installed but the
// one in STUB_MISSING; each call is noted in STUB_DIR/dpkg.
const char* const kDpkgQuery = R"(#!/bin/sh
printf '%s\n' "$*" >> "$STUB_DIR/dpkg"
shift 2
for p; do
  if [ "$p" = "$STUB_MISSING" ]; then
    printf '%s\tdeinstall ok config-files\n' "$p"
  else
    printf '%s\tinstall ok installed\n' "$p"
  fi
done
)";

const char* const kAptGet = "#!/bin/sh\necho \"$*\" >> \"$STUB_DIR/apt\"\n";
const char* const kSudo = "#!/bin/sh\nexec \"$@\"\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(InstallDeps, AsksDpkgOnceAndInstallsOnlyWhatIsMissing)
{
    struct Case
    {
        const char* missing;
        std::string apt;
    };
    const Case cases[] = {
        {"", ""},
        {"jq", "update -qq\ninstall -y -qq --no-install-recommends jq\n"},
    };
    for (const Case& c : cases) {
        support::TempDir dir;
        const std::pair<const char*, const char*> stubs[] = {
            {"dpkg-query", kDpkgQuery}, {"apt-get", kAptGet}, {"sudo", kSudo}};
        for (const auto& [name, text] : stubs)
            std::filesystem::permissions(dir.write(std::string("bin/") + name, text),
                                         std::filesystem::perms::owner_all);
        std::string out;
        const int code = support::runShell("PATH=" + support::shellQuote(dir.path("bin")) + ":$PATH STUB_DIR=" +
                                               support::shellQuote(dir.path()) + " STUB_MISSING=" + c.missing +
                                               " bash " +
                                               support::shellQuote(PELLQUIST_SOURCE_DIR "/scripts/install-deps.sh"),
                                           &out);
        EXPECT_EQ(code, 0) << out;
        const std::string queries = readFile(dir.path("dpkg"));
        EXPECT_EQ(std::count(queries.begin(), queries.end(), '\n'), 1) << queries;
        EXPECT_THAT(queries, testing::HasSubstr(" jq ")) << queries;
        EXPECT_EQ(readFile(dir.path("apt")), c.apt) << c.missing;
    }
}

} // namespace
