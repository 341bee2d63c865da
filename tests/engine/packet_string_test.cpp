/*
 * Tests TPacketString in both directions: Build turns the fields and the records passed to Add
 * into a request, and Parse reads an answer back into the same fields. A request is 0x02, the
 * address high byte first, three header bytes, the packed body, the checksum low byte first and
 * 0x03; an answer has only two header bytes. Expected values come from literal bytes or from
 * ReferencePack, ReferenceUnpack and MakeAnswer, which do the packing on their own but take the
 * checksum from CalcCheckSum. No test shares a packet with another.
 */
#include "server/engine/packet_string.h"

#include "mervel.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvalis {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exactly six characters, so it fills the password field with no padding or cutting.
const char kFactoryPassword[] = "582613";

// Built from iterators, not from a C string, so zero bytes inside a frame are kept.
std::string Str(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes Vec(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Seven bytes, so with the default prefix the body is 11 + 6 + 2 + 7 = 26 bytes, packed into 30,
// and the request is 39 bytes long.
const std::string kIdentRequestFrame = Str({0xFD, 0x08, 0x1F, 0x0D, 0x00, 0x7E, 0xE2});

// Reference packing and unpacking written plainly from the packet layout,
// to check the class against something it does not share code with.
std::string ReferencePack(const std::string& body) {
    std::string out;
    // Each group of up to seven body bytes is followed by its mask. A short last group is not
    // padded: 8 body bytes become 7 + 1 + 1 + 1 = 10.
    for (std::size_t group = 0; group < body.size(); group += 7) {
        std::uint8_t mask = 0x80;
        const std::size_t end = std::min(body.size(), group + 7);
        for (std::size_t i = group; i < end; ++i) {
            const auto byte = static_cast<std::uint8_t>(body[i]);
            out += static_cast<char>(byte | 0x80);
            // The first byte of a group owns bit 0x40, the seventh bit 0x01. For 00 00 FF only the
            // third byte has its top bit set, so the mask is 0x80 | 0x10 = 0x90.
            if (byte & 0x80) mask = static_cast<std::uint8_t>(mask | (0x40 >> (i - group)));
        }
        out += static_cast<char>(mask);
    }
    return out;
}

std::string ReferenceUnpack(const std::string& packed) {
    std::string body;
    for (std::size_t group = 0; group < packed.size(); group += 8) {
        // In a short last group the mask is the final byte. For 10 packed bytes the second group
        // starts at 8 and its mask is at min(9, 15) = 9. Empty input never gets here, so size() -
        // 1 can't wrap.
        const std::size_t maskAt = std::min(packed.size() - 1, group + 7);
        const auto mask = static_cast<std::uint8_t>(packed[maskAt]);
        for (std::size_t i = group; i < maskAt; ++i) {
            const bool high = (mask & (0x40 >> (i - group))) != 0;
            // A packed byte already has bit 7 set, so it is kept as it is when the mask says high
            // and cleared otherwise.
            body += static_cast<char>(high ? packed[i] : packed[i] & 0x7F);
        }
    }
    return body;
}

// An answer as a communicator sends it: two header bytes, packed records
// (length, two skipped bytes, frame), kind-2 checksum.
std::string MakeAnswer(const std::vector<std::string>& frames, std::uint16_t address = 0xAAAA,
                       std::uint8_t header1 = 0x86, std::uint8_t header2 = 0x81) {
    std::string body;
    // The length counts the two skipped bytes and the frame but not itself: a 4-byte frame gives 6
    // and takes 7 bytes of the body. It must fit in one byte, so frames passed here can have at
    // most 253 bytes.
    for (const std::string& frame : frames) body += static_cast<char>(frame.size() + 2) + std::string(2, '\0') + frame;
    // The checksum starts at the first header byte; 0x02 and the address stay outside it.
    std::string covered = std::string{static_cast<char>(header1), static_cast<char>(header2)} + ReferencePack(body);
    const std::uint16_t sum = CalcCheckSum(covered.data(), static_cast<std::int32_t>(covered.size()),
                                           csCRC16XModemOr8080);
    return std::string{'\x02', static_cast<char>(address >> 8), static_cast<char>(address & 0xFF)} + covered +
           static_cast<char>(sum & 0xFF) + static_cast<char>(sum >> 8) + '\x03';
}

TEST(PacketString, StartsWithTheDefaults) {
    TPacketString packet(kFactoryPassword);
    EXPECT_EQ(packet.Address, 0xAAAA);
    EXPECT_EQ(packet.Header1, 0x86);
    EXPECT_EQ(packet.Header2, 0x81);
    EXPECT_EQ(packet.Header3, 0xFF);
    EXPECT_EQ(packet.Prefix, std::string(11, '\0'));
    EXPECT_EQ(packet.Password, kFactoryPassword);
    EXPECT_TRUE(packet.Records.empty());
}

TEST(PacketString, NothingToBuildWithoutRecords) {
    TPacketString packet(kFactoryPassword);
    // An empty frame is dropped without an error, so Build still has no records and gives an empty
    // string, not a packet with an empty body.
    packet.Add("");
    EXPECT_TRUE(packet.Records.empty());
    EXPECT_EQ(packet.Build(), "");
}

TEST(PacketString, IdentificationRequestByteForByte) {
    TPacketString packet(kFactoryPassword);
    packet.Add(kIdentRequestFrame);
    // The packed body starts at index 6. After the prefix and password come 0x08 (frame length 7 +
    // 1), record index 0 and the frame. In the third group only 0xFD has its top bit set, in sixth
    // place, so that mask is 0x80 | 0x02 = 0x82.
    const Bytes expected = {0x02, 0xAA, 0xAA, 0x86, 0x81, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                            0x80, 0x80, 0x80, 0x80, 0x80, 0xB5, 0xB8, 0xB2, 0x80, 0xB6, 0xB1, 0xB3, 0x88,
                            0x80, 0xFD, 0x88, 0x82, 0x9F, 0x8D, 0x80, 0xFE, 0xE2, 0x84, 0xED, 0x91, 0x03};
    const std::string request = packet.Build();
    EXPECT_EQ(Vec(request), expected);
    ASSERT_EQ(request.size(), 39u);
    // Indexes 1 to 37 leave out only the framing bytes. With bit 7 set on everything between them,
    // neither 0x02 nor 0x03 can turn up inside the packet.
    for (std::size_t i = 1; i <= 37; ++i)
        EXPECT_TRUE(static_cast<std::uint8_t>(request[i]) & 0x80) << "byte " << i;
    EXPECT_EQ(TypeCheckSumFind(request.data(), static_cast<std::int32_t>(request.size())), csCRC16XModemOr8080);
}

TEST(PacketString, CloseChannelRequestLayout) {
    const std::string openChannel = Str({0xFD, 0x03, 0x2E, 0x01, 0x01, '5', '8', '2', '6', '1', '3', 0xD5, 0xBA});
    const std::string closeChannel = Str({0xFD, 0x03, 0x2E, 0x12, 0x03, 0x00, 0xF8, 0x2B});
    TPacketString packet(kFactoryPassword);
    packet.Add(openChannel);
    packet.Add(closeChannel);
    const std::string request = packet.Build();
    ASSERT_EQ(request.size(), 57u);  // body 42, packed 48

    const std::string packedBody = request.substr(6, 48);
    // In a request the length is the frame size plus one, for the index byte after it: 13 + 1 =
    // 0x0E with index 0, then 8 + 1 = 0x09 with index 1.
    const std::string expectedBody = std::string(11, '\0') + "582613" + '\x0E' + '\x00' + openChannel + '\x09' +
                                     '\x01' + closeChannel;
    EXPECT_EQ(ReferenceUnpack(packedBody), expectedBody);
    EXPECT_EQ(request.front(), '\x02');
    EXPECT_EQ(request.back(), '\x03');
    // Skips 0x02 and the two address bytes and drops 0x03, so the range runs from the first header
    // byte through both checksum bytes.
    EXPECT_TRUE(CalcAndCheckSum(request.data() + 3, static_cast<std::int32_t>(request.size() - 4),
                                csCRC16XModemOr8080));
}

TEST(PacketString, PasswordSentAsSixCodePage1251Bytes) {
    struct Case {
        const char* password;
        std::string sent;
    };
    // Short passwords are filled up with '0' on the right and long ones cut to six. The count is
    // in converted bytes: "пароль" is 12 bytes in UTF-8 but six when sent, so cutting before
    // converting would lose letters. The literal ending in "000" is split because the hex escape
    // would otherwise take in those digits.
    const Case cases[] = {
        {"582613", "582613"},
        {"12", "120000"},
        {"12345678", "123456"},
        {"", "000000"},
        {"пароль", "\xEF\xE0\xF0\xEE\xEB\xFC"},
        {"Ёж№", "\xA8\xE6\xB9" "000"},
        {"a✓", "a?0000"},  // not in code page 1251
    };
    for (const Case& c : cases) {
        TPacketString packet(c.password);
        packet.Add(kIdentRequestFrame);
        const std::string request = packet.Build();
        ASSERT_EQ(request.size(), 39u) << c.password;
        EXPECT_EQ(ReferenceUnpack(request.substr(6, 30)).substr(11, 6), c.sent) << c.password;
    }
}

TEST(PacketString, OtherFieldsGoWhereTheyBelong) {
    TPacketString packet(kFactoryPassword);
    packet.Address = 0x1234;
    packet.Header1 = 0x90;
    packet.Header2 = 0x91;
    packet.Header3 = 0x92;
    // The prefix is sent at its own length, not filled up to 11, so the password moves to body
    // offset 3 here.
    packet.Prefix = "PRE";
    packet.Add("\x7F");
    const std::string request = packet.Build();
    const std::string body = std::string("PRE") + "582613" + '\x02' + '\x00' + '\x7F';
    // Nine is 1 + 2 + 3 bytes before the body and 2 + 1 after it. The 12 body bytes pack into 14,
    // which makes 23.
    ASSERT_EQ(request.size(), 9 + ReferencePack(body).size());
    EXPECT_EQ(Vec(request.substr(0, 6)), (Bytes{0x02, 0x12, 0x34, 0x90, 0x91, 0x92}));
    EXPECT_EQ(ReferenceUnpack(request.substr(6, request.size() - 9)), body);
}

TEST(PacketString, RecordsUpTo254Bytes) {
    TPacketString packet(kFactoryPassword);
    // The length byte holds the frame size plus one, so 254 is the largest frame that fits: 254 +
    // 1 = 255.
    packet.Add(std::string(254, '\x11'));
    EXPECT_EQ(packet.Records.size(), 1u);
    EXPECT_THROW(packet.Add(std::string(255, '\x11')), Error);
    EXPECT_EQ(packet.Records.size(), 1u);
    const std::string request = packet.Build();
    const std::string body = ReferenceUnpack(request.substr(6, request.size() - 9));
    // Offset 17 is 11 prefix bytes plus six password bytes, where the first record's length sits.
    EXPECT_EQ(static_cast<std::uint8_t>(body[17]), 255);

    // Records can be changed directly, past the check in Add, so Build has to refuse an oversized
    // record too.
    packet.Records.push_back(std::string(300, '\x22'));
    EXPECT_THROW(packet.Build(), Error);
}

TEST(PacketString, Pack7) {
    struct Case {
        Bytes body;
        Bytes packed;
    };
    // In the case with mask 0xD1, the first, third and seventh bytes have their top bit set: 0x80
    // | 0x40 | 0x10 | 0x01. The eighth byte starts a new group with its own mask.
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x80}},
        {{0x80}, {0x80, 0xC0}},
        {{0x00}, {0x80, 0x80}},
        {Bytes(8, 0x00), Bytes(10, 0x80)},
        {{}, {}},
        {{0xFF, 0x00, 0x80, 0x00, 0x00, 0x00, 0x81, 0x42}, {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0xD1, 0xC2, 0x80}},
        {{0x00, 0x00, 0xFF}, {0x80, 0x80, 0xFF, 0x90}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vec(TPacketString::Pack7(Str(c.body))), c.packed) << "body of " << c.body.size();
        EXPECT_EQ(TPacketString::Pack7(Str(c.body)), ReferencePack(Str(c.body)));
    }
}

