// Started by the launcher tests: marker_helper <file> [milliseconds]. Waits
// the given time, then writes its current folder and arguments into <file>.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd)) return 3;
    const std::string temp = std::string(argv[1]) + ".part";
    {
        std::ofstream out(temp);
        out << cwd;
        for (int i = 3; i < argc; ++i) out << " " << argv[i];
    }
    // The marker appears whole or not at all.
    return std::rename(temp.c_str(), argv[1]) == 0 ? 0 : 4;
}
