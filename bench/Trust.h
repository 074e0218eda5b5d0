#pragma once
// The roots a benchmark's in-process TLS clients trust. The TLS engine reads
// SSL_CERT_FILE and SSL_CERT_DIR whenever it makes a client context, so a
// benchmark points them at its own roots for as long as it runs and puts
// back what was there when it ends: benchmarks run one at a time, so none
// sees another's roots, and none depends on which ran before it. A program
// the benchmark starts gets its roots in its own environment instead
// (support::ChildProcess::Options::environment).
//
//   void BM_X_Own(benchmark::State& state)
//   {
//       bench::OwnTrust trust(ca.caFile(), ca.dir());
//       ...
//   }
//
// Thread: the benchmark's.

#include <cstdlib>
#include <optional>
#include <string>

namespace bench {

class OwnTrust
{
public:
    // Trusts the roots in caFile alone; caDir (a folder without hashed
    // roots, e.g. the file's own) keeps the system's folder out.
    OwnTrust(const std::string& caFile, const std::string& caDir)
    {
        set(m_file, caFile);
        set(m_dir, caDir);
    }
    ~OwnTrust()
    {
        restore(m_dir);
        restore(m_file);
    }
    OwnTrust(const OwnTrust&) = delete;
    OwnTrust& operator=(const OwnTrust&) = delete;

private:
    struct Variable
    {
        const char* name;
        std::optional<std::string> saved;
    };

    static void set(Variable& variable, const std::string& value)
    {
        if (const char* old = getenv(variable.name))
            variable.saved = old;
        setenv(variable.name, value.c_str(), 1);
    }
    static void restore(const Variable& variable)
    {
        if (variable.saved)
            setenv(variable.name, variable.saved->c_str(), 1);
        else
            unsetenv(variable.name);
    }

    Variable m_file{"SSL_CERT_FILE", std::nullopt};
    Variable m_dir{"SSL_CERT_DIR", std::nullopt};
};

} // namespace bench