TEST(PacketString, ParsesAnAccessDeniedAnswer) {
    const std::string answer = Str({0x02, 0xAA, 0xAA, 0x86, 0x81, 0x86, 0x80, 0x80, 0xFD, 0x83, 0x81, 0xA1, 0x88,
                                    0xE4, 0xAB, 0x03});
    TPacketString packet(kFactoryPassword);
    // Zeroed so that the values checked below can only come from the answer. Header3 is not part
    // of an answer and keeps its default.
    packet.Address = 0;
    packet.Header1 = 0;
    packet.Header2 = 0;
    ASSERT_TRUE(packet.Parse(answer, false));
    EXPECT_EQ(packet.Address, 0xAAAA);
    EXPECT_EQ(packet.Header1, 0x86);
    EXPECT_EQ(packet.Header2, 0x81);
    EXPECT_EQ(packet.Header3, 0xFF);
    ASSERT_EQ(packet.Records.size(), 1u);
    EXPECT_EQ(Vec(packet.Records[0]), (Bytes{0xFD, 0x03, 0x01, 0x21}));
    // Ties MakeAnswer to the literal bytes above, so the tests that build their answers with it
    // rest on a checked layout.
    EXPECT_EQ(answer, MakeAnswer({Str({0xFD, 0x03, 0x01, 0x21})}));
}

