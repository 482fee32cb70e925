#pragma once

#include <cstddef>
#include <new>

// A page-aligned byte buffer for file I/O: the kernel copies to and from page-aligned user memory
// several times faster than from malloc's 16-byte-offset blocks on some machines.
class PageBuffer {
public:
    explicit PageBuffer(std::size_t size)
        : data_(static_cast<char*>(::operator new (size, std::align_val_t{PAGE})))
        , size_(size)
    {
    }
    ~PageBuffer() { ::operator delete (data_, std::align_val_t{PAGE}); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t PAGE = 4096;
    char* data_;
    std::size_t size_;
};
