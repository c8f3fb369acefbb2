#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Where a file download puts the body it receives. The transfer speaks HTTP only; what becomes of
// the bytes (a file on a USB stick, written, pushed to the device and digested) is the sink's.
class BodySink {
public:
    // The body continues what the sink already holds: the transfer asks for the bytes from here on.
    virtual uint64_t Offset() const = 0;

    // What the body is called in progress reports: the file's own name.
    virtual std::string_view Name() const = 0;

    // Takes the next count bytes of the body: 0, or the errno that ends the transfer. The bytes
    // stay untouched until the next Take or Finish has returned, so the sink may go on reading
    // them meanwhile.
    virtual int Take(const char* data, size_t count) = 0;

    // The transfer is over; whole when the whole body came and was taken. 0, or the errno of what
    // the sink could not finish. Called once, also after a transfer that failed.
    virtual int Finish(bool whole) = 0;

protected:
    ~BodySink() = default;
};