TEST(PacketString, ParsesAnIdentificationAnswer) {
    // The body is 16 bytes (0x0F, two skipped bytes, a 13-byte frame), so its last group holds
    // only two. The checksum's high byte 0xE6 has 0x40 and 0x20 set, which marks both as high.
    const std::string answer = Str({0x02, 0xAA, 0xAA, 0x86, 0x81, 0x8F, 0x80, 0x80, 0xFD, 0xC9, 0x96, 0x82, 0x8A, 0xD2,
                                    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xC0, 0x80, 0x80, 0x80, 0xC1, 0xE6, 0x03});
    TPacketString packet(kFactoryPassword);
    ASSERT_TRUE(packet.Parse(answer, false));
    ASSERT_EQ(packet.Records.size(), 1u);
    const std::string& record = packet.Records[0];
    ASSERT_EQ(record.size(), 13u);
    EXPECT_EQ(Vec(record.substr(1, 4)), (Bytes{0x49, 0x96, 0x02, 0xD2}));
    const std::uint32_t identifier = static_cast<std::uint32_t>(ExtractInt32Value(record.data(), 1, true));
    EXPECT_EQ(identifier, 1234567890u);
    // The window ends at the checksum's high byte, which then masks the
    // body's last partial group: bit 7 of the frame's last two bytes comes
    // out set. Nothing reads those bytes.
    EXPECT_EQ(Vec(record), (Bytes{0xFD, 0x49, 0x96, 0x02, 0xD2, 0, 0, 0, 0, 0, 0, 0x80, 0x80}));
}

