/*
 * Checks the two text lookups of the library, GetProtocolMessage and GetDeviceName, over their
 * whole ranges and just beyond them. The library hands out messages in code page 1251, while the
 * expected texts here are UTF-8 literals, so Utf8FromCp1251 converts each result before the
 * comparison. Other cases compare raw bytes, the signed reading of the code's low byte, and
 * pointers kept across later calls. No fixture or shared state links the tests, so they can run in
 * any order.
 */
#include "mervel.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Decodes with the C library's own code page 1251 converter, independent of
// the table the library was built with.
std::string Utf8FromCp1251(const char* text) {
    iconv_t converter = iconv_open("UTF-8", "CP1251");
    // iconv_open reports failure as the value -1 cast to its handle type, not as a null pointer.
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no CP1251 converter in the C library";
        return {};
    }
    std::string in(text);
    // Four bytes are the longest UTF-8 sequence, so the output can't run out of room. The extra
    // four keep the buffer non-empty for an empty text.
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    // iconv advances both pointers and lowers both counts as it goes, so outLeft ends up as the
    // unused part of the buffer.
    const std::size_t done = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    EXPECT_NE(done, static_cast<std::size_t>(-1)) << "not valid CP1251";
    // Cuts the unused tail: for the empty text of code 0 the buffer has 4 bytes, all 4 are left,
    // and the result is empty.
    out.resize(out.size() - outLeft);
    return out;
}

struct MessageCase {
    int code;
    const char* text;
};

TEST(GetProtocolMessage, EveryCodeInCodePage1251) {
    const MessageCase cases[] = {
        {-4, "Попытка передачи данных нулевой длины"},
        {-3, "Порт занят или не существует"},
        {-2, "Неправильная контрольная сумма"},
        {-1, "Прибор не отвечает"},
        {0, ""},
        {1, "Неправильная команда или параметр"},
        {2, "Внутренняя ошибка счётчика"},
        {3, "Низкий уровень доступа"},
        {4, "Часы уже корректировались в течении суток"},
        {5, "Закрыт канал связи"},
        {6, "Повторить запрос не менее чем через 0.5 (3) секунды"},
        {7, "Не готов результат измерений по запрашиваемому параметру"},
        {8, "Счетчик занят аналогичным процессом"},
        {9, "Переполнение регистра единиц оплаты (только для VK-107)"},
        {10, "Не возможно выполнить запрос управления"},
        {11, "Неизвестный код ошибки : 0x0B"},
        {12, "Неизвестный код ошибки : 0x0C"},
        {13, "Неизвестный код ошибки : 0x0D"},
        {14, "Неизвестный код ошибки : 0x0E"},
        {15, "Коммуникатор возвратил ответ: счётчик не отвечает"},
        {16, "Неизвестное устройство"},
    };
    for (const MessageCase& c : cases) {
        const char* text = GetProtocolMessage(static_cast<TProtocolResult>(c.code));
        // ASSERT stops the test here, because a null pointer must not reach the std::string built
        // in the converter.
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_EQ(Utf8FromCp1251(text), c.text) << c.code;
    }
}

TEST(GetProtocolMessage, RawBytesAndOneByteForEachCharacter) {
    // "Прибор не отвечает" and the "ё" of "счётчика", byte for byte.
    EXPECT_STREQ(GetProtocolMessage(prNoAnswer),
                 "\xCF\xF0\xE8\xE1\xEE\xF0 \xED\xE5 \xEE\xF2\xE2\xE5\xF7\xE0\xE5\xF2");
    // The UTF-8 literal has 24 Cyrillic letters of two bytes and 2 spaces of one, 50 bytes in all.
    // One byte for each character makes 26, which is 50 / 2 + 1. The formula holds only for a text
    // with two spaces.
    EXPECT_EQ(std::strlen(GetProtocolMessage(prMeterInternalError)), std::strlen("Внутренняя ошибка счётчика") / 2 + 1);
    EXPECT_NE(std::strchr(GetProtocolMessage(prMeterInternalError), '\xB8'), nullptr);
}

