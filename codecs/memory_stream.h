// In-memory byte sources and sinks for the coders (lz_window.h describes the two interfaces):
// coding a buffer without files, for tests, benchmarks and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Hands out the bytes of a caller's buffer, then -1.
class BufferSource {
public:
    BufferSource(const uint8_t* data, size_t size) : next_(data), end_(data + size) {}
    int get_byte() { return next_ < end_ ? *next_++ : -1; }
    size_t remaining() const { return static_cast<size_t>(end_ - next_); }

private:
    const uint8_t* next_;
    const uint8_t* end_;
};

// Collects the bytes in a vector.
class BufferSink {
public:
    void put_byte(uint8_t byte) { bytes.push_back(byte); }
    void write(const void* data, uint32_t count) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count);
    }
    std::vector<uint8_t> bytes;
};
