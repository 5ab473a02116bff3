#include "web_front_options.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "host_options.h"

namespace web_front {

const std::vector<option> long_options{
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"ip", required_argument, nullptr, 'i'},
    {"port", required_argument, nullptr, 'p'},
    {"http", required_argument, nullptr, 'w'},
    {"https", required_argument, nullptr, 's'},
    {"verbose", no_argument, nullptr, 'v'},
    {"param", required_argument, nullptr, 'a'},
    {nullptr, 0, nullptr, 0},
};

namespace {

bool takes_argument(int letter) {
    for (const option& entry : long_options) {
        if (entry.name != nullptr && entry.val == letter) return entry.has_arg == required_argument;
    }
    return false;
}

// Writes " option <letter><reason>" and gives the status of an option error.
int option_error(const std::string& letter, const char* reason) {
    std::cerr << " option " << letter << reason << std::endl;
    return 1;
}

// getopt_long answers a missing argument and a rejected option alike: a missing argument is the
// one whose optopt names an option that takes one. A rejected long option leaves optopt 0, and
// the word as given names it then.
int rejected_option(char** argv) {
    if (optopt != 0 && takes_argument(optopt)) {
        return option_error(std::string(1, static_cast<char>(optopt)), " needs an agument");
    }
    const std::string name =
        optopt != 0 ? std::string(1, static_cast<char>(optopt)) : std::string(argv[optind - 1]);
    return option_error(name, " is unknown");
}

// The first blank-delimited word; nothing when there is none.
std::optional<std::string> first_word(const std::string& argument) {
    std::istringstream stream(argument);
    std::string word;
    if (stream >> word) return word;
    return std::nullopt;
}

// Formatted extraction into an unsigned 32-bit value: leading blanks skipped, a sign allowed ("-1"
// gives 4294967295), no digits give 0, overflow gives 4294967295; nothing for an empty or blank
// text.
std::optional<std::uint32_t> extract_port(const std::string& argument) {
    std::istringstream stream(argument);
    if ((stream >> std::ws).eof()) return std::nullopt;
    // Stores 0, the number or the maximum, also where it sets failbit.
    std::uint32_t value = 0;
    stream >> value;
    return value;
}

}  // namespace

std::optional<int> parse_options(int argc, char** argv, WebFrontSettings& settings) {
    const std::string short_string = short_options(long_options);
    // Each option error is our own single line.
    opterr = 0;
    int letter = 0;
    while ((letter = getopt_long(argc, argv, short_string.c_str(), long_options.data(), nullptr)) !=
           -1) {
        const std::string argument = optarg != nullptr ? optarg : "";
        switch (letter) {
            case 'h':
                print_help(settings, argv[0]);
                return 0;
            case 'V':
                std::cout << version_line() << std::endl;
                return 0;
            case 'i':
                if (auto word = first_word(argument)) settings.proc_address = *word;
                break;
            case 'p':
                if (auto port = extract_port(argument)) settings.proc_port = *port;
                break;
            case 'w':
                if (auto port = extract_port(argument)) settings.http_port = *port;
                break;
            case 's':
                if (auto port = extract_port(argument)) settings.https_port = *port;
                break;
            case 'v':
                break;
            case 'a': {
                const auto equals = argument.find('=');
                if (equals == argument.npos) return option_error("a", " needs key=value format");
                settings.params.emplace_back(argument.substr(0, equals),
                                             argument.substr(equals + 1));
                break;
            }
            default:
                return rejected_option(argv);
        }
    }
    return std::nullopt;
}

void print_help(const WebFrontSettings& settings, const char* program_name) {
    const char* verbosity = std::getenv("PROC_VERB");
    std::cout << version_line() << std::endl
              << program_name
              << " [-v] [-i process_ip] [-p process_port] [-w http_port] [-s https_port]"
              << std::endl
              << "  -i, --ip=process_ip        IP adress of the process to connect to (current:"
              << settings.proc_address << ")" << std::endl
              << "  -p, --port=process_port    Port of the process to connect to (current:"
              << settings.proc_port << ")" << std::endl
              << "  -w, --http=http_port       Port to listen for HTTP (current:"
              << settings.http_port << ")" << std::endl
              << "  -s, --https=https_port     Port to listen for HTTPS (current:"
              << settings.https_port << ")" << std::endl
              << "  -a, --param=key=value      Add parameter" << std::endl
              << "  -v, --verbose              Increase verbose level (default PROC_VERB="
              << (verbosity != nullptr ? verbosity : "") << ")" << std::endl
              << "  -V, --version              Show version" << std::endl
              << "  -h, --help                 This help" << std::endl
              << std::endl
              << "You can use env vars PROC_IP, PROC_PORT, HTTP_PORT, HTTPS_PORT to set those "
                 "parameters"
              << std::endl;
}

}  // namespace web_front
