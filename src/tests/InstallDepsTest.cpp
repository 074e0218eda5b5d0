// scripts/install-deps.sh with stand-ins for dpkg-query, apt-get, sudo and
// npm on PATH: one query for all packages, apt-get only for what is missing, a
// bounded wait for another package manager's lock, and the Boost packages
// the build's CMake files ask for.
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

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

// apt-get: notes its arguments in STUB_DIR/apt; its first STUB_LOCKED
// calls fail as on a lock that another package manager holds.
const char* const kAptGet = R"sh(#!/bin/sh
echo "$*" >> "$STUB_DIR/apt"
calls=$(wc -l < "$STUB_DIR/apt")
if [ "$calls" -le "${STUB_LOCKED:-0}" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
)sh";

const char* const kSudo = "#!/bin/sh\nexec \"$@\"\n";

// npm: notes its arguments in STUB_DIR/npm, so that the run neither depends
// on the host's npm nor fetches anything into the source tree.
const char* const kNpm = "#!/bin/sh\necho \"$*\" >> \"$STUB_DIR/npm\"\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ScriptRun
{
    int code = -1;
    std::string out; // standard output and error
    std::string dpkg; // the dpkg-query calls
    std::string apt;  // the apt-get calls
};

// Runs the script with the stand-ins; environment: extra variables;
// streams: what of the script's output is kept.
ScriptRun runInstallDeps(const std::string& missing, const std::string& environment = "",
                         const std::string& streams = "2>&1")
{
    support::TempDir dir;
    const std::pair<const char*, const char*> stubs[] = {
        {"dpkg-query", kDpkgQuery}, {"apt-get", kAptGet}, {"sudo", kSudo}, {"npm", kNpm}};
    for (const auto& [name, text] : stubs)
        std::filesystem::permissions(dir.write(std::string("bin/") + name, text), std::filesystem::perms::owner_all);
    ScriptRun run;
    run.code = support::runShell("PATH=" + support::shellQuote(dir.path("bin")) + ":$PATH STUB_DIR=" +
                                     support::shellQuote(dir.path()) + " STUB_MISSING=" + missing + " " +
                                     environment + " bash " +
                                     support::shellQuote(PELLQUIST_SOURCE_DIR "/scripts/install-deps.sh") + " " + streams,
                                 &run.out);
    run.dpkg = readFile(dir.path("dpkg"));
    run.apt = readFile(dir.path("apt"));
    return run;
}

// What each apt-get may wait for dpkg's lock shrinks with the time the run
// has spent (see below): the apt-get calls with that value as N.
const std::string kLock = "-o DPkg::Lock::Timeout=N ";
std::string lockWaitsAsN(const std::string& apt)
{
    return std::regex_replace(apt, std::regex("Timeout=[0-9]+"), "Timeout=N");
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
        {"jq", kLock + "update -qq\n" + kLock + "install -y -qq --no-install-recommends jq\n"},
    };
    for (const Case& c : cases) {
        const ScriptRun run = runInstallDeps(c.missing);
        EXPECT_EQ(run.code, 0) << run.out;
        EXPECT_EQ(std::count(run.dpkg.begin(), run.dpkg.end(), '\n'), 1) << run.dpkg;
        EXPECT_THAT(run.dpkg, testing::HasSubstr(" jq ")) << run.dpkg;
        EXPECT_EQ(lockWaitsAsN(run.apt), c.apt) << c.missing;
        // Standard output is the caller's (run.sh's demos print events there).
        EXPECT_EQ(runInstallDeps(c.missing, "", "2>/dev/null").out, "") << c.missing;
    }
}