TEST(PacketString, RecordsOfWholeGroupsSurviveTheRoundTrip) {
    // Frames of 4 and 11 bytes make records of 7 and 14 bytes: whole groups.
    const std::vector<std::string> frames = {
        Str({0xFD, 0x05, 0x81, 0x23}),
        Str({0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE, 0x02, 0x03, 0x55, 0xAA, 0x00}),
        Str({0xFD, 0x03, 0x01, 0x21}),
    };
    TPacketString packet(kFactoryPassword);
    // The frames fill 28 body bytes, so the two checksum bytes form a group of their own. Its
    // single data byte is left over after the last record and is too little to cut another.
    ASSERT_TRUE(packet.Parse(MakeAnswer(frames, 0x0102, 0x33, 0x44), false));
    EXPECT_EQ(packet.Records, frames);
    EXPECT_EQ(packet.Address, 0x0102);
    EXPECT_EQ(packet.Header1, 0x33);
    EXPECT_EQ(packet.Header2, 0x44);
}

TEST(PacketString, BadAnswersChangeNothing) {
    const std::string good = MakeAnswer({Str({0xFD, 0x03, 0x01, 0x21})});
    std::string badChecksum = good;
    badChecksum[good.size() - 3] = static_cast<char>(badChecksum[good.size() - 3] ^ 0x01);
    std::string badBody = good;
    // Index 7 is the record's second skipped byte, so the damage would not show in the frame
    // itself; only the checksum gives it away.
    badBody[7] = static_cast<char>(badBody[7] ^ 0x01);
    std::string noEtx = good;
    noEtx.back() = '\x04';
    std::string noStx = good;
    noStx.front() = '\x01';
    const std::string cases[] = {badChecksum, badBody, noEtx, noStx, good.substr(0, 8), Str({0x02, 0x03}), ""};

    for (const std::string& bad : cases) {
        TPacketString packet(kFactoryPassword);
        // These values differ from the ones in the answers, so a field written before the failure
        // was noticed would show up.
        packet.Address = 0x0102;
        packet.Header1 = 0x11;
        packet.Header2 = 0x22;
        packet.Records = {"kept"};
        EXPECT_FALSE(packet.Parse(bad, false)) << bad.size();
        EXPECT_EQ(packet.Address, 0x0102);
        EXPECT_EQ(packet.Header1, 0x11);
        EXPECT_EQ(packet.Header2, 0x22);
        EXPECT_EQ(packet.Records, std::vector<std::string>{"kept"});
    }
}

