/*
 * Builds and reads the service packets of the communicator protocol and plays the communicator's
 * side over a TCP socket. A frame gets its MODBUS checksum, goes into a body with a length byte,
 * is packed so that each byte has its top bit set, and is then wrapped between STX and ETX with a
 * second checksum. Since nothing between the markers can equal 02 or 03, ReadPacket can cut
 * packets out of the stream by searching for those two bytes. The simulator's answers all go
 * through AnswerFrames, except the deliberately broken one.
 */
#include "tests/support/communicator_simulator.h"

namespace orvalis::test {

namespace packet {

namespace {

std::string Bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned v : values) out.push_back(static_cast<char>(v));
    return out;
}

void PutLowHigh(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

std::uint16_t Crc16Modbus(std::string_view bytes) {
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::uint16_t Crc16XModem8080(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
        }
    }
    // Sets the top bit of both checksum bytes, so neither can be mistaken for the STX or ETX
    // marker.
    return crc | 0x8080;
}

std::string WithModbusCrc(std::string_view frame) {
    std::string out(frame);
    PutLowHigh(out, Crc16Modbus(frame));
    return out;
}

// Sends up to seven bytes with their top bits set, then a mask byte that keeps the original top
// bits, 0x40 for the first byte, 0x20 for the second and so on. FD 08 becomes FD 88 C0. A short
// last group still gets its mask.
std::string Pack7(std::string_view body) {
    std::string out;
    for (std::size_t start = 0; start < body.size(); start += 7) {
        std::size_t k = std::min<std::size_t>(7, body.size() - start);
        unsigned mask = 0x80;
        for (std::size_t i = 0; i < k; ++i) {
            unsigned char b = static_cast<unsigned char>(body[start + i]);
            out.push_back(static_cast<char>(b | 0x80));
            if (b & 0x80) mask |= 0x40u >> i;
        }
        out.push_back(static_cast<char>(mask));
    }
    return out;
}

std::string Unpack7(std::string_view packed) {
    std::string out;
    for (std::size_t start = 0; start < packed.size(); start += 8) {
        std::size_t group = std::min<std::size_t>(8, packed.size() - start);
        // A lone byte can't be both data and mask, so it ends the decoding without adding
        // anything.
        if (group < 2) break;
        std::size_t k = group - 1;
        unsigned mask = static_cast<unsigned char>(packed[start + k]);
        for (std::size_t i = 0; i < k; ++i) {
            unsigned char b = static_cast<unsigned char>(packed[start + i]);
            if (!(mask & (0x40u >> i))) b &= 0x7F;
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

std::string IdentRequestFrame() { return WithModbusCrc(Bytes({0xFD, 0x08, 0x1F, 0x0D, 0x00})); }

std::string OpenChannelFrame(std::string_view password) {
    return WithModbusCrc(Bytes({0xFD, 0x03, 0x2E, 0x01, 0x01}) + std::string(password));
}

std::string CloseChannelFrame() { return WithModbusCrc(Bytes({0xFD, 0x03, 0x2E, 0x12, 0x03, 0x00})); }

std::string AccessDeniedAnswer() { return WithModbusCrc(Bytes({0xFD, 0x03})); }

std::string ChannelClosedAnswer() { return WithModbusCrc(Bytes({0xFD, 0x05})); }

std::string IdentAnswer(std::uint32_t id) {
    // The identifier goes high byte first: 1234567890 is 49 96 02 D2. Its 02 would look like STX
    // on the wire if Pack7 did not turn it into 82.
    std::string frame = Bytes({0xFD, id >> 24, (id >> 16) & 0xFF, (id >> 8) & 0xFF, id & 0xFF,
                               0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    return WithModbusCrc(frame);
}

std::string BuildRequest(const std::vector<std::string>& records, std::string_view password) {
    std::string body(11, '\0');
    body += password;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The length counts the index byte and the record but not itself, so the 7-byte
        // identification request gets 8. It is one byte wide, which limits a record to 254 bytes.
        body.push_back(static_cast<char>(records[i].size() + 1));
        body.push_back(static_cast<char>(i & 0xFF));
        body += records[i];
    }
    std::string inner = Bytes({0x86, 0x81, 0xFF}) + Pack7(body);
    std::string out = Bytes({0x02, 0xAA, 0xAA}) + inner;
    PutLowHigh(out, Crc16XModem8080(inner));
    out.push_back(0x03);
    return out;
}

std::string BuildAnswer(const std::vector<std::string>& frames) {
    std::string body;
    for (const std::string& f : frames) {
        // Here the length covers the two filler bytes as well: a 13-byte identification answer
        // gets 15.
        body.push_back(static_cast<char>(f.size() + 2));
        body.push_back(0);
        body.push_back(0);
        body += f;
    }
    std::string inner = Bytes({0x86, 0x81}) + Pack7(body);
    std::string out = Bytes({0x02, 0xAA, 0xAA}) + inner;
    PutLowHigh(out, Crc16XModem8080(inner));
    out.push_back(0x03);
    return out;
}

std::optional<Request> ParseRequest(std::string_view bytes) {
    // Nine bytes are the least a packet can have: STX, two address bytes, three headers, two
    // checksum bytes and ETX. This also keeps the substr calls below in range.
    if (bytes.size() < 9 || bytes.front() != 0x02 || bytes.back() != 0x03) return std::nullopt;
    std::string_view inner = bytes.substr(3, bytes.size() - 6);
    std::uint16_t crc = static_cast<unsigned char>(bytes[bytes.size() - 3]) |
                        static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[bytes.size() - 2]) << 8);
    if (Crc16XModem8080(inner) != crc) return std::nullopt;
    std::string body = Unpack7(inner.substr(3));
    if (body.size() < 17) return std::nullopt;
    Request request;
    request.password = body.substr(11, 6);
    std::size_t q = 17;
    while (q + 2 <= body.size()) {
        std::size_t length = static_cast<unsigned char>(body[q]);
        if (length < 1 || q + 1 + length > body.size()) return std::nullopt;
        request.records.push_back(body.substr(q + 2, length - 1));
        q += 1 + length;
    }
    // One stray byte after the last record ends the loop early and is caught here.
    if (q != body.size()) return std::nullopt;
    return request;
}

}  // namespace packet

CommunicatorSimulator::CommunicatorSimulator(int port) : socket_(port) {}

std::optional<std::string> CommunicatorSimulator::ReadPacket(Millis timeout) {
    // The deadline is fixed once, so bytes that trickle in can't stretch the wait. The buffer is
    // searched before the clock is checked, so a packet already received is returned even with a
    // zero timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t stx = pending_.find('\x02');
        if (stx != std::string::npos) {
            std::size_t etx = pending_.find('\x03', stx);
            if (etx != std::string::npos) {
                std::string packet = pending_.substr(stx, etx - stx + 1);
                // Drops the packet and all before it, but keeps later bytes for the next call.
                pending_.erase(0, etx + 1);
                return packet;
            }
        }
        auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        std::string more = socket_.ReadSome(left);
        if (more.empty() && socket_.PeerClosed()) return std::nullopt;
        pending_ += more;
    }
}

bool CommunicatorSimulator::ExpectIdentRequest(Millis timeout) {
    auto packet = ReadPacket(timeout);
    return packet && *packet == packet::BuildRequest({packet::IdentRequestFrame()});
}

bool CommunicatorSimulator::AnswerIdentifier(std::uint32_t id) {
    return AnswerFrames({packet::IdentAnswer(id)});
}

bool CommunicatorSimulator::AnswerAccessDenied() { return AnswerFrames({packet::AccessDeniedAnswer()}); }

bool CommunicatorSimulator::AnswerChannelClosed() { return AnswerFrames({packet::ChannelClosedAnswer()}); }

bool CommunicatorSimulator::AnswerFrames(const std::vector<std::string>& frames) {
    return socket_.Send(packet::BuildAnswer(frames));
}

bool CommunicatorSimulator::SendGarbage() {
    std::string bad = packet::BuildAnswer({packet::IdentAnswer(1234567890)});
    // Flips the lowest bit of the high checksum byte. Its top bit stays set, so the framing holds
    // and only the checksum is wrong.
    bad[bad.size() - 2] = static_cast<char>(bad[bad.size() - 2] ^ 0x01);
    return socket_.Send(bad);
}

bool CommunicatorSimulator::Identify(std::uint32_t id, Millis timeout) {
    // An unexpected or missing request gets no answer, because && stops at the first failure.
    return ExpectIdentRequest(timeout) && AnswerIdentifier(id);
}

}  // namespace orvalis::test
