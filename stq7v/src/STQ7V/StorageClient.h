#pragma once
// What the storage client's two loaders (STQ7V::SCUploader and
// STQ7V::SCDownloader) share: the kinds of failure their error hooks
// report, and the mapping of the HTTP loader's error types onto them.
// StorageInfo::createHTTPAuth, the authorisation both put in front of their
// requests, is defined in this unit too.
//
// Thread: any.

#include <cstdint>

namespace STQ7V {

// The first argument of onUploadError and onDownloadError.
enum ErrorKind : unsigned {
    LOADER_ERROR = 0,  // any other failure of the loader (code and text are its own)
    FILE_ERROR = 1,    // a local file cannot be opened or read (errno, strerror)
    WRITE_ERROR = 2,   // the target file cannot be written (errno, strerror)
    HTTP_ERROR = 3,    // a status outside 200-299 or an unusable reply (code: the status, or 0)
    NETWORK_ERROR = 4, // connect, TLS, proxy, IO time-out, a premature close (code: the IO error, or 0)
};

// The kind of a failure the loader reports with an error type of
// ASIO::BaseHTTPLoader (1 network, 2 server, else other).
unsigned errorKindOf(uint32_t loaderErrorType) noexcept;

} // namespace STQ7V
