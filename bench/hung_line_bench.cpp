// Processor time of a modem that waits on a line that has hung up (a
// terminal that polls readable for good and reads end-of-file) beside the
// same waits on a silent line in the same run: a command that gets no
// answer, and the controller's idle reading, with the first-byte wait of a
// console-configured modem (0) and of the default settings (150 ms).
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/com_port_resolver.h"
#include "server/engine/modem_controller.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/thread_service.h"
#include "tests/support/cpu_time.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/test_modem_lines.h"

namespace {

using namespace orvalis;
using namespace std::chrono_literals;

constexpr std::uint32_t kCom = 62;
constexpr std::int32_t kCommandMs = 2000;
constexpr auto kIdle = 2s;

struct Spent {
    double command = 0;
    double idle = 0;
};

Spent Measure(bool hungUp, std::uint32_t firstByteWait) {
    test::PseudoTerminal line;
    ComPortResolver::Instance().Map(kCom, line.SlavePath(), std::make_shared<test::TestModemLines>());
    auto controller = CreateService<TModemController>();
    controller->Device().Info().SetParam(0, kCom);
    controller->Device().Info().SetParam(5, firstByteWait);
    controller->SetListening(true);
    while (controller->Carrier() != crOff) std::this_thread::sleep_for(10ms);
    if (hungUp) line.HangUp();
    std::this_thread::sleep_for(300ms);  // the controller has seen it
    Spent spent;
    const auto start = test::ProcessCpuTime();
    controller->ExecCommand("AT");
    const auto afterCommand = test::ProcessCpuTime();
    std::this_thread::sleep_for(kIdle);
    spent.command = (afterCommand - start).count();
    spent.idle = (test::ProcessCpuTime() - afterCommand).count();
    controller.reset();
    ComPortResolver::Instance().Unmap(kCom);
    return spent;
}

}  // namespace

int main() {
    TProjectFileOptions options;
    options.TrafficTimer = false;
    TORVProjectFile project(options);
    Project = &project;
    project.SetModemWaitAnswer(kCommandMs);
    std::printf("processor time, seconds; a command of %d ms without an answer, then %lld ms idle\n", kCommandMs,
                static_cast<long long>(std::chrono::milliseconds(kIdle).count()));
    for (std::uint32_t firstByteWait : {0u, 150u}) {
        const Spent silent = Measure(false, firstByteWait);
        const Spent hungUp = Measure(true, firstByteWait);
        std::printf("first-byte wait %3u ms | command: hung up %7.3f  silent (baseline) %7.3f | "
                    "idle: hung up %7.3f  silent (baseline) %7.3f\n",
                    firstByteWait, hungUp.command, silent.command, hungUp.idle, silent.idle);
    }
    Project = nullptr;
    return 0;
}
