// Runs one engine process in a program of its own, as a host would:
//   engine_driver <storage_dir> <json_port> [--web=<http_port>,<https_port>] [KEY=VALUE ...]
// Prints "ready <result>" once the update thread is ready (or not), then with --web starts the
// process's web server and prints "web <status>"; serves until SIGTERM, then stops, ends the
// process and exits with 0. Engine log lines go to the error stream.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "engine_api.h"

namespace {

void print_log_line(int level, const char* text) {
    std::fprintf(stderr, "%d %s\n", level, text == nullptr ? "" : text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s storage_dir json_port [--web=HTTP,HTTPS] [KEY=VALUE ...]\n",
                     argv[0]);
        return 2;
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    orbine_SetLogSeverity(10);
    orbine_SetLoggerCallback(print_log_line);
    ParameterSetHandle set = orbine_NewParameters();
    int first_pair = 3;
    unsigned http_port = 0, https_port = 0;
    const bool web = argc > 3 && std::sscanf(argv[3], "--web=%u,%u", &http_port, &https_port) == 2;
    if (web) ++first_pair;
    for (int i = first_pair; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto equals = pair.find('=');
        orbine_SetParameter(set, pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str());
    }
    ProcessHandle process = orbine_InitProcess3(argv[1], set, 64);
    if (process == nullptr) {
        std::printf("no process\n");
        return 1;
    }
    const int port = std::stoi(argv[2]);
    std::thread update_thread([process, port] { orbine_StartUpdateThread(process, port); });
    std::printf("ready %d\n", orbine_WaitUpdateThreadReady(process, 5000));
    WebServerHandle web_server = -1;
    if (web) {
        web_server = orbine_Webserver(http_port, https_port, process);
        std::printf("web %d\n", orbine_Webserver_Status(web_server));
    }
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    if (web_server != -1) orbine_Webserver_Stop(web_server, 1000);
    orbine_StopUpdateThread(process);
    update_thread.join();
    orbine_ExitProcess(process);
    orbine_FreeParameters(set);
    std::printf("stopped\n");
    return 0;
}
