#pragma once

// A communicator as seen from the server: a real TCP peer on 127.0.0.1
// that reads the server's service packets and answers them the way a test
// asks (an identifier, a status, garbage, or nothing), then carries relayed
// bytes. The packet coding here is written on its own, from the protocol's
// byte layout, so that tests check the server against an independent coder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback.h"

namespace orvalis::test {

namespace packet {

std::uint16_t Crc16Modbus(std::string_view bytes);
// CRC-16/XMODEM with bits 0x8080 set, as the packet envelope uses it.
std::uint16_t Crc16XModem8080(std::string_view bytes);
// `frame` followed by its CRC-16/MODBUS, low byte first.
std::string WithModbusCrc(std::string_view frame);

std::string Pack7(std::string_view body);
std::string Unpack7(std::string_view packed);

// Inner frames.
std::string IdentRequestFrame();                      // FD 08 1F 0D 00 7E E2
std::string OpenChannelFrame(std::string_view password);
std::string CloseChannelFrame();                      // FD 03 2E 12 03 00 F8 2B
std::string AccessDeniedAnswer();                     // FD 03 01 21
std::string ChannelClosedAnswer();                    // FD 05 81 23
// The 13-byte identification answer carrying `id` in bytes 1..4.
std::string IdentAnswer(std::uint32_t id);

inline constexpr std::string_view kDefaultPassword = "582613";

// A request as the server sends it (address AAAA, headers 86 81 FF, eleven
// zero bytes of prefix, the password, then the records).
std::string BuildRequest(const std::vector<std::string>& records,
                         std::string_view password = kDefaultPassword);
// An answer as a communicator sends it (address AAAA, headers 86 81, each
// frame after its length byte and two filler bytes).
std::string BuildAnswer(const std::vector<std::string>& frames);

struct Request {
    std::string password;
    std::vector<std::string> records;
};
// Reads a request; nullopt when framing or checksum is wrong.
std::optional<Request> ParseRequest(std::string_view bytes);

}  // namespace packet

class CommunicatorSimulator {
public:
    // Connects to 127.0.0.1:port.
    explicit CommunicatorSimulator(int port);

    // Waits for one whole service packet (STX to ETX); bytes before its STX
    // are dropped. nullopt on time-out or close.
    std::optional<std::string> ReadPacket(Millis timeout = kWait);
    // Reads a packet and checks that it is the identification request.
    bool ExpectIdentRequest(Millis timeout = kWait);

    // Answers.
    bool AnswerIdentifier(std::uint32_t id);
    bool AnswerAccessDenied();
    bool AnswerChannelClosed();
    bool AnswerFrames(const std::vector<std::string>& frames);
    bool SendGarbage();  // a framed packet whose checksum is wrong
    bool Send(std::string_view bytes) { return socket_.Send(bytes); }

    // The whole happy path: the request arrives, the identifier goes back.
    bool Identify(std::uint32_t id, Millis timeout = kWait);

    LoopbackClient& socket() { return socket_; }

private:
    LoopbackClient socket_;
    std::string pending_;  // bytes read past the last packet
};

}  // namespace orvalis::test
