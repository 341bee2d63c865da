// The console program itself (orvalis on the offscreen platform) opening a
// project, each in a process of its own: the peak memory of the process, how
// long its main thread stays busy after the start, and its share of a CPU
// over the last seconds watched, beside the same figures for a project of one
// group and one object with short values (the baseline of the same run).
//
//   long_name_bench [--seconds S] [--program PATH] [--object] [CHARS...]
//     one group with a long name (--object: the group's one object has it)
//   long_name_bench --connections N [CHARS...]
//     the object's name long, with the server running, and N clients
//     connect to its port one after another, each adding two journal lines
//     that name it: the memory of the process before and after them
//   long_name_bench --field KEY [--fill C] [CHARS...]
//     the one object's value of KEY (Name, Id, Password, PhoneBook, Port,
//     Comments) long, made of C (by default a letter or digit)
//   long_name_bench --nested
//     projects of nested groups the load's bound accepts (chains, wide and
//     deep, flat), each with the memory the bound counts for it
//   (default: 30 s, the orvalis of this build; 1e6 1e7 3e7 characters)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/zlib_stream.h"
#include "server/engine/orv_project_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// CPU ticks of the main thread (its task id is the process id).
long MainThreadTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::size_t start = close + 2;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    // utime and stime are fields 14 and 15, counted from 1 with the pid.
    if (fields.size() < 13) return -1;
    return std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
}

long PeakKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

