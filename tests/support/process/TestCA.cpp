#include "support/TestCA.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>

#ifndef TESTCA_KEY_DIR
#define TESTCA_KEY_DIR ""
#endif

namespace support {

namespace {

std::string subjectFor(const std::string& commonName)
{
    // openssl needs a non-empty subject; O alone stands in when no CN is asked.
    return commonName.empty() ? "/O=Velmora Test" : "/O=Velmora Test/CN=" + commonName;
}

// Whether this is the process's first key of the role (CA, leaf, unknown
// CA, self-signed): only that one may be the build's cached key, so that two
// CAs or two self-signed certificates of one process never share a key.
bool firstOfRole(const std::string& role)
{
    static std::mutex mutex;
    static std::set<std::string> taken;
    const std::lock_guard<std::mutex> lock(mutex);
    return taken.insert(role).second;
}

} // namespace

void TestCA::makeKey(const std::string& role, const std::string& file) const
{
    const std::filesystem::path cached = std::filesystem::path(TESTCA_KEY_DIR) / (role + ".key");
    std::error_code error;
    if (firstOfRole(role) && !cached.parent_path().empty() &&
        std::filesystem::copy_file(cached, m_dir.path(file), error))
        return;
    runOrThrow("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + file);
}

void TestCA::runOrThrow(const std::string& commandLine) const
{
    std::string out;
    if (runShell("cd " + shellQuote(m_dir.path()) + " && " + commandLine, &out) != 0)
        throw std::runtime_error("TestCA: '" + commandLine + "' failed: " + out);
}

TestCA::TestCA()
{
    makeKey("leaf", "leaf.key");
    makeCA("ca", "/O=Velmora Test/CN=Velmora Test Root");
}

void TestCA::makeCA(const std::string& stem, const std::string& subject)
{
    makeKey(stem, stem + ".key");
    runOrThrow("openssl req -x509 -new -key " + stem + ".key -sha256 -days 3650 -out " + stem + ".pem -subj " +
               shellQuote(subject) +
               " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

std::string TestCA::readFile(const std::string& name) const
{
    std::ifstream in(m_dir.path(name));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TestCA::writeExtensions(const std::string& name, const Options& options) const
{
    const std::string file = name + ".ext";
    std::string ext = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n";
    std::string alt;
    // Appended piece by piece: a temporary built as "," + "DNS:" makes
    // GCC 12 see an overlapping copy (-Wrestrict) in optimised builds.
    const auto add = [&alt](const char* kind, const std::string& value) {
        if (!alt.empty())
            alt += ',';
        alt.append(kind).append(value);
    };
    for (const std::string& dns : options.dnsNames)
        add("DNS:", dns);
    for (const std::string& ip : options.ipAddresses)
        add("IP:", ip);
    if (!alt.empty())
        ext += "subjectAltName=" + alt + "\n";
    m_dir.write(file, ext);
    return file;
}

TestCA::Issued TestCA::issue(const std::string& name, const Options& options)
{
    Issued issued{m_dir.path(name + ".pem"), m_dir.path(name + ".key"), m_dir.path(name + ".chain.pem")};
    const std::string ext = writeExtensions(name, options);
    const std::string subject = shellQuote(subjectFor(options.commonName));
    if (options.selfSigned) {
        m_dir.write(name + ".cnf", "[req]\ndistinguished_name=dn\n[dn]\n[v3]\n" + readFile(ext));
        makeKey("self", name + ".key");
        runOrThrow("openssl req -x509 -new -key " + name + ".key -sha256 -days 30 -out " + name + ".pem -subj " +
                   subject + " -config " + name + ".cnf -extensions v3");
        issued.chainFile.clear();
        return issued;
    }
    std::filesystem::copy_file(m_dir.path("leaf.key"), m_dir.path(name + ".key"),
                               std::filesystem::copy_options::overwrite_existing);
    std::string issuer = "ca";
    if (options.unknownIssuer) {
        if (!m_otherCA)
            makeCA("other", "/O=Velmora Test/CN=Velmora Unknown Root");
        m_otherCA = true;
        issuer = "other";
    }
    runOrThrow("openssl req -new -key leaf.key -subj " + subject + " -out " + name + ".csr");
    // An expired certificate is back-dated by hand: the x509 command cannot
    // set a start date, so the validity is written by the ca command.
    if (options.expired) {
        m_dir.write("ca.cnf", "[ca]\ndefault_ca=c\n[c]\ndatabase=db/index\nserial=db/serial\n"
                            "new_certs_dir=db\npolicy=p\nunique_subject=no\n[p]\n");
        runOrThrow("mkdir -p db && touch db/index && { [ -f db/serial ] || echo 01 > db/serial; } && openssl ca -batch -notext"
                   " -preserveDN -config ca.cnf -md sha256 -cert " + issuer + ".pem -keyfile " + issuer +
                   ".key -in " + name + ".csr -out " + name + ".pem -startdate 20200101000000Z"
                   " -enddate 20200201000000Z -extfile " + ext);
    } else {
        runOrThrow("openssl x509 -req -sha256 -days 30 -in " + name + ".csr -CA " + issuer + ".pem -CAkey " +
                   issuer + ".key -CAcreateserial -out " + name + ".pem -extfile " + ext);
    }
    runOrThrow("cat " + name + ".pem " + issuer + ".pem > " + name + ".chain.pem");
    return issued;
}

} // namespace support
