// The console's refresh under a large live project: objects in groups, some
// of them linked over loopback (a simulated communicator identified on an
// external port, a client on the object's internal port) with traffic
// moving both ways, the table in the all-objects view.
//
// Prints, for two idle phases (same objects, no traffic; the table in the
// root view, then in the all-objects view) and a live phase: refreshes per
// second against the refresh period, the mean and longest refresh, the main
// thread's CPU share beside the CPU share of the server's own threads (every
// other thread of the process) in the same phase, which is the baseline, and
// how late a 20 ms timer of the event loop fires (the window's
// responsiveness).
//
//   console_refresh_bench [--objects N] [--linked N] [--seconds S]
//                         [--refresh MS] [--screenshot FILE.png]
//
// With --screenshot it also saves a picture of the screen (under Xvfb: of
// the running window) at the end of the live phase.

#include "server/console/log_list.h"
#include "server/console/main_window.h"
#include "server/console/object_table_model.h"
#include "server/console/program_engine.h"
#include "server/console/project_tree_widget.h"
#include "server/console/qt_main_thread.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/project_tree.h"
#include "tests/support/communicator_simulator.h"
#include "tests/support/cpu_time.h"
#include "tests/support/loopback.h"

#include <QApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace orvalis;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time (user + system) of the calling thread and of the whole process,
// in seconds.
double ThreadCpuSeconds() { return test::ThreadCpuTime().count(); }
double ProcessCpuSeconds() { return test::ProcessCpuTime().count(); }

// Runs the event loop for a short while.
void Pump() {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Phase {
    int refreshes = 0;
    double refreshMs = 0;
    double longestRefreshMs = 0;
    double cpuShare = 0;
    double serverCpuShare = 0;  // every thread but the main one
    double meanLateMs = 0;
    double maxLateMs = 0;
};

// Runs the event loop for `seconds` and measures the CPU it takes and the
// refreshes; then, for a shorter while, how late a 20 ms timer fires (kept
// apart: the probe's own wake-ups would count as the console's CPU).
Phase Measure(TSDIAppForm& form, double seconds) {
    Phase phase;
    auto run = [](double s) {
        QEventLoop loop;
        QTimer::singleShot(int(s * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    };
    QElapsedTimer wall;
    double cpuBefore = ThreadCpuSeconds();
    double processBefore = ProcessCpuSeconds();
    int refreshesBefore = form.property("refreshes").toInt();
    wall.start();
    run(seconds);
    double elapsed = double(wall.nsecsElapsed()) / 1e9;
    double mainCpu = ThreadCpuSeconds() - cpuBefore;
    phase.cpuShare = mainCpu / elapsed;
    phase.serverCpuShare = std::max(0.0, ProcessCpuSeconds() - processBefore - mainCpu) / elapsed;
    phase.refreshes = form.property("refreshes").toInt() - refreshesBefore;
    phase.refreshMs = form.property("refreshMs").toDouble();
    phase.longestRefreshMs = form.property("longestRefreshMs").toDouble();

    std::vector<double> lateness;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(20);
    QElapsedTimer sinceProbe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        double late = double(sinceProbe.nsecsElapsed()) / 1e6 - 20.0;
        lateness.push_back(std::max(0.0, late));
        sinceProbe.restart();
    });
    sinceProbe.start();
    probe.start();
    run(std::min(seconds, 3.0));
    probe.stop();
    double sum = 0;
    for (double l : lateness) {
        sum += l;
        phase.maxLateMs = std::max(phase.maxLateMs, l);
    }
    phase.meanLateMs = lateness.empty() ? 0 : sum / double(lateness.size());
    return phase;
}

void Print(const char* name, const Phase& p, double seconds, int refreshTime) {
    std::printf("%-10s refreshes/s %6.1f (period %d ms: %5.1f expected)  refresh mean %6.2f ms  longest %6.2f ms"
                "  console (main thread) CPU %5.2f %%  server threads CPU %5.2f %%"
                "  event-loop lateness mean %5.2f ms max %6.2f ms\n",
                name, p.refreshes / seconds, refreshTime, 1000.0 / refreshTime, p.refreshMs, p.longestRefreshMs,
                100.0 * p.cpuShare, 100.0 * p.serverCpuShare, p.meanLateMs, p.maxLateMs);
}

}  // namespace

