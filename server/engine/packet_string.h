#pragma once

// The service packet in which the server talks to an communicator
// before the relay starts: STX, address, header bytes, a 7-bit packed body
// of records, a kind-2 checksum and ETX. A packet object serves one build or
// one parse in one thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

class TPacketString {
public:
    // The longest record: its length byte L = size + 1 must fit in a byte.
    static constexpr std::size_t kMaxRecordSize = 254;

    // Password is the program's default password (the DefaultPassword
    // setting), written into every request built from this packet.
    explicit TPacketString(std::string password);

    TPacketString(const TPacketString&) = delete;
    TPacketString& operator=(const TPacketString&) = delete;

    std::uint16_t Address = 0xAAAA;
    std::uint8_t Header1 = 0x86;
    std::uint8_t Header2 = 0x81;
    std::uint8_t Header3 = 0xFF;
    std::string Prefix = std::string(11, '\0');
    // UTF-8 text; sent as six code page 1251 bytes, cut or padded with "0"
    // like an object's password.
    std::string Password;
    // Inner frames, byte strings, in order.
    std::vector<std::string> Records;

    // Appends Record unless it is empty. Throws Error for a record longer
    // than kMaxRecordSize.
    void Add(std::string record);

    // The request packet for the current fields and records; the empty text
    // when there is no record. Throws Error when a record is longer than
    // kMaxRecordSize (one placed in Records directly).
    std::string Build() const;

    // Reads an answer packet: on a valid frame takes the address and two
    // header bytes, empties Records unless Append, and adds the answer's
    // records. True when at least one record was added; a packet that is too
    // short, lacks STX/ETX or fails its checksum gives False and changes
    // nothing.
    bool Parse(std::string_view packet, bool append);

    // 7-bit packing: every byte with bit 7 set, and after each group of
    // seven (and after a last shorter group) a mask byte holding the
    // group's original bit 7s from bit 6 down.
    static std::string Pack7(std::string_view body);

    // Unpacks a window of an answer (data bytes and mask bytes) and appends
    // the records cut from it.
    void UnpackRecords(std::string_view window);
};

}  // namespace orvalis
