// The "asio" BIO method: OpenSSL's window onto a TLS transport.

#include "SSL/BIOTransport.h"

#include "Log/Log.h"
#include "SSL/SSLBIOTransport.h"

#include <atomic>

namespace {

std::atomic<BIO_METHOD*> g_method{nullptr};

SSLBIOTransport* transportOf(BIO* bio)
{
    return static_cast<SSLBIOTransport*>(BIO_get_data(bio));
}

int asioBioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

int asioBioDestroy(BIO*)
{
    return 1; // the BIO owns nothing
}

int writeFunc(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    if (length <= 0)
        return 0;
    if (SSLBIOTransport* transport = transportOf(bio))
        transport->bioWrite(data, uint32_t(length));
    return length;
}

// No bytes left in the slice means "try again when more arrive", not end of
// file: the retry flag makes OpenSSL report SSL_ERROR_WANT_READ.
int readFunc(BIO* bio, char* out, int length)
{
    BIO_clear_retry_flags(bio);
    SSLBIOTransport* transport = transportOf(bio);
    const uint32_t n = (transport && length > 0) ? transport->bioRead(out, uint32_t(length)) : 0;
    if (n == 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return int(n);
}

// Only what this BIO really does is answered positively: OpenSSL 3 asks about
// end of file, kernel TLS and more, and a blanket "yes" misleads it.
long asioBioCtrl(BIO* bio, int command, long number, void* pointer)
{
    switch (command) {
    case BIO_CTRL_PUSH:
    case BIO_CTRL_POP:
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_PENDING: {
        SSLBIOTransport* transport = transportOf(bio);
        return transport ? long(transport->bioPending()) : 0;
    }
    case BIO_CTRL_WPENDING:
        return 0; // everything written went to the lower stream at once
    case BIO_CTRL_EOF: // an empty slice is "more later"; the stream reports the end
#ifdef BIO_CTRL_GET_KTLS_SEND
    case BIO_CTRL_GET_KTLS_SEND: // asked for every record: no kernel TLS here
    case BIO_CTRL_GET_KTLS_RECV:
#endif
        return 0;
    default:
        LOG(Log::DBG, "IN asio_bio_ctrl(%i, %i, %p) !", command, int(number), pointer);
        return 0;
    }
}

int dummyBioGets(BIO*, char*, int)
{
    LOG(Log::PNC, "IN dummy_bio_gets !");
    return 0;
}

int dummyBioPuts(BIO*, const char*)
{
    LOG(Log::PNC, "IN dummy_bio_puts !");
    return 0;
}

} // namespace

namespace SSLBIO {

void createMethod()
{
    if (g_method.load() != nullptr)
        return;
    // A type of its own: claiming a descriptor type would let OpenSSL ask
    // this BIO for a file descriptor it does not have.
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "asio");
    if (method == nullptr) {
        LOG(Log::PNC, "Fail init OpenSSL: BIO_meth_new");
        return;
    }
    BIO_meth_set_create(method, asioBioCreate);
    BIO_meth_set_write(method, writeFunc);
    BIO_meth_set_read(method, readFunc);
    BIO_meth_set_ctrl(method, asioBioCtrl);
    BIO_meth_set_destroy(method, asioBioDestroy);
    BIO_meth_set_puts(method, dummyBioPuts);
    BIO_meth_set_gets(method, dummyBioGets);
    g_method.store(method);
}

void freeMethod()
{
    if (BIO_METHOD* method = g_method.exchange(nullptr))
        BIO_meth_free(method);
}

BIO* newBio(SSLBIOTransport* transport)
{
    BIO_METHOD* method = g_method.load();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio != nullptr)
        BIO_set_data(bio, transport);
    return bio;
}

} // namespace SSLBIO