int main(int argc, char** argv) {
    int objects = 6000, linked = 1000, refreshTime = 100;
    double seconds = 10;
    QString screenshot;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--objects")) objects = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--linked")) linked = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--refresh")) refreshTime = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--screenshot")) screenshot = argv[i + 1];
    }
    linked = std::min(linked, objects);

    QApplication app(argc, argv);
    auto mainThread = std::make_shared<QtMainThread>();
    mainThread->SetAcceptsCalls(true);
    MainThread::Install(mainThread);
    QTemporaryDir folder;
    {
        ProgramEngine engine;
        Project->SetRefreshTime(refreshTime);
        TSDIAppForm form(folder.filePath("orvalis"), engine);

        // Time every refresh: wrap the supervisor's handler.
        int refreshes = 0;
        double totalMs = 0, longestMs = 0;
        engine.SupervisorTimer().OnTimer = [&] {
            auto start = Clock::now();
            form.RefreshDisplay();
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            ++refreshes;
            totalMs += ms;
            longestMs = std::max(longestMs, ms);
            form.setProperty("refreshes", refreshes);
            form.setProperty("refreshMs", totalMs / refreshes);
            form.setProperty("longestRefreshMs", longestMs);
        };
        auto resetTiming = [&] {
            totalMs = 0;
            longestMs = 0;
            refreshes = 0;
            form.setProperty("refreshes", 0);
        };

        // The project: groups of 100 objects; the first `linked` objects get
        // an internal port.
        int external = test::FindFreePort();
        std::vector<int> internalPorts;
        while (int(internalPorts.size()) < linked) {
            int port = test::FindFreePort();
            if (port != external && std::find(internalPorts.begin(), internalPorts.end(), port) == internalPorts.end())
                internalPorts.push_back(port);
        }
        {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            for (int i = 0; i < objects; ++i) {
                auto* object = new TTreeNodeData();
                object->SetPath("\\\\Район " + std::to_string(i / 1000) + "\\Группа " + std::to_string(i / 100));
                object->SetName("Объект " + std::to_string(i));
                object->SetId(std::to_string(1000000000u + unsigned(i)));
                object->PhoneBook.SetAsText("+7 900 " + std::to_string(1000000 + i) + ",");
                if (i < linked) object->SetPort(internalPorts[std::size_t(i)]);
                object->GroupNode()->Data()->Add(object);
            }
            std::lock_guard<std::mutex> ports(PortListLock());
            ExternalPorts->Add(external);
        }
        form.ProjectTree().Sort();
        form.SetViewStyle(vfAll);
        form.resize(1200, 760);
        form.show();

        engine.StartServer();
        auto startDeadline = Clock::now() + std::chrono::seconds(30);
        while (engine.ServerState() != ssRunning && Clock::now() < startDeadline) Pump();
        if (engine.ServerState() != ssRunning) {
            std::fprintf(stderr, "the server did not start:\n");
            for (int i = 0; i < form.JournalModel()->Count(); ++i)
                std::fprintf(stderr, "  %s\n", form.JournalModel()->At(i).text.toUtf8().constData());
            return 1;
        }

        // Idle phases: the root view, then all objects.
        form.SetViewStyle(vfSelected);
        form.ProjectTree().Select(engine.RootNode());
        for (int i = 0; i < 5; ++i) Pump();
        resetTiming();
        Phase idleRoot = Measure(form, seconds);
        int rootRows = form.TableModel()->rowCount();
        form.SetViewStyle(vfAll);
        for (int i = 0; i < 5; ++i) Pump();
        resetTiming();
        Phase idle = Measure(form, seconds);
        int allRows = form.TableModel()->rowCount();

        // Identify the communicators and connect the clients, in threads.
        std::atomic<bool> stop{false};
        std::atomic<int> ready{0}, failed{0};
        const int workers = std::min(linked, 16);
        std::vector<std::thread> peers;
        for (int w = 0; w < workers; ++w) {
            peers.emplace_back([&, w] {
                std::vector<std::unique_ptr<test::CommunicatorSimulator>> communicators;
                std::vector<std::unique_ptr<test::LoopbackClient>> clients;
                try {
                    for (int i = w; i < linked; i += workers)
                        communicators.push_back(std::make_unique<test::CommunicatorSimulator>(external));
                    std::size_t k = 0;
                    for (int i = w; i < linked; i += workers, ++k) {
                        if (!communicators[k]->Identify(1000000000u + unsigned(i), test::Millis(60000))) {
                            ++failed;
                            continue;
                        }
                        clients.push_back(std::make_unique<test::LoopbackClient>(internalPorts[std::size_t(i)]));
                        ++ready;
                    }
                } catch (...) {
                    ++failed;
                }
                // Traffic both ways, a few bytes per object about twice a second.
                while (!stop) {
                    for (auto& c : clients) c->Send("ping");
                    for (auto& c : communicators) c->Send("pong");
                    for (int slice = 0; slice < 10 && !stop; ++slice)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    for (auto& c : clients) c->ReadSome(test::Millis(0));
                    for (auto& c : communicators) c->socket().ReadSome(test::Millis(0));
                }
            });
        }
        auto linkStart = Clock::now();
        while (ready + failed < linked && Clock::now() - linkStart < std::chrono::seconds(120))
            Pump();
        double linkSeconds = std::chrono::duration<double>(Clock::now() - linkStart).count();

        resetTiming();
        Phase live = Measure(form, seconds);
        int rows = form.TableModel() == nullptr ? 0 : form.TableModel()->rowCount();

        if (!screenshot.isEmpty()) {
            form.raise();
            QApplication::processEvents();
            QPixmap picture;
            if (QScreen* screen = QApplication::primaryScreen()) {
                QRect frame = form.frameGeometry();
                picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            }
            if (picture.isNull() || QApplication::platformName() == "offscreen") picture = form.grab();
            picture.save(screenshot);
        }

        std::printf("platform %s; objects %d, linked %d (%d identified and connected in %.1f s, %d failed);"
                    " table rows: root view %d, all objects %d idle, %d live\n",
                    QApplication::platformName().toUtf8().constData(), objects, linked, ready.load(), linkSeconds,
                    failed.load(), rootRows, allRows, rows);
        Print("idle root", idleRoot, seconds, refreshTime);
        Print("idle all", idle, seconds, refreshTime);
        Print("live all", live, seconds, refreshTime);

        stop = true;
        for (auto& t : peers) t.join();
        engine.StopServer();
        while (engine.ServerState() != ssStopped) Pump();
    }
    MainThread::Install(nullptr);
    mainThread->SetAcceptsCalls(false);
    return 0;
}
