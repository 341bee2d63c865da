#include "server/engine/port_list.h"

#include <gtest/gtest.h>
