#pragma once
// FileBuffer: the stdio buffer of a played media file, owned
// beside the FILE. Its size is one of 16 steps from the base size up to
// twice that, taken in turn by the files opened one after the other: the
// files of many legs started together then fill their buffers (and go to
// the system with a read or write) in different periods instead of all in
// the same one, which would hold up every leg of that period.
//
//   FileBuffer buffer;
//   std::FILE* f = std::fopen(name, "rb");
//   buffer.attach(f, FileBuffer::kPlayback);    // before the first read
//   ...
//   std::fclose(f);                             // then the buffer may go
//
// Thread: the owner's. Ownership: a member beside the FILE it serves; it
// must outlive the FILE's last use (fclose flushes from it).

#include <cstddef>
#include <cstdio>
#include <memory>

class FileBuffer
{
public:
    // Base size: a played file, read 160 bytes a step. (Recordings write
    // through WriteBehindFile.)
    static constexpr size_t kPlayback = 4096;

    // Gives the file a buffer of the next size from base to 2 x base; false
    // (the file keeps stdio's own) when the C library refuses it.
    bool attach(std::FILE* file, size_t base);
    size_t size() const noexcept { return m_size; }

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_size = 0;
};
