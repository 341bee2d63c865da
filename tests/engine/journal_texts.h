#pragma once

// Journal texts the engine tests expect, written out here rather than taken
// from the engine, so that a changed text in the engine turns the tests red.

#include <array>

#include "server/engine/link_interfaces.h"

namespace orvalis::test {

// The reason that ends a closing line, by the state the connection closed in.
inline constexpr std::array<const char*, 13> kCloseReasons = {
    "неизвестной причине",
    "",
    "",
    "",
    "инициативе клиента",
    "инициативе сервера",
    "причине окончания тайм-аута ожидания ответа на запрос",
    "причине неправильного ответа на запрос идентификации объекта",
    "команде оператора",
    "причине отсутствия объекта в таблице идентификации",
    "причине ответа коммуникатора на открытие канала связи \"Низкий уровень доступа\"",
    "команде оператора, клиентом",
    "причине того, что порт не сопоставлен ни с одним объектом",
};

inline const char* CloseReason(TContextState state) { return kCloseReasons.at(static_cast<std::size_t>(state)); }

// Server controller start-up errors.
inline constexpr const char* kEmptyExternalPortsLine = "$Ошибка! список внешних портов пуст";
inline constexpr const char* kNoListenPortsLine = "$Не задан ни один порт для прослушивания";
inline constexpr const char* kStartFailedLine =
    "$Не удалось запустить сервер. Возможно, что заданные внутренние или внешние порты уже заняты другими "
    "приложениями";

}  // namespace orvalis::test
