// Stands in for Mirtan in the launch tests: records that it was started, in which folder and with which
// arguments, into the file named by KALVO_STAND_IN_RECORD, then ends on its own after
// KALVO_STAND_IN_MS milliseconds (300 by default), adding "ended" to the record; one that was ended from
// outside adds nothing.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const char* record = std::getenv("KALVO_STAND_IN_RECORD");
    if (record == nullptr)
        return 2;
    {
        std::ofstream out(record);
        out << "started\n" << std::filesystem::current_path().string() << '\n' << argc - 1 << '\n';
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\n';
    }
    const char* ms = std::getenv("KALVO_STAND_IN_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms != nullptr ? std::atoi(ms) : 300));
    std::ofstream(record, std::ios::app) << "ended\n";
    return 0;
}