long StatusKiB(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// A loopback port nothing listens on now.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Connects to the port, waits until the server has taken the connection
// (a read that times out, not an end of stream) and closes; false when the
// connection failed.
bool ConnectOnce(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected) {
        timeval wait{0, 150000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte;
        (void)recv(fd, &byte, 1, 0);
    }
    close(fd);
    return connected;
}

struct Figures {
    bool ran = false;
    long start_kib = 0;   // resident before the connections
    long after_kib = 0;   // resident after them
    int connected = 0;
    long peak_kib = 0;
    double busy_seconds = 0;  // until the main thread last used 5% of a second
    double last_share = 0;    // main thread's CPU share over the last 5 s
};

// The text of a project of one group and one object with the given lines.
std::string OneObject(const std::string& group, const std::string& lines) {
    return "[Server]\r\nWriteWithZ=1\r\n[OBJECT(0)]\r\nPath=\\\\" + group + "\r\n" + lines;
}

// With connections (port > 0), the server runs, and the object listens on
// port.
Figures Run(const fs::path& program, const fs::path& libraries, const std::string& text, double seconds,
            bool object, int port = 0, int connections = 0) {
    const fs::path folder = fs::temp_directory_path() / ("long_name_bench." + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path project = folder / "long.orv";
    WriteFile(project, orvalis::ZlibCompress(text));
    // The program keeps its settings beside itself: a copy of its own.
    fs::copy_file(program, folder / "orvalis");
    // An object's row is shown in the list of all objects.
    WriteFile(folder / "orvalis.ini", "[Main]\r\nAutoLoad=" + project.string() + "\r\n" +
                                          (object ? "XViewStyle=1\r\n" : "") + (port > 0 ? "Run=1\r\n" : ""));

    Figures figures;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
        if (std::FILE* quiet = std::freopen("/dev/null", "w", stderr)) (void)quiet;
        const std::string path = (folder / "orvalis").string();
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto start = Clock::now();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::vector<long> ticks;  // one reading a second
    long peak = 0;
    for (int second = 0; second < static_cast<int>(seconds); ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
        const long now = MainThreadTicks(pid);
        if (now < 0) break;
        ticks.push_back(now);
        peak = std::max(peak, PeakKiB(pid));
        // Once started and settled: the connections, one after another.
        if (connections > 0 && second + 1 == 5) {
            figures.start_kib = StatusKiB(pid, "VmRSS:");
            for (int i = 0; i < connections; ++i) figures.connected += ConnectOnce(port) ? 1 : 0;
            // The lines reach the journal.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            figures.after_kib = StatusKiB(pid, "VmRSS:");
        }
    }
    figures.ran = ticks.size() == static_cast<std::size_t>(seconds);
    figures.peak_kib = peak;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        if ((ticks[i] - ticks[i - 1]) / tick > 0.05) figures.busy_seconds = static_cast<double>(i + 1);
    if (ticks.size() > 5)
        figures.last_share = (ticks.back() - ticks[ticks.size() - 6]) / tick / 5.0;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(folder);
    return figures;
}

void Print(const char* what, std::size_t chars, const Figures& f) {
    if (!f.ran) {
        std::printf("%-9s %11zu  the program ended early (another copy running?)\n", what, chars);
        return;
    }
    std::printf("%-9s %11zu  peak %7.1f MB  main thread busy until %4.0f s  last 5 s: %5.2f%% of a CPU\n",
                what, chars, static_cast<double>(f.peak_kib) / 1024.0, f.busy_seconds, f.last_share * 100.0);
    if (f.connected > 0)
        std::printf("%-9s %11s  resident %7.1f MB before %d connections, %7.1f MB after (%.2fx)\n", "", "",
                    static_cast<double>(f.start_kib) / 1024.0, f.connected, static_cast<double>(f.after_kib) / 1024.0,
                    f.start_kib > 0 ? static_cast<double>(f.after_kib) / static_cast<double>(f.start_kib) : 0.0);
}

// Objects each under a path of their own: object i under path(i).
std::string Objects(int n, std::string (*path)(int)) {
    std::string text = "[Server]\r\nWriteWithZ=1\r\n";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        text += "[OBJECT(" + k + ")]\r\nPath=" + path(i) + "\r\nName=O" + k + "\r\n";
    }
    return text;
}

std::string Levels(int n) {
    std::string levels;
    for (int i = 0; i < n; ++i) levels += "\\g";
    return levels;
}

void Nested(const fs::path& program, const fs::path& libraries, double seconds) {
    struct Shape {
        const char* name;
        int objects;
        std::string (*path)(int);
    };
    const Shape shapes[] = {
        {"200 chains of 1,000 groups", 200, [](int i) { return "\\\\C" + std::to_string(i) + Levels(999); }},
        {"20,000 chains of 10 groups", 20000, [](int i) { return "\\\\C" + std::to_string(i) + Levels(9); }},
        {"14,000 chains of 10 under 100", 14000,
         [](int i) { return "\\\\A" + std::to_string(i % 100) + "\\B" + std::to_string(i) + Levels(8); }},
        {"800 groups of 100 groups", 80000,
         [](int i) { return "\\\\A" + std::to_string(i / 100) + "\\B" + std::to_string(i); }},
        {"99,000 top-level groups", 99000, [](int i) { return "\\\\G" + std::to_string(i); }},
    };
    std::printf("%s opening projects of nested groups, %.0f s watched each; the bound %zu MiB, goal: peak "
                "within 2x (336 MB)\n",
                program.c_str(), seconds, orvalis::MaxProjectTextMemory >> 20);
    Print("baseline", 1, Run(program, libraries, OneObject("G", "Name=o1\r\n"), seconds, false));
    for (const Shape& shape : shapes) {
        const std::string text = Objects(shape.objects, shape.path);
        const std::size_t counted = orvalis::ProjectLoadMemory(text);
        std::printf("%s: the bound counts %.1f MiB%s\n", shape.name, static_cast<double>(counted) / 1048576.0,
                    counted > orvalis::MaxProjectTextMemory ? " (refused)" : "");
        Print("objects", static_cast<std::size_t>(shape.objects), Run(program, libraries, text, seconds, false));
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    std::vector<std::size_t> sizes;
    fs::path program = ORVALIS_PROGRAM;
    bool object = false, nested = false;
    int connections = 0;
    std::string field;
    char fill = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--program") && i + 1 < argc)
            program = argv[++i];
        else if (!std::strcmp(argv[i], "--object"))
            object = true;
        else if (!std::strcmp(argv[i], "--connections") && i + 1 < argc)
            connections = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--nested"))
            nested = true;
        else if (!std::strcmp(argv[i], "--field") && i + 1 < argc)
            field = argv[++i];
        else if (!std::strcmp(argv[i], "--fill") && i + 1 < argc)
            fill = argv[++i][0];
        else
            sizes.push_back(static_cast<std::size_t>(std::atof(argv[i])));
    }
    if (sizes.empty()) sizes = {1000000, 10000000, 30000000};
    const fs::path libraries = ORVALIS_LIBRARIES;
    if (connections > 0) {
        // Connections name the object, which the table shows.
        std::printf("%s opening a project of one group and one object, the object's name long, %.0f s watched "
                    "each, the server running and its row shown\n",
                    program.c_str(), seconds);
        const auto run = [&](std::size_t chars) {
            const int port = FreePort();
            const std::string text = OneObject("G", "Name=" + std::string(chars, 'o') + "\r\nPort=" +
                                                        std::to_string(port) + "\r\n") +
                                     "[ExternalPorts]\r\nValue=" + std::to_string(FreePort()) +
                                     "\r\n[UnknownObjectsPortList]\r\nValue=" + std::to_string(FreePort()) + "\r\n";
            return Run(program, libraries, text, seconds, true, port, connections);
        };
        Print("baseline", 8, run(8));
        for (std::size_t chars : sizes) Print("long name", chars, run(chars));
        return 0;
    }
    if (nested) {
        Nested(program, libraries, seconds);
        return 0;
    }
    if (!field.empty()) {
        if (fill == 0) fill = field == "Id" || field == "Port" || field == "PhoneBook" ? '7' : 'x';
        std::printf("%s opening a project of one object whose %s is long (of '%c'), %.0f s watched each\n",
                    program.c_str(), field.c_str(), fill, seconds);
        const auto text = [&](std::size_t chars) {
            // The first of two keys alike is read: a long name is the only one.
            return OneObject("G", (field == "Name" ? "" : "Name=o1\r\n") + field + "=" + std::string(chars, fill) + "\r\n");
        };
        Print("baseline", 8, Run(program, libraries, text(8), seconds, true));
        for (std::size_t chars : sizes) {
            const std::string project = text(chars);
            std::printf("the bound counts %.1f MiB\n",
                        static_cast<double>(orvalis::ProjectLoadMemory(project)) / 1048576.0);
            Print(field.c_str(), chars, Run(program, libraries, project, seconds, true));
        }
        return 0;
    }
    std::printf("%s opening a project of one group and one object, the %s's name long, %.0f s watched each\n",
                program.c_str(), object ? "object" : "group", seconds);
    const auto text = [&](std::size_t chars) {
        const std::string group = object ? std::string("G") : std::string(chars, 'G');
        const std::string name = object ? std::string(chars, 'o') : std::string("o1");
        return OneObject(group, "Name=" + name + "\r\n");
    };
    Print("baseline", 8, Run(program, libraries, text(8), seconds, object));
    for (std::size_t chars : sizes) Print("long name", chars, Run(program, libraries, text(chars), seconds, object));
    return 0;
}
