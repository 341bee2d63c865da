#include "server/engine/packet_string.h"

#include "platform/error.h"
#include "server/engine/checksum_helpers.h"
#include "server/engine/text_helpers.h"

#include <utility>

namespace orvalis {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr std::size_t kPasswordLength = 6;

// Code page 1251 for the password bytes; '?' for a character the code page
// lacks. Kept private here until the platform layer offers the codec.
constexpr char32_t kCp1251UpperHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

char Cp1251Byte(char32_t code) {
    if (code < 0x80) return static_cast<char>(code);
    if (code >= 0x0410 && code <= 0x044F) return static_cast<char>(0xC0 + (code - 0x0410));
    for (unsigned i = 0; i < 64; ++i)
        if (kCp1251UpperHalf[i] != 0 && kCp1251UpperHalf[i] == code) return static_cast<char>(0x80 + i);
    return '?';
}

std::string Utf8ToCp1251(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        bool valid = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            valid = (next & 0xC0u) == 0x80u;
            code = (code << 6) | (next & 0x3Fu);
        }
        bytes += valid ? Cp1251Byte(code) : '?';
        at += valid ? length : 1;
    }
    return bytes;
}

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
        body += static_cast<char>(index & 0xFF);
        body += record;
    }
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

    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(packet[at]); };
    Address = static_cast<std::uint16_t>(byte(1) << 8 | byte(2));
    Header1 = byte(3);
    Header2 = byte(4);
    if (!append) Records.clear();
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
        q += length + 1u;
    }
}

}  // namespace orvalis