TEST(GetProtocolMessage, UnsignedBytesReadAsSigned) {
    // As a signed byte 255 is -1 and 252 is -4, so these values must reach the same entries as the
    // negative codes.
    EXPECT_STREQ(GetProtocolMessage(static_cast<TProtocolResult>(255)), GetProtocolMessage(prNoAnswer));
    EXPECT_STREQ(GetProtocolMessage(static_cast<TProtocolResult>(252)), GetProtocolMessage(prZeroLengthData));
    EXPECT_EQ(Utf8FromCp1251(GetProtocolMessage(static_cast<TProtocolResult>(255))), "Прибор не отвечает");
}

TEST(GetProtocolMessage, OnlyTheLowByteOfTheRegisterCounts) {
    // A caller that passes the byte in a wider register may leave the upper
    // bits zero (an unsigned byte) or anything at all: the library reads the
    // low byte, signed. The call goes through the exported symbol as a foreign
    // caller would make it.
    using WideCall = const char* (*)(std::uint32_t);
    // The step through void (*)() is the usual way to keep compilers from warning about a cast
    // between unlike function types.
    const auto call = reinterpret_cast<WideCall>(reinterpret_cast<void (*)()>(&GetProtocolMessage));
    struct Case {
        std::uint32_t reg;
        const char* text;
    };
    const Case cases[] = {
        {0x000000FFu, "Прибор не отвечает"},
        {0x123456FFu, "Прибор не отвечает"},
        {0x000000FCu, "Попытка передачи данных нулевой длины"},
        {0xFFFFFF05u, "Закрыт канал связи"},
        {0x00000105u, "Закрыт канал связи"},
        {0x00000100u, ""},
    };
    for (const Case& c : cases) {
        const char* text = call(c.reg);
        ASSERT_NE(text, nullptr) << std::hex << c.reg;
        EXPECT_EQ(Utf8FromCp1251(text), c.text) << std::hex << c.reg;
    }
}

TEST(GetProtocolMessage, OkIsAnEmptyTextNotANullPointer) {
    const char* text = GetProtocolMessage(prOk);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], '\0');
}

TEST(GetProtocolMessage, OutsideTheRangeGivesTheEmptyText) {
    // -5 and 17 lie just outside the range -4 to 16, and -128 and 127 are the ends of a signed
    // byte.
    for (int code : {-128, -5, 17, 127}) {
        const char* text = GetProtocolMessage(static_cast<TProtocolResult>(code));
        ASSERT_NE(text, nullptr) << code;
        EXPECT_STREQ(text, "") << code;
    }
}

TEST(GetProtocolMessage, TextsStayValidAcrossLaterCalls) {
    // A text handed out must not be a buffer that the next call reuses.
    const char* busy = GetProtocolMessage(prMeterBusy);
    const char* noAnswer = GetProtocolMessage(prNoAnswer);
    const char* device = GetDeviceName(3);
    EXPECT_EQ(Utf8FromCp1251(busy), "Счетчик занят аналогичным процессом");
    EXPECT_EQ(Utf8FromCp1251(noAnswer), "Прибор не отвечает");
    EXPECT_STREQ(device, "VK-104");
    // Compares addresses, not characters: asking again for the same code must give the same
    // pointer.
    EXPECT_EQ(GetProtocolMessage(prMeterBusy), busy);
}

TEST(GetDeviceName, AllSeventeenModels) {
    for (int index = 0; index <= 16; ++index)
        EXPECT_EQ(std::string(GetDeviceName(static_cast<int8_t>(index))), "VK-" + std::to_string(101 + index)) << index;
    // The loop computes its expected names, so the two ends are also pinned as plain literals.
    EXPECT_STREQ(GetDeviceName(0), "VK-101");
    EXPECT_STREQ(GetDeviceName(16), "VK-117");
}

TEST(GetDeviceName, OutsideTheRangeGivesTheEmptyText) {
    for (int index : {-128, -1, 17, 127}) {
        const char* name = GetDeviceName(static_cast<int8_t>(index));
        ASSERT_NE(name, nullptr) << index;
        EXPECT_STREQ(name, "") << index;
    }
}

}  // namespace
