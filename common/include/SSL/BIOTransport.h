#pragma once
// The bridge between OpenSSL and the TLS transports: the "asio" BIO method.
// An SSL object reads its ciphertext from the transport's current slice of
// received bytes and writes it straight into the transport's lower stream;
// the BIO itself holds nothing.
//
// Thread: the BIO runs on the thread that runs its transport; creating and
// freeing the method happens once, under the engine's creation and exit.

#include <openssl/bio.h>

class SSLBIOTransport;

namespace SSLBIO {

// Creates the method (again usable after freeMethod); idempotent.
void createMethod();
void freeMethod();
// A new BIO of the method bound to transport; null when OpenSSL fails.
BIO* newBio(SSLBIOTransport* transport);

} // namespace SSLBIO
