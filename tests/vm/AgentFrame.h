#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the test on the host and the agent in the guest say to each other over the guest's
// virtio-serial port: frames of a 4-byte little-endian length (of what follows), a kind, a
// 4-byte command number and the payload. One port carries every command at once, so each piece
// of output names the command it belongs to.
struct AgentFrame {
    enum class Kind : std::uint8_t {
        Ready = 'R',  // guest: its services are up; payload empty
        Clock = 'C',  // host: the wall clock as decimal nanoseconds since the epoch
        Run = 'X',    // host: payload is the shell command, a NUL, then what it reads on stdin
        Signal = 'S', // host: payload is the signal's number in decimal, for the command's process group
        Output = 'O', // guest: bytes the command wrote to stdout or stderr
        Exit = 'E',   // guest: the command's exit status in decimal (128 + N for signal N); its last frame
    };

    Kind kind = Kind::Ready;
    std::uint32_t command = 0;
    std::string payload;

    static constexpr std::size_t kHeaderSize = 4 + 1 + 4;
    static constexpr std::uint32_t kLargestBody = 1u << 24;

    std::string Encode() const
    {
        std::string bytes(kHeaderSize, '\0');
        PutLittleEndian(bytes, 0, static_cast<std::uint32_t>(1 + 4 + payload.size()));
        bytes[4] = static_cast<char>(kind);
        PutLittleEndian(bytes, 5, command);
        return bytes + payload;
    }

    // Takes one whole frame off the front of buffer; none while it is incomplete. A length
    // that no frame has means the stream is broken, which the caller reads from broken.
    static std::optional<AgentFrame> Take(std::string& buffer, bool& broken)
    {
        if (buffer.size() < kHeaderSize)
            return std::nullopt;
        const std::uint32_t body = GetLittleEndian(buffer, 0);
        if (body < 5 || body > kLargestBody) {
            broken = true;
            return std::nullopt;
        }
        if (buffer.size() < 4 + std::size_t {body})
            return std::nullopt;
        AgentFrame frame;
        frame.kind = static_cast<Kind>(buffer[4]);
        frame.command = GetLittleEndian(buffer, 5);
        frame.payload = buffer.substr(kHeaderSize, body - 5);
        buffer.erase(0, 4 + std::size_t {body});
        return frame;
    }

private:
    static void PutLittleEndian(std::string& bytes, std::size_t at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    static std::uint32_t GetLittleEndian(const std::string& bytes, std::size_t at)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= std::uint32_t {static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        return value;
    }
};
