/*
 * Serves protocol messages and meter names as lookups in constant arrays. The Russian texts are
 * converted while compiling, so a call only checks a range and returns a pointer that stays valid
 * for the life of the library. An entry's position is its code or index, so reordering entries
 * changes the answers.
 */
#include "mervel.h"

#include "cp1251_literal.h"

namespace {

using mervel_text::Cp1251;

// Indexed by code + 4.
constexpr const char* kProtocolMessages[] = {
    Cp1251<u8"Попытка передачи данных нулевой длины">.bytes,
    Cp1251<u8"Порт занят или не существует">.bytes,
    Cp1251<u8"Неправильная контрольная сумма">.bytes,
    Cp1251<u8"Прибор не отвечает">.bytes,
    "",
    Cp1251<u8"Неправильная команда или параметр">.bytes,
    Cp1251<u8"Внутренняя ошибка счётчика">.bytes,
    Cp1251<u8"Низкий уровень доступа">.bytes,
    Cp1251<u8"Часы уже корректировались в течении суток">.bytes,
    Cp1251<u8"Закрыт канал связи">.bytes,
    Cp1251<u8"Повторить запрос не менее чем через 0.5 (3) секунды">.bytes,
    Cp1251<u8"Не готов результат измерений по запрашиваемому параметру">.bytes,
    Cp1251<u8"Счетчик занят аналогичным процессом">.bytes,
    Cp1251<u8"Переполнение регистра единиц оплаты (только для VK-107)">.bytes,
    Cp1251<u8"Не возможно выполнить запрос управления">.bytes,
    Cp1251<u8"Неизвестный код ошибки : 0x0B">.bytes,
    Cp1251<u8"Неизвестный код ошибки : 0x0C">.bytes,
    Cp1251<u8"Неизвестный код ошибки : 0x0D">.bytes,
    Cp1251<u8"Неизвестный код ошибки : 0x0E">.bytes,
    Cp1251<u8"Коммуникатор возвратил ответ: счётчик не отвечает">.bytes,
    Cp1251<u8"Неизвестное устройство">.bytes,
};
// Code -4 lands on entry 0, prOk on the empty text at entry 4 and prUnknownDevice on entry 20.
constexpr int kFirstCode = prZeroLengthData;
constexpr int kLastCode = prUnknownDevice;
// Codes -4 to 16 need 21 entries; a missing or extra text stops the build, a swapped pair does
// not.
static_assert(sizeof(kProtocolMessages) / sizeof(kProtocolMessages[0]) == kLastCode - kFirstCode + 1);

// Plain ASCII reads the same in code page 1251, so these names need no conversion.
constexpr const char* kDeviceNames[] = {
    "VK-101", "VK-102", "VK-103", "VK-104", "VK-105", "VK-106", "VK-107", "VK-108", "VK-109",
    "VK-110", "VK-111", "VK-112", "VK-113", "VK-114", "VK-115", "VK-116", "VK-117",
};
// Taken from the array, so a name appended there widens the accepted index range.
constexpr int kDeviceCount = sizeof(kDeviceNames) / sizeof(kDeviceNames[0]);

}  // namespace

extern "C" {

// Outside their ranges both return the empty text: callers print the result
// directly, and a stray pointer would be far worse than a blank.
const char* GetProtocolMessage(TProtocolResult Code) {
    if (Code < kFirstCode || Code > kLastCode) return "";
    return kProtocolMessages[Code - kFirstCode];
}

const char* GetDeviceName(int8_t Index) {
    if (Index < 0 || Index >= kDeviceCount) return "";
    return kDeviceNames[Index];
}

}  // extern "C"