TEST(PacketString, AppendKeepsOrReplacesTheRecords) {
    const std::string first = MakeAnswer({Str({0xFD, 0x03, 0x01, 0x21})});
    const std::string second = MakeAnswer({Str({0xFD, 0x05, 0x81, 0x23})});
    TPacketString packet(kFactoryPassword);
    ASSERT_TRUE(packet.Parse(first, false));
    ASSERT_TRUE(packet.Parse(second, true));
    EXPECT_EQ(packet.Records, (std::vector<std::string>{Str({0xFD, 0x03, 0x01, 0x21}), Str({0xFD, 0x05, 0x81, 0x23})}));
    ASSERT_TRUE(packet.Parse(first, false));
    EXPECT_EQ(packet.Records, std::vector<std::string>{Str({0xFD, 0x03, 0x01, 0x21})});
}

TEST(PacketString, ValidAnswerWithoutRecordsStillTakesItsHeader) {
    // A body of two bytes: with its mask and the checksum's low byte, which
    // the window also reads as data, the data string holds four bytes.
    std::string body = Str({0x05, 0x00});
    std::string covered = Str({0x90, 0x91}) + ReferencePack(body);
    const std::uint16_t sum = CalcCheckSum(covered.data(), static_cast<std::int32_t>(covered.size()),
                                           csCRC16XModemOr8080);
    const std::string answer = Str({0x02, 0x12, 0x34}) + covered + static_cast<char>(sum & 0xFF) +
                               static_cast<char>(sum >> 8) + '\x03';
    TPacketString packet(kFactoryPassword);
    packet.Records = {"old"};
    // False here means that no record was cut, not that the packet was bad. The checksum holds, so
    // the header fields are taken and, without append, the old records are cleared.
    EXPECT_FALSE(packet.Parse(answer, false));
    EXPECT_EQ(packet.Address, 0x1234);
    EXPECT_EQ(packet.Header1, 0x90);
    EXPECT_EQ(packet.Header2, 0x91);
    EXPECT_TRUE(packet.Records.empty());

    packet.Records = {"old"};
    EXPECT_FALSE(packet.Parse(answer, true));
    EXPECT_EQ(packet.Records, std::vector<std::string>{"old"});
}

TEST(PacketString, UnpackRecordsCutsByLengthBytes) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> records;
    };
    // A frame is length minus two bytes, taken after a three-byte head: 0x0A asks for 8 but gets
    // the 3 that are there. Length 2 gives an empty frame, which is not stored, and reading goes
    // on three bytes further. In the last case three bytes remain after the 8-byte frame and start
    // no new record.
    const Case cases[] = {
        {"length past the end gives a shorter record", Str({0x0A, 0x00, 0x00, 'A', 'B', 'C'}), {"ABC"}},
        {"length below 3 gives no record", Str({0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 'A', 'B', 'C', 'D'}), {"ABC"}},
        {"length 2 cuts an empty record", Str({0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 'x', 'y', 'z'}), {"xy"}},
        {"four data bytes cut nothing", Str({0x03, 0x00, 0x00, 'A'}), {}},
        {"five data bytes cut one", Str({0x03, 0x00, 0x00, 'A', 'B'}), {"A"}},
        {"high bits restored from the masks",
         Str({0x0A, 0xFF, 0xFF, 0x80, 0x81, 0x7F, 0xFE, 0x01, 0xC0, 0x00, 0x11, 0x22, 0x33, 0x44}),
         {Str({0x80, 0x81, 0x7F, 0xFE, 0x01, 0xC0, 0x00, 0x11})}},
    };
    for (const Case& c : cases) {
        TPacketString packet(kFactoryPassword);
        packet.UnpackRecords(ReferencePack(c.body));
        EXPECT_EQ(packet.Records, c.records) << c.name;
    }
}

}  // namespace
}  // namespace orvalis