// Another package manager holds the lock: the script tries again until it
// gets it, and gives up (failing) once its wait is over.
TEST(InstallDeps, WaitsForALockThatAnotherPackageManagerHolds)
{
    const ScriptRun released = runInstallDeps("jq", "STUB_LOCKED=2 INSTALL_DEPS_RETRY_SECONDS=0");
    EXPECT_EQ(released.code, 0) << released.out;
    EXPECT_EQ(lockWaitsAsN(released.apt), kLock + "update -qq\n" + kLock + "update -qq\n" + kLock +
                                              "update -qq\n" + kLock + "install -y -qq --no-install-recommends jq\n");
    EXPECT_THAT(released.out, testing::HasSubstr("another package manager holds the lock"));

    const ScriptRun held = runInstallDeps("jq", "STUB_LOCKED=1000 INSTALL_DEPS_LOCK_WAIT=0 INSTALL_DEPS_RETRY_SECONDS=0");
    EXPECT_NE(held.code, 0) << held.out;
    EXPECT_EQ(held.apt, "-o DPkg::Lock::Timeout=0 update -qq\n");
}

// The wait is bounded for the whole run, apt-get's own wait for dpkg's lock
// included: each try is given only what is left of it, never the whole
// again. (The script counts whole seconds of the wall clock, so a second
// may turn between setting the deadline and the first try.) The wait leaves
// room for a second try after the first and its one-second pause also on
// busy cores: with 2 s, a first try that took a second there left none.
TEST(InstallDeps, BoundsTheWholeWaitForTheLock)
{
    constexpr int kWait = 5;
    const ScriptRun run = runInstallDeps("jq", "STUB_LOCKED=1000 INSTALL_DEPS_LOCK_WAIT=" + std::to_string(kWait) +
                                                   " INSTALL_DEPS_RETRY_SECONDS=1");
    EXPECT_NE(run.code, 0) << run.out;
    const std::regex timeout("Timeout=([0-9]+) ");
    std::vector<int> given;
    for (std::sregex_iterator it(run.apt.begin(), run.apt.end(), timeout), end; it != end; ++it)
        given.push_back(std::stoi((*it)[1].str()));
    ASSERT_GE(given.size(), 2u) << run.apt;
    EXPECT_GE(given.front(), kWait - 1) << run.apt;
    EXPECT_LE(given.front(), kWait) << run.apt;
    // Each try is given less than the one before.
    EXPECT_TRUE(std::adjacent_find(given.begin(), given.end(), std::less_equal<int>()) == given.end()) << run.apt;
    EXPECT_LT(given.back(), kWait - 1) << run.apt;
}

// The Debian package of every compiled Boost library the CMake files ask
// for is installed, and Boost as a whole (with MPI, Python bindings and the
// rest) is not.
TEST(InstallDeps, InstallsTheBoostLibrariesTheBuildUses)
{
    const ScriptRun run = runInstallDeps("");
    std::set<std::string> queried;
    std::istringstream words(run.dpkg);
    for (std::string word; words >> word;)
        queried.insert(word);
    EXPECT_EQ(queried.count("libboost1.74-all-dev"), 0u);
    EXPECT_EQ(queried.count("libboost1.74-dev"), 1u);

    const std::regex findBoost(R"(find_package\(Boost\s+[0-9.]+\s+REQUIRED\s+COMPONENTS\s+([a-z_ ]+)\))");
    std::set<std::string> components;
    for (const char* file : {"/cmake/Dependencies.cmake", "/common/CMakeLists.txt"}) {
        const std::string text = readFile(std::string(PELLQUIST_SOURCE_DIR) + file);
        for (std::sregex_iterator it(text.begin(), text.end(), findBoost), end; it != end; ++it) {
            std::istringstream names((*it)[1].str());
            for (std::string name; names >> name;)
                components.insert(name);
        }
    }
    ASSERT_THAT(components, testing::Contains("program_options"));
    for (std::string component : components) {
        // stacktrace_backtrace is one of the stacktrace package's libraries.
        component = component.substr(0, component.find("_backtrace"));
        std::replace(component.begin(), component.end(), '_', '-');
        EXPECT_EQ(queried.count("libboost-" + component + "1.74-dev"), 1u) << component;
    }
}

} // namespace
