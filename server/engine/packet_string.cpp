/*
 * Builds and reads framed service packets that carry records as byte strings. Build joins prefix,
 * password and records into one body, sends it through Pack7 and puts the checksum and frame bytes
 * around it. Parse tests the frame and checksum first, then takes the address and two header bytes
 * and lets UnpackRecords append to Records. Both work on the same public fields, so a Parse
 * changes what a later Build would send.
 */
#include "server/engine/packet_string.h"

#include "platform/cp1251.h"
#include "platform/error.h"
#include "server/engine/checksum_helpers.h"
#include "server/engine/text_helpers.h"

#include <utility>

namespace orvalis {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr std::size_t kPasswordLength = 6;

void CheckRecordSize(const std::string& record) {
    if (record.size() > TPacketString::kMaxRecordSize)
        throw Error("Запись служебного пакета длиннее " + std::to_string(TPacketString::kMaxRecordSize) +
                    " байт: " + std::to_string(record.size()));
}

}  // namespace

TPacketString::TPacketString(std::string password) : Password(std::move(password)) {}

void TPacketString::Add(std::string record) {
    if (record.empty()) return;
    CheckRecordSize(record);
    Records.push_back(std::move(record));
}

std::string TPacketString::Build() const {
    if (Records.empty()) return {};
    // A password of another length would shift every record that follows it.
    std::string body = Prefix + Utf8ToCp1251(JustifyStr(Password, kPasswordLength, '0', false));
    for (std::size_t index = 0; index < Records.size(); ++index) {
        const std::string& record = Records[index];
        CheckRecordSize(record);
        body += static_cast<char>(record.size() + 1);
        // The index is kept to one byte, so record 256 is numbered 0 again.
        body += static_cast<char>(index & 0xFF);
        body += record;
    }
    // The checksum covers the header bytes and the packed body but not STX or the address; Parse
    // tests the same span, from index 3 up to ETX.
    std::string covered;
    covered += static_cast<char>(Header1);
    covered += static_cast<char>(Header2);
    covered += static_cast<char>(Header3);
    covered += Pack7(body);

    std::string packet;
    packet += kStx;
    packet += static_cast<char>(Address >> 8);
    packet += static_cast<char>(Address & 0xFF);
    packet += AppendCheckSum(covered, csCRC16XModemOr8080);
    packet += kEtx;
    return packet;
}

bool TPacketString::Parse(std::string_view packet, bool append) {
    const std::size_t n = packet.size();
    if (n <= 8 || packet.front() != kStx || packet.back() != kEtx) return false;
    if (!CheckSumValid(packet.substr(3, n - 4), csCRC16XModemOr8080)) return false;

    // Bytes are read as unsigned: where char is signed, a low byte such as 0xAA would spread its
    // sign bits over the address's high half.
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(packet[at]); };
    Address = static_cast<std::uint16_t>(byte(1) << 8 | byte(2));
    Header1 = byte(3);
    Header2 = byte(4);
    if (!append) Records.clear();
    // Counted after the clearing, so the result tells only of this packet's records; a valid
    // packet without any still replaces the address and headers.
    const std::size_t before = Records.size();
    // The window runs to the checksum's high byte, as the communicators'
    // answers have always been read.
    UnpackRecords(packet.substr(5, n - 6));
    return Records.size() > before;
}

std::string TPacketString::Pack7(std::string_view body) {
    std::string packed;
    packed.reserve(body.size() + (body.size() + 6) / 7);
    for (std::size_t group = 0; group < body.size(); group += 7) {
        unsigned mask = 0x80;
        for (std::size_t i = 0; i < 7 && group + i < body.size(); ++i) {
            const auto byte = static_cast<unsigned char>(body[group + i]);
            // 0xC1 and 0x41 both leave as 0xC1; at i = 0 only the first sets mask bit 0x40, which
            // is how UnpackRecords tells them apart.
            packed += static_cast<char>(byte | 0x80u);
            if (byte & 0x80u) mask |= 0x40u >> i;
        }
        packed += static_cast<char>(mask);
    }
    return packed;
}

void TPacketString::UnpackRecords(std::string_view window) {
    // Positions from 1: every eighth and the last one hold masks.
    std::string data;
    std::vector<unsigned char> masks;
    for (std::size_t position = 1; position <= window.size(); ++position) {
        const char byte = window[position - 1];
        if (position % 8 == 0 || position == window.size()) masks.push_back(static_cast<unsigned char>(byte));
        else data += byte;
    }
    for (std::size_t k = 0; k < masks.size(); ++k) {
        for (std::size_t i = 0; i < 7 && 7 * k + i < data.size(); ++i) {
            if ((masks[k] & (0x40u >> i)) == 0) data[7 * k + i] = static_cast<char>(data[7 * k + i] & 0x7F);
        }
    }

    // Each record: its length L, two bytes the server skips, L - 2 bytes.
    const std::size_t size = data.size();
    for (std::size_t q = 1; q + 3 < size;) {
        const auto length = static_cast<unsigned char>(data[q - 1]);
        if (length >= 3) {
            std::string record = data.substr(q + 2, length - 2u);
            if (!record.empty()) Records.push_back(std::move(record));
        }
        // A record takes L + 1 bytes: with L = 5 at q = 1, its text is data[3] to data[5] and the
        // next length is data[6], so q becomes 7. A zero length still moves q by one, so the loop
        // ends.
        q += length + 1u;
    }
}

}  // namespace orvalis
